// The plug-in loader: finds modules and their classes by name at run time.
//
// A module is named by its dotted path ("Quendrix.database.driver.sqlite_link") and lives
// in the file <plug-in root>/Quendrix/database/driver/sqlite_link.so. Loading opens the
// file with dlopen(RTLD_NOW | RTLD_LOCAL) and calls its QUENDRIX_PLUGIN_INIT function,
// which registers the module's classes by name. A module that loaded is kept for the life
// of the process and never loaded again; a failure is not remembered, so the next call
// tries again.
//
// The plug-in root is the directory "quendrix" beside the library holding this loader
// (libquendrix-core.so), unless the environment value QUENDRIX_PLUGIN_PATH names another.
//
// Failures:
//   ModuleNotFoundError  no such module: no file for it, or a name that is not a module
//                        name (the last part must be [a-z0-9_]+, the parts before it
//                        [A-Za-z0-9_]+), so a name taken from configuration never becomes
//                        an arbitrary path;
//   ImportError          the module's file exists but did not load (the loader's reason),
//                        has no init function, or its init function failed;
//   AttributeError       the module has no class of that name;
//   TypeError            the class is not of the kind the caller asked for.
//
// All operations are safe to call from several threads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quendrix {

// A class that a module makes known by name.
class Class {
public:
    explicit Class(std::string name);
    virtual ~Class();
    Class(const Class&) = delete;
    Class& operator=(const Class&) = delete;

    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

// A class whose objects are `Base`s constructed from `Args`. The module that defines the
// class gives the factory; the user of the class calls it.
template <class Base, class... Args>
class ClassOf final : public Class {
public:
    using Factory = std::function<std::shared_ptr<Base>(Args...)>;

    ClassOf(std::string name, Factory make) : Class(std::move(name)), make_(std::move(make)) {}

    std::shared_ptr<Base> operator()(Args... args) const { return make_(std::forward<Args>(args)...); }

private:
    Factory make_;
};

// What a module's init function receives: the place to register its classes. A class
// becomes visible to lookups only once the init function has returned normally.
class Registrar {
public:
    explicit Registrar(std::string module);
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // The dotted path of the module being loaded.
    const std::string& module() const noexcept { return module_; }
    // Registers `cls` under its name; a second class of the same name raises ValueError.
    void add(std::shared_ptr<const Class> cls);
    // Shorthand: registers ClassOf<Base, Args...>(name, make).
    template <class Base, class... Args>
    void add(std::string name, typename ClassOf<Base, Args...>::Factory make) {
        add(std::make_shared<const ClassOf<Base, Args...>>(std::move(name), std::move(make)));
    }

    // The classes registered so far, in order.
    const std::vector<std::shared_ptr<const Class>>& classes() const noexcept { return classes_; }

private:
    std::string module_;
    std::vector<std::shared_ptr<const Class>> classes_;
};

namespace Loader {

// The directory under which modules are looked up.
std::filesystem::path pluginRoot();

// Loads the module at the dotted path `module`, once per process.
void load(std::string_view module);

// The class `name` of the module at `module`, loading the module first when needed.
std::shared_ptr<const Class> findClass(std::string_view module, std::string_view name);

// The class `name` that the package at `package` exposes: the class of that name in the
// package's module named after the class in lower case ("Mysql_Composer" of
// "Quendrix.database.builder" is found in "Quendrix.database.builder.mysql_composer").
// When the package has no such module the failure is an AttributeError naming the
// package and the class; a module that exists but fails to load is an ImportError.
std::shared_ptr<const Class> findInPackage(std::string_view package, std::string_view name);

namespace detail {
// Raises TypeError: the class found is not of the kind the caller expects.
[[noreturn]] void wrongClassKind(std::string_view where, const Class& cls);
// Raises ModuleNotFoundError for `module`, as a lookup of it would: for callers that
// refuse a name before it reaches the loader.
[[noreturn]] void noSuchModule(std::string_view module);
}  // namespace detail

// The typed forms: the class must be a `C` (a ClassOf<...>), else TypeError.
template <class C>
std::shared_ptr<const C> findClass(std::string_view module, std::string_view name) {
    auto cls = findClass(module, name);
    auto typed = std::dynamic_pointer_cast<const C>(cls);
    if (!typed) detail::wrongClassKind(module, *cls);
    return typed;
}
template <class C>
std::shared_ptr<const C> findInPackage(std::string_view package, std::string_view name) {
    auto cls = findInPackage(package, name);
    auto typed = std::dynamic_pointer_cast<const C>(cls);
    if (!typed) detail::wrongClassKind(package, *cls);
    return typed;
}

}  // namespace Loader

}  // namespace Quendrix

// Defines a module's init function. The loader calls it once, right after the module's
// file has been opened; it registers the module's classes through `registrar`. An
// exception thrown from it makes the load fail with ImportError, and nothing it
// registered stays.
//
//   QUENDRIX_PLUGIN_INIT(registrar) {
//       registrar.add<Sql_Composer, QueryHost&>("Mysql_Composer", [](QueryHost& d) { ... });
//   }
#define QUENDRIX_PLUGIN_INIT(registrar)                                                       \
    extern "C" __attribute__((visibility("default"))) void quendrix_plugin_init(            \
        ::Quendrix::Registrar& registrar)
