/*
 * Opens an engine library with dlopen and, when that fails, keeps the loader's message and reads
 * from it whether the file itself is missing.
 */
#include "Quendrix/database/driver/detail/engine_library.h"

#include <cerrno>
#include <cstring>

namespace Quendrix::detail::engine {

Loaded load(const std::string& path) {
    Loaded loaded;
    loaded.library.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (loaded.library) return loaded;
    const char* message = ::dlerror();
    loaded.error = message != nullptr ? message : "unknown dynamic loader error";
    loaded.absent = isAbsent(path, loaded.error);
    return loaded;
}

bool isAbsent(std::string_view path, std::string_view reason) noexcept {
    // The length check leaves room for the path and the errno text not to overlap before the
    // prefix, separator and suffix are compared.
    const std::string_view missing = std::strerror(ENOENT);
    return reason.size() > path.size() + missing.size() && reason.substr(0, path.size()) == path &&
           reason.substr(path.size(), 2) == ": " && reason.substr(reason.size() - missing.size()) == missing;
}

}  // namespace Quendrix::detail::engine
