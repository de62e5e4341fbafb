#include <gtest/gtest.h>

#include <type_traits>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/database/driver/link_contract.h"

using namespace Quendrix;

namespace {

struct Complete : DriverInterface {
    Value getConfig(const Value&, const Value&) override { return DriverInterface::getConfig(Value(), Value()); }
    Value getQueryClass() override { return DriverInterface::getQueryClass(); }
    Value table(const Value& t) override { return DriverInterface::table(t); }
};

struct WithoutTable : DriverInterface {
    Value getConfig(const Value&, const Value&) override { return Value(); }
    Value getQueryClass() override { return Value(); }
};

static_assert(std::is_abstract_v<DriverInterface>);
static_assert(std::is_abstract_v<WithoutTable>);
static_assert(!std::is_abstract_v<Complete>);

TEST(DriverContract, OperationsDoNothing) {
    Complete c;
    EXPECT_TRUE(c.ping(Value()).isNone());
    EXPECT_TRUE(c.ping("link", false).isNone());
    EXPECT_TRUE(c.getConfig("x", 1).isNone());
    EXPECT_TRUE(c.getQueryClass().isNone());
    EXPECT_TRUE(c.table("t").isNone());
}

TEST(MongoPlugin, LoadsAndDefinesNothing) {
    EXPECT_NO_THROW(Loader::load("Quendrix.database.driver.mongo_link"));
    try {
        Loader::findClass("Quendrix.database.driver.mongo_link", "Mongo_Link");
        FAIL();
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "module 'Quendrix.database.driver.mongo_link' has no attribute 'Mongo_Link'");
    }
}

}  // namespace
