/*
 * Implements RedisDriver as a stub with no client: create keeps the given config unread, and each
 * store operation either forwards to CacheInterface's own body or gives none directly, so nothing
 * written can be read back.
 */
#include "Quendrix/helper/cache_driver/redis_store.h"

#include "Quendrix/core/typecheck.h"

namespace Quendrix {

RedisDriver::RedisDriver(Value config) : config_(std::move(config)) {}

std::shared_ptr<RedisDriver> RedisDriver::create(Value config) {
    // The constructor is protected, so the pointer is built with new here, since make_shared could
    // not reach it.
    return std::shared_ptr<RedisDriver>(new RedisDriver(std::move(config)));
}

// The stub keeps nothing: its store operations are the interface's own bodies, which check
// the key and answer none.
Value RedisDriver::get(const Value& key, const Value& default_) { return CacheInterface::get(key, default_); }

Value RedisDriver::set(const Value& key, const Value& value, const Value& expire) {
    return CacheInterface::set(key, value, expire);
}

Value RedisDriver::inc(const Value& key, const Value& step) { return CacheInterface::inc(key, step); }

Value RedisDriver::delete_(const Value& key) { return CacheInterface::delete_(key); }

Value RedisDriver::clear() { return CacheInterface::clear(); }

// Neither argument is checked here; any keys give none.
Value RedisDriver::getMultiple(const Value&, const Value&) { return Value(); }

Value RedisDriver::setMultiple(const Value& values, const Value&) {
    // checkArg raises TypeError for values that is not a map or none; ttl is never read and
    // nothing is written.
    checkArg(values, "values", Value::Kind::Map);
    return Value();
}

Value RedisDriver::deleteMultiple(const Value&) { return Value(); }

Value RedisDriver::has(const Value& key) { return CacheInterface::has(key); }

void RedisDriver::clearTag(const Value& keys) { CacheInterface::clearTag(keys); }

}  // namespace Quendrix
