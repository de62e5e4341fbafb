#include "Quendrix/core/loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/guarded.h"
#include "Quendrix/core/handle.h"
#include "Quendrix/core/quote.h"

namespace Quendrix {

Class::Class(std::string name) : name_(std::move(name)) {}
Class::~Class() = default;

Registrar::Registrar(std::string module) : module_(std::move(module)) {}

void Registrar::add(std::shared_ptr<const Class> cls) {
    if (!cls) throw ValueError("module '" + module_ + "' registers an empty class");
    for (const auto& known : classes_)
        if (known->name() == cls->name())
            throw ValueError("module '" + module_ + "' registers the class '" + cls->name() + "' twice");
    classes_.push_back(std::move(cls));
}

namespace Loader {
namespace {

using ClassTable = std::unordered_map<std::string, std::shared_ptr<const Class>>;

// The modules loaded so far, by dotted path, each with its classes by name.
Guarded<std::unordered_map<std::string, ClassTable>>& registry() {
    static Guarded<std::unordered_map<std::string, ClassTable>> instance;
    return instance;
}

// Held while a module is being opened and initialised, so two threads never load one
// module twice; recursive because an init function may load another module.
std::recursive_mutex& loadLock() {
    static std::recursive_mutex instance;
    return instance;
}

using InitFn = void (*)(Registrar&);

// Any object of this library: dladdr on it tells where the library lives.
const char anchor = 0;

bool isAsciiAlnumOrUnderscore(char c, bool allowUpper) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (allowUpper && c >= 'A' && c <= 'Z');
}

// Whether `path` is a module path: dotted parts of [A-Za-z0-9_]+, the last [a-z0-9_]+.
// With `package`, every part may hold capitals (no module name at the end).
bool validPath(std::string_view path, bool package) {
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        const std::string_view part = path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
        const bool last = dot == std::string_view::npos;
        if (part.empty()) return false;
        for (char c : part)
            if (!isAsciiAlnumOrUnderscore(c, package || !last)) return false;
        if (last) return true;
        start = dot + 1;
    }
}

std::string named(std::string_view name) { return quoteForMessage(name); }

[[noreturn]] void notFound(std::string_view module) {
    throw ModuleNotFoundError("No module named " + named(module));
}

[[noreturn]] void loadFailed(std::string_view module, std::string_view reason) {
    throw ImportError("cannot load module " + named(module) + ": " + std::string(reason));
}

std::filesystem::path moduleFile(std::string_view module) {
    std::filesystem::path file = pluginRoot();
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = module.find('.', start);
        if (dot == std::string_view::npos) {
            file /= std::string(module.substr(start)) + ".so";
            return file;
        }
        file /= std::string(module.substr(start, dot - start));
        start = dot + 1;
    }
}

bool isLoaded(const std::string& module) {
    return registry().with([&](const auto& modules) { return modules.contains(module); });
}

// Opens the module's file and runs its init function; the classes it registered.
std::vector<std::shared_ptr<const Class>> open(const std::string& module) {
    const std::filesystem::path file = moduleFile(module);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        // A file that is there but cannot be examined is the loader's to explain.
        if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
            ec == std::errc::filename_too_long)
            notFound(module);
    }

    ::dlerror();
    UniqueLibrary library(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = ::dlerror();
        loadFailed(module, reason ? reason : "dlopen failed");
    }
    auto init = reinterpret_cast<InitFn>(::dlsym(library.get(), "quendrix_plugin_init"));
    if (!init) loadFailed(module, "the file has no quendrix_plugin_init function");

    // Declared after the handle, so the classes (whose code lives in the module) are gone
    // before a failed module is closed.
    Registrar registrar(module);
    try {
        init(registrar);
    } catch (const std::exception& e) {
        loadFailed(module, e.what());
    } catch (...) {
        loadFailed(module, "its init function failed");
    }
    std::vector<std::shared_ptr<const Class>> classes = registrar.classes();
    // Loaded modules stay for the life of the process.
    (void)library.release();
    return classes;
}

}  // namespace

std::filesystem::path pluginRoot() {
    if (const char* env = std::getenv("QUENDRIX_PLUGIN_PATH"); env && *env) return env;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || !info.dli_fname)
        throw ImportError("cannot find the directory of the Quendrix libraries");
    return std::filesystem::path(info.dli_fname).parent_path() / "quendrix";
}

void load(std::string_view module) {
    if (!validPath(module, false)) notFound(module);
    const std::string key(module);
    if (isLoaded(key)) return;

    std::lock_guard lock(loadLock());
    if (isLoaded(key)) return;
    std::vector<std::shared_ptr<const Class>> classes = open(key);
    ClassTable table;
    for (auto& cls : classes) table.emplace(cls->name(), std::move(cls));
    registry().with([&](auto& modules) { modules.emplace(key, std::move(table)); });
}

std::shared_ptr<const Class> findClass(std::string_view module, std::string_view name) {
    const std::string key(module);
    const std::string className(name);
    // Whether the module is loaded, and its class of that name.
    const auto lookup = [&] {
        return registry().with([&](const auto& modules) -> std::pair<bool, std::shared_ptr<const Class>> {
            auto loaded = modules.find(key);
            if (loaded == modules.end()) return {false, nullptr};
            auto it = loaded->second.find(className);
            return {true, it == loaded->second.end() ? nullptr : it->second};
        });
    };
    auto [loaded, cls] = lookup();
    if (!loaded) {
        load(module);
        std::tie(loaded, cls) = lookup();
    }
    if (!cls) throw AttributeError("module " + named(module) + " has no attribute " + named(name));
    return cls;
}

std::shared_ptr<const Class> findInPackage(std::string_view package, std::string_view name) {
    std::string module;
    if (validPath(package, true)) {
        module.reserve(package.size() + 1 + name.size());
        module.append(package).push_back('.');
        for (char c : name) module.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    try {
        return findClass(module, name);
    } catch (const ModuleNotFoundError&) {
        throw AttributeError("module " + named(package) + " has no attribute " + named(name));
    }
}

namespace detail {
void wrongClassKind(std::string_view where, const Class& cls) {
    throw TypeError("class " + named(cls.name()) + " of " + named(where) + " is not of the kind expected here");
}

void noSuchModule(std::string_view module) { notFound(module); }
}  // namespace detail

}  // namespace Loader
}  // namespace Quendrix
