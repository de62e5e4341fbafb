/*
 * Implements TagSet: set writes through the store and then append pushes the entry's storage key
 * onto each tag name's record, while clear walks the names, removing each record's listed entries
 * before deleting the record.
 */
#include "Quendrix/helper/cache_driver/tag_index.h"

#include "Quendrix/core/errors.h"
#include "Quendrix/core/ops.h"
#include "Quendrix/core/typecheck.h"
#include "Quendrix/helper/cache_driver/cache_contract.h"

namespace Quendrix {

bool TagSet::set(const Value& key, const Value& value, const Value& expire) {
    _handler->set(key, value, expire);
    // Recording happens only after the store's set returns, so a set that raises leaves nothing
    // recorded.
    append(key);
    return true;
}

bool TagSet::setMultiple(const Value& values, const Value& ttl) {
    checkArg(values, "values", Value::Kind::Map);
    // checkArg lets none through, so this check raises before any write.
    if (values.isNone()) throw AttributeError("'NoneType' object has no attribute 'items'");
    forEachPair(values.asMap(), [&](const Value& key, const Value& value) { return set(key, value, ttl); });
    return true;
}

void TagSet::append(const Value& name) {
    Value storageKey = _handler->getCacheKey(name);
    for (const Value& tagName : iterate(_tag)) _handler->push(_handler->getTagKey(tagName), storageKey);
}

bool TagSet::clear() {
    for (const Value& tagName : iterate(_tag)) {
        _handler->clearTag(_handler->getTagItems(tagName));
        _handler->delete_(_handler->getTagKey(tagName));
    }
    return true;
}

}  // namespace Quendrix
