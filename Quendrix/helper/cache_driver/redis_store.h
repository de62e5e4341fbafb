// RedisDriver: the cache store for a Redis server, as a stub without a client. It accepts
// the whole store interface, checks the typed arguments (`key` text or none, `values` a map
// or none), keeps nothing and gives none from every operation: what is written through it
// cannot be read back. The operations it inherits meet that as follows: dec gives none,
// pull gives its default, push raises TypeError "only list/set cache can be push", and
// getTagItems gives none. It has no options: getCacheKey returns the key itself and
// getTagKey the bare MD5 hex digest of the tag name.
#pragma once

#include <memory>

#include "Quendrix/helper/cache_driver/cache_contract.h"

namespace Quendrix {

class RedisDriver : public CacheInterface {
public:
    static std::shared_ptr<RedisDriver> create(Value config = Value());

    // The constructor's argument, as given; nothing reads it.
    const Value& config() const noexcept { return config_; }

    Value get(const Value& key, const Value& default_ = Value()) override;
    Value set(const Value& key, const Value& value, const Value& ttl = Value()) override;
    Value inc(const Value& key, const Value& step = 1) override;
    Value delete_(const Value& key) override;
    Value clear() override;
    Value getMultiple(const Value& keys, const Value& default_ = Value()) override;
    Value setMultiple(const Value& values, const Value& ttl = Value()) override;
    Value deleteMultiple(const Value& keys) override;
    Value has(const Value& key) override;
    void clearTag(const Value& keys) override;

protected:
    explicit RedisDriver(Value config);

private:
    Value config_;
};

}  // namespace Quendrix
