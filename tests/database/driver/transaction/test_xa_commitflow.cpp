// The XA scope's id and its passes where no server is needed. The passes over MariaDB
// branches are in tests/database/test_xa_mariadb.cpp.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/database/driver/transaction/xa_commitflow.h"

using namespace Quendrix;

namespace {

// Each of 100 scopes gets a 41-character xid: "`transXa", 32 lowercase hex digits and a closing
// backtick. Hex index 12 is the version digit 4 and index 16 a variant digit 8 to b, and no id
// repeats.
TEST(TransactionXa, EveryScopeHasAnIdOfItsOwn) {
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        TransactionXa xa({});
        const std::string& id = xa.xid;
        ASSERT_EQ(id.size(), 41u);
        EXPECT_EQ(id.substr(0, 8), "`transXa");
        EXPECT_EQ(id.back(), '`');
        const std::string hex = id.substr(8, 32);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(hex[12], '4') << "a version 4 UUID: " << id;
        EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos) << "the RFC 4122 variant: " << id;
        EXPECT_TRUE(ids.insert(id).second) << id;
    }
}

// With an empty driver list, enter returns the scope itself, run returns the block's value, and a
// block's exception passes out unchanged.
TEST(TransactionXa, WithoutDriversNothingIsSentAndTheBlocksFailureGoesOn) {
    TransactionXa xa({});
    EXPECT_EQ(&xa.enter(), &xa);
    xa.leave();
    EXPECT_EQ(xa.run([] { return 7; }), 7);
    EXPECT_THROW(xa.run([] { throw std::out_of_range("block"); }), std::out_of_range);
}

// A null driver fails at entering with AttributeError naming startTransXa, so the block never
// runs.
TEST(TransactionXa, ADriverWithoutXaOperationsFailsTheEntering) {
    TransactionXa xa({nullptr});
    bool ran = false;
    try {
        xa.run([&] { ran = true; });
        ADD_FAILURE() << "no error";
    } catch (const AttributeError& e) {
        EXPECT_STREQ(e.what(), "'NoneType' object has no attribute 'startTransXa'");
    }
    EXPECT_FALSE(ran);
}

}  // namespace
