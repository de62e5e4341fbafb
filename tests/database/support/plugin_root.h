// A plug-in root of the test's own: the build tree's plug-ins, with the test driver
// plug-ins (Quendrix.database.driver.probe_link and plain_link) beside the real drivers and
// the plain engine's builder (Quendrix.database.builder.plain_composer) beside the real
// builders. Constructing one points the loader at it for the rest of the process.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

#include "tests/support/tempdir.h"

namespace Quendrix::test {

class ProbePluginRoot {
public:
    ProbePluginRoot() {
        namespace fs = std::filesystem;
        const fs::path real = fs::path(QUENDRIX_BUILD_DIR) / "lib" / "quendrix" / "Quendrix" / "database";
        const fs::path mine = dir_.path() / "Quendrix" / "database";
        const fs::path tests = fs::path(QUENDRIX_BUILD_DIR) / "tests" / "plugins";
        fs::create_directories(mine);
        const std::pair<const char*, std::vector<const char*>> added[] = {
            {"driver", {"probe_link.so", "plain_link.so"}}, {"builder", {"plain_composer.so"}}};
        for (const auto& entry : fs::directory_iterator(real)) {
            const auto own = std::find_if(std::begin(added), std::end(added),
                                          [&](const auto& dir) { return entry.path().filename() == dir.first; });
            if (own == std::end(added)) {
                fs::create_directory_symlink(entry.path(), mine / entry.path().filename());
                continue;
            }
            fs::create_directories(mine / own->first);
            for (const auto& file : fs::directory_iterator(entry.path()))
                fs::create_symlink(file.path(), mine / own->first / file.path().filename());
            for (const char* file : own->second) fs::create_symlink(tests / file, mine / own->first / file);
        }
        ::setenv("QUENDRIX_PLUGIN_PATH", dir_.path().c_str(), 1);
    }
    ~ProbePluginRoot() { ::unsetenv("QUENDRIX_PLUGIN_PATH"); }
    ProbePluginRoot(const ProbePluginRoot&) = delete;
    ProbePluginRoot& operator=(const ProbePluginRoot&) = delete;

private:
    TempDir dir_;
};

}  // namespace Quendrix::test
