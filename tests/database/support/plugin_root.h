// A plug-in root of the test's own: the build tree's plug-ins, with the probe driver
// plug-in (Quendrix.database.driver.probe_link) beside the real drivers. Constructing one
// points the loader at it for the rest of the process.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "tests/support/tempdir.h"

namespace Quendrix::test {

class ProbePluginRoot {
public:
    ProbePluginRoot() {
        namespace fs = std::filesystem;
        const fs::path real = fs::path(QUENDRIX_BUILD_DIR) / "lib" / "quendrix" / "Quendrix" / "database";
        const fs::path mine = dir_.path() / "Quendrix" / "database";
        fs::create_directories(mine / "driver");
        for (const auto& entry : fs::directory_iterator(real))
            if (entry.path().filename() != "driver") fs::create_directory_symlink(entry.path(), mine / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(real / "driver"))
            fs::create_symlink(entry.path(), mine / "driver" / entry.path().filename());
        fs::create_symlink(fs::path(QUENDRIX_BUILD_DIR) / "tests" / "plugins" / "probe_link.so",
                           mine / "driver" / "probe_link.so");
        ::setenv("QUENDRIX_PLUGIN_PATH", dir_.path().c_str(), 1);
    }
    ~ProbePluginRoot() { ::unsetenv("QUENDRIX_PLUGIN_PATH"); }
    ProbePluginRoot(const ProbePluginRoot&) = delete;
    ProbePluginRoot& operator=(const ProbePluginRoot&) = delete;

private:
    TempDir dir_;
};

}  // namespace Quendrix::test
