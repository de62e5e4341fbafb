// The plug-in loader: modules found by dotted name under the plug-in root, loaded once,
// failures of three kinds that are not remembered, and names that never become paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/value.h"
#include "tests/support/capture.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

using ProbeClass = ClassOf<Object>;

// A plug-in root of its own, holding copies of the test plug-ins.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("QUENDRIX_PLUGIN_PATH", root.path().c_str(), 1); }
    void TearDown() override {
        ::unsetenv("QUENDRIX_PLUGIN_PATH");
        ::unsetenv("QUENDRIX_PROBE_FAIL");
    }

    // Puts the test plug-in `plugin` at the relative path `file` under the root.
    void install(const char* plugin, const fs::path& file) {
        fs::create_directories((root.path() / file).parent_path());
        fs::copy_file(fs::path(QUENDRIX_TEST_PLUGINS) / (std::string(plugin) + ".so"), root.path() / file);
    }

    template <class Error>
    static std::string failure(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const Error& e) {
            return e.what();
        }
        return "no failure";
    }

    test::TempDir root;
};

}  // namespace

TEST(Loader, TheBuildTreeNeedsNoSettings) {
    ::unsetenv("QUENDRIX_PLUGIN_PATH");
    EXPECT_EQ(fs::canonical(Loader::pluginRoot()), fs::canonical(fs::path(QUENDRIX_BUILD_DIR) / "lib" / "quendrix"));
    EXPECT_EQ(Loader::findInPackage("Quendrix.database.query", "Query")->name(), "Query");
}

TEST_F(LoaderTest, LoadsAModuleOnce) {
    EXPECT_EQ(Loader::pluginRoot(), root.path());
    install("probe", "Quendrix/tests/once.so");
    std::shared_ptr<const ProbeClass> first, second;
    const auto printed = test::capture([&] {
        first = Loader::findClass<ProbeClass>("Quendrix.tests.once", "Probe");
        Loader::load("Quendrix.tests.once");
        second = Loader::findClass<ProbeClass>("Quendrix.tests.once", "Probe");
    });
    EXPECT_EQ(printed.out, "init Quendrix.tests.once\n");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->name(), "Probe");
    EXPECT_EQ((*first)()->typeName(), "object");

    // The module stays loaded even when its file goes away.
    fs::remove(root.path() / "Quendrix/tests/once.so");
    EXPECT_EQ(Loader::findClass("Quendrix.tests.once", "Probe"), first);
}

TEST_F(LoaderTest, ConcurrentLookupsLoadOnce) {
    install("probe", "Quendrix/tests/shared.so");
    const auto printed = test::capture([] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([] { Loader::findClass<ProbeClass>("Quendrix.tests.shared", "Probe"); });
        for (auto& t : threads) t.join();
    });
    EXPECT_EQ(printed.out, "init Quendrix.tests.shared\n");
}

TEST_F(LoaderTest, ThreeKindsOfFailure) {
    // No such module: no file, or a directory where the file would be.
    EXPECT_EQ(failure<ModuleNotFoundError>([] { Loader::load("Quendrix.tests.absent"); }),
              "No module named 'Quendrix.tests.absent'");
    fs::create_directories(root.path() / "Quendrix/tests/dir.so");
    EXPECT_THROW(Loader::load("Quendrix.tests.dir"), ModuleNotFoundError);

    // The module's file does not load: not a library, or a library without init function.
    std::ofstream(root.path() / "Quendrix/tests/garbage.so") << "not a library";
    const std::string reason = failure<ImportError>([] { Loader::load("Quendrix.tests.garbage"); });
    EXPECT_EQ(reason.rfind("cannot load module 'Quendrix.tests.garbage': ", 0), 0u) << reason;
    EXPECT_NE(reason.find("garbage.so"), std::string::npos) << reason;
    install("noinit", "Quendrix/tests/noinit.so");
    EXPECT_EQ(failure<ImportError>([] { Loader::load("Quendrix.tests.noinit"); }),
              "cannot load module 'Quendrix.tests.noinit': the file has no quendrix_plugin_init function");

    // No such class, in a module or in a package; a class of another kind.
    install("probe", "Quendrix/tests/probe.so");
    test::capture([&] {
        EXPECT_EQ(failure<AttributeError>([] { Loader::findClass("Quendrix.tests.probe", "Nope"); }),
                  "module 'Quendrix.tests.probe' has no attribute 'Nope'");
    });
    EXPECT_EQ(failure<AttributeError>([] { Loader::findInPackage("Quendrix.tests", "Absent"); }),
              "module 'Quendrix.tests' has no attribute 'Absent'");
    EXPECT_EQ(Loader::findInPackage<ProbeClass>("Quendrix.tests", "Probe")->name(), "Probe");
    EXPECT_THROW(Loader::findInPackage("Quendrix.tests", "Garbage"), ImportError);
    EXPECT_THROW((Loader::findClass<ClassOf<Object, int>>("Quendrix.tests.probe", "Probe")), TypeError);
}

TEST_F(LoaderTest, AFailureIsTriedAgain) {
    EXPECT_THROW(Loader::load("Quendrix.tests.later"), ModuleNotFoundError);
    install("probe", "Quendrix/tests/later.so");
    test::capture([] { EXPECT_NO_THROW(Loader::load("Quendrix.tests.later")); });

    // An init that fails is a load failure; what it registered is not kept.
    install("probe", "Quendrix/tests/flaky.so");
    ::setenv("QUENDRIX_PROBE_FAIL", "1", 1);
    std::string reason;
    auto printed = test::capture([&] {
        reason = failure<ImportError>([] { Loader::findClass("Quendrix.tests.flaky", "Probe"); });
    });
    EXPECT_EQ(reason, "cannot load module 'Quendrix.tests.flaky': the probe refuses to start");
    EXPECT_EQ(printed.out, "init Quendrix.tests.flaky\n");

    ::unsetenv("QUENDRIX_PROBE_FAIL");
    printed = test::capture([] { EXPECT_EQ(Loader::findClass("Quendrix.tests.flaky", "Probe")->name(), "Probe"); });
    EXPECT_EQ(printed.out, "init Quendrix.tests.flaky\n");
}

TEST_F(LoaderTest, NamesNeverBecomePaths) {
    install("probe", "Quendrix/tests/probe.so");
    install("probe", "evil.so");
    install("probe", "Quendrix/tests/Upper.so");
    const char* names[] = {
        "",
        "Quendrix/tests/probe",
        "Quendrix.tests/probe",
        "Quendrix.tests..probe",
        ".Quendrix.tests.probe",
        "Quendrix.tests.probe.",
        "Quendrix.tests.../evil",
        "..evil",
        "Quendrix.tests.Upper",
        "Quendrix.tests.pro be",
        "Quendrix.tests.probe\n",
        "Quendrix.tests.prob\xc3\xa9",
    };
    const auto printed = test::capture([&] {
        for (const char* name : names) EXPECT_THROW(Loader::load(name), ModuleNotFoundError) << name;
        EXPECT_THROW(Loader::findInPackage("Quendrix", "../evil"), AttributeError);
        EXPECT_THROW(Loader::findInPackage("Quendrix/..", "Evil"), AttributeError);
    });
    EXPECT_EQ(printed.out, "");

    // The message quotes the whole name, escaped, however it was written.
    EXPECT_EQ(failure<ModuleNotFoundError>([] { Loader::load(std::string_view("Quendrix.x\0y", 12)); }),
              "No module named 'Quendrix.x\\x00y'");
    EXPECT_EQ(failure<AttributeError>([] { Loader::findInPackage("Quendrix.tests", "Pro\nbe"); }),
              "module 'Quendrix.tests' has no attribute 'Pro\\nbe'");
}
