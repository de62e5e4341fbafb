#include "Quendrix/helper/cache_driver/redis_store.h"

#include "Quendrix/core/typecheck.h"

namespace Quendrix {

RedisDriver::RedisDriver(Value config) : config_(std::move(config)) {}

std::shared_ptr<RedisDriver> RedisDriver::create(Value config) {
    return std::shared_ptr<RedisDriver>(new RedisDriver(std::move(config)));
}

Value RedisDriver::get(const Value& key, const Value&) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value RedisDriver::set(const Value&, const Value&, const Value&) { return Value(); }

Value RedisDriver::inc(const Value& key, const Value&) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value RedisDriver::delete_(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

Value RedisDriver::clear() { return Value(); }

Value RedisDriver::getMultiple(const Value&, const Value&) { return Value(); }

Value RedisDriver::setMultiple(const Value& values, const Value&) {
    checkArg(values, "values", Value::Kind::Map);
    return Value();
}

Value RedisDriver::deleteMultiple(const Value&) { return Value(); }

Value RedisDriver::has(const Value& key) {
    checkArg(key, "key", Value::Kind::Text);
    return Value();
}

void RedisDriver::clearTag(const Value&) {}

}  // namespace Quendrix
