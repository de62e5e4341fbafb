#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "Quendrix/bin/_sysreport.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/helper/services.h"
#include "Quendrix/version.h"
#include "tests/support/capture.h"

using namespace Quendrix;

namespace {

constexpr std::string_view kAttrs[] = {"APP_NAME",    "VERSION",      "PROJECT_NAME", "ROOT_PATH",
                                       "SOURCE_PATH", "HOME_PATH",    "CONFIG_PATH",  "RUNTIME_PATH",
                                       "STORAGE_PATH", "CACHE_PATH",  "LOG_PATH",     "TMP_PATH"};

// An attribute value whose text form cannot be made: reading it for the report fails.
struct Unprintable : Object {
    std::string repr() const override { throw RuntimeError("unprintable"); }
};

class ShowEnvInfo : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        for (std::string_view name : kAttrs) Env::resetAttr(name);
        Env::remove("QUENDRA_CLI_TEST");
    }
};

TEST_F(ShowEnvInfo, PrintsFifteenLinesAndRemovesTheTestFlag) {
    // VERSION is not text and prints in its text form; PROJECT_NAME is empty.
    const Value values[] = {"shop", 3, "", "/srv/shop", "/srv/shop/src", "/home/shop", "/srv/shop/config",
                            "/var/shop", "/var/shop/storage", "/var/shop/cache", "/var/log/shop", "/tmp/shop"};
    for (std::size_t i = 0; i < std::size(kAttrs); ++i) Env::setAttr(kAttrs[i], values[i]);
    Env::set("QUENDRA_CLI_TEST", "earlier");

    test::Captured out = test::capture(showEnvInfo);
    EXPECT_EQ(out.out, "<< Quendra开发脚手架v" QUENDRIX_VERSION ">>\n"
                       "应用信息：\n"
                       "APP_NAME =  shop\n"
                       "APP_VERSION =  3\n"
                       "PROJECT_NAME =  \n"
                       "路径信息：\n"
                       "ROOT_PATH =  /srv/shop\n"
                       "SOURCE_PATH =  /srv/shop/src\n"
                       "HOME_PATH =  /home/shop\n"
                       "CONFIG_PATH =  /srv/shop/config\n"
                       "RUNTIME_PATH =  /var/shop\n"
                       "STORAGE_PATH =  /var/shop/storage\n"
                       "CACHE_PATH =  /var/shop/cache\n"
                       "LOG_PATH =  /var/log/shop\n"
                       "TMP_PATH =  /tmp/shop\n");
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(Env::get("QUENDRA_CLI_TEST").isNone()) << "an earlier value is not put back";
}

// The test flag is set just before the runtime paths are read: a failure before it leaves
// it unset, a failure among the runtime paths leaves it set. Lines before the failure stay.
TEST_F(ShowEnvInfo, AFailingAttributeEndsTheReportWhereItIs) {
    const std::string head = "<< Quendra开发脚手架v" QUENDRIX_VERSION ">>\n应用信息：\n";
    struct Case {
        std::string_view attr;
        std::string printed;
        std::string flag;  // the printed form of QUENDRA_CLI_TEST afterwards
    } cases[] = {
        {"APP_NAME", head, "None"},
        {"RUNTIME_PATH",
         head + "APP_NAME =  a\nAPP_VERSION =  a\nPROJECT_NAME =  a\n路径信息：\nROOT_PATH =  a\n"
                "SOURCE_PATH =  a\nHOME_PATH =  a\nCONFIG_PATH =  a\n",
         "True"},
    };
    for (const Case& c : cases) {
        reset();
        for (std::string_view name : kAttrs) Env::setAttr(name, "a");
        Env::setAttr(c.attr, Value(std::make_shared<Unprintable>()));
        bool raised = false;
        test::Captured out = test::capture([&] {
            try {
                showEnvInfo();
            } catch (const RuntimeError&) {
                raised = true;
            }
        });
        EXPECT_TRUE(raised) << c.attr;
        EXPECT_EQ(out.out, c.printed) << c.attr;
        EXPECT_EQ(Env::get("QUENDRA_CLI_TEST").repr(), c.flag) << c.attr;
    }
}

}  // namespace
