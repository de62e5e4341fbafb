// A temporary directory removed with everything in it when the object goes away.
#pragma once

#include <filesystem>

namespace Quendrix::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Quendrix::test
