// The transaction scope where no database is needed. Its work on real drivers is in
// tests/database/test_conn_hub_sqlite.cpp.
#include <gtest/gtest.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/transaction/transaction.h"

using namespace Quendrix;

namespace {

TEST(Transaction, AScopeWithoutADriverFailsWhenEnteredAndRunsNoBlock) {
    Transaction scope(nullptr);
    EXPECT_EQ(scope.connect, nullptr);
    bool ran = false;
    try {
        scope.run([&] { ran = true; });
        ADD_FAILURE() << "no error";
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "'NoneType' object has no attribute 'startTrans'");
    }
    EXPECT_FALSE(ran);
    // The SQL text is checked before the driver is used.
    try {
        scope.query(5);
        ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'sql' has incorrect type (expected unicode, got int)");
    }
    EXPECT_THROW(scope.execute("SELECT 1"), AttributeError);
}

}  // namespace
