/*
 * Implements the helper services declared in services.h, each keeping its state in a
 * function-local static. Config holds one map tree behind a Guarded value and reads and writes it
 * through Arr, with deep copies on the way in and out. Env keeps run-time values and attribute
 * assignments in a second guarded state, falling back to the process environment and then to
 * defaults derived from the working directory. Log builds a single spdlog logger on standard error
 * on first use, and every level function writes through it.
 */
#include "Quendrix/helper/services.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/guarded.h"
#include "Quendrix/core/quote.h"
#include "Quendrix/helper/_listkit.h"
#include "Quendrix/version.h"

namespace Quendrix {

// ---------------------------------------------------------------------------------------
// Utils

bool Utils::empty(const Value& value) noexcept { return !value.truth(); }

bool Utils::isCallable(const Value& value) noexcept {
    // Only object values can be callable; any other kind gives false without asking the object.
    return value.isObject() && value.asObject()->isCallable();
}

// ---------------------------------------------------------------------------------------
// Config

namespace {
// The configuration tree, a map.
Guarded<Value>& configRoot() {
    // Constructed on the first call; C++ makes that initialization happen once even when threads
    // race to it.
    static Guarded<Value> root(std::in_place, Map{});
    return root;
}

// Returns a reference into `v`, so the text is valid only as long as `v` is; any non-text value
// raises TypeError naming `what` and the actual type.
const std::string& textArg(const Value& v, const char* what) {
    if (!v.isText()) throw TypeError(std::string(what) + " must be text, got " + v.typeName());
    return v.asText();
}
}  // namespace

Value Config::get(const Value& key, const Value& default_) {
    // A fresh object that nothing stored in the tree can be identical to, so a key that holds none
    // (or a value equal to `default_`) is still told apart from a missing one by identity.
    static const Value missing{std::make_shared<Object>()};
    return configRoot().with([&](const Value& root) {
        Value found = Arr::get(root, key, missing);
        // The copy is taken inside with(), so the caller's value never shares lists, sets or maps
        // with the stored tree.
        return found.sameObject(missing) ? default_ : found.deepCopy();
    });
}

void Config::set(const Value& key, const Value& value) {
    // Called only to reject a non-text key before anything is copied or stored; the returned text
    // is not needed.
    textArg(key, "configuration key");
    // Copied before entering with(), so the guarded section only stores the result.
    Value copy = value.deepCopy();
    configRoot().with([&](Value& root) { Arr::set(root, key, copy); });
}

void Config::load(const Map& values) {
    // If the deep copy throws, the assignment below never runs and the old tree stays.
    Value copy = Value(values).deepCopy();
    configRoot().with([&](Value& root) { root = std::move(copy); });
}

void Config::clear() {
    configRoot().with([](Value& root) { root = Value(Map{}); });
}

// ---------------------------------------------------------------------------------------
// Env

namespace {
struct EnvState {
    Map values;  // set with Env::set
    Map attrs;   // assigned with Env::setAttr
};

Guarded<EnvState>& envState() {
    static Guarded<EnvState> state;
    return state;
}

constexpr std::string_view kAttrNames[] = {"APP_NAME",     "VERSION",      "PROJECT_NAME", "ROOT_PATH",
                                           "SOURCE_PATH",  "HOME_PATH",    "CONFIG_PATH",  "RUNTIME_PATH",
                                           "STORAGE_PATH", "CACHE_PATH",   "LOG_PATH",     "TMP_PATH"};

void requireAttr(std::string_view name) {
    for (std::string_view known : kAttrNames)
        if (known == name) return;
    // Raises the same message shape as a missing Python class attribute, with the name quoted.
    throw AttributeError("type object 'Env' has no attribute " + quoteForMessage(name));
}

std::string joinPath(const Value& base, const char* leaf) {
    return (std::filesystem::path(base.str()) / leaf).string();
}

// Reads an attribute from the locked state.
Value attrLocked(const EnvState& env, std::string_view name) {
    // Attribute keys are always the attribute's own name as text, the same form setAttr and
    // resetAttr use.
    Value key = trustedText(std::string(name));
    if (const Value* assigned = env.attrs.lookup(key)) return *assigned;
    // An environment variable that is set but empty counts as unset here, unlike in Env::get.
    if (const char* fromEnv = std::getenv(std::string(name).c_str()); fromEnv && *fromEnv) {
        try {
            return Value(fromEnv);
        } catch (const EncodingError&) {
            // An environment value that is not UTF-8 is ignored in favour of the default.
        }
    }
    if (name == "APP_NAME") return "quendrix";
    if (name == "VERSION") return QUENDRIX_VERSION;
    if (name == "PROJECT_NAME") return "Quendrix";
    if (name == "ROOT_PATH") return Value(std::filesystem::current_path().string());
    // Derived attributes recurse through attrLocked, so an assignment or variable for ROOT_PATH or
    // RUNTIME_PATH moves them too: with ROOT_PATH "/srv/app", RUNTIME_PATH gives
    // "/srv/app/runtime" and CACHE_PATH "/srv/app/runtime/cache".
    if (name == "SOURCE_PATH" || name == "HOME_PATH") return attrLocked(env, "ROOT_PATH");
    if (name == "CONFIG_PATH") return joinPath(attrLocked(env, "ROOT_PATH"), "config");
    if (name == "RUNTIME_PATH") return joinPath(attrLocked(env, "ROOT_PATH"), "runtime");
    if (name == "STORAGE_PATH") return joinPath(attrLocked(env, "ROOT_PATH"), "storage");
    if (name == "CACHE_PATH") return joinPath(attrLocked(env, "RUNTIME_PATH"), "cache");
    if (name == "LOG_PATH") return joinPath(attrLocked(env, "RUNTIME_PATH"), "log");
    // Reached only for TMP_PATH, since getAttr checks the name with requireAttr first and the
    // recursion above only passes known names.
    return joinPath(attrLocked(env, "RUNTIME_PATH"), "tmp");  // TMP_PATH
}
}  // namespace

Value Env::get(const Value& name, const Value& default_) {
    const std::string& n = textArg(name, "environment name");
    // Values set at run time win over the process environment; the optional lets the lookup leave
    // with() before getenv is consulted.
    if (auto v = envState().with([&](const EnvState& env) -> std::optional<Value> {
            if (const Value* found = env.values.lookup(name)) return *found;
            return std::nullopt;
        }))
        return *v;
    if (const char* fromEnv = std::getenv(n.c_str())) {
        try {
            return Value(fromEnv);
        } catch (const EncodingError&) {
            // An environment value that is not valid UTF-8 is returned as bytes rather than
            // dropped.
            return Value(Bytes(fromEnv));
        }
    }
    return default_;
}

void Env::set(const Value& name, const Value& value) {
    textArg(name, "environment name");
    envState().with([&](EnvState& env) { env.values[name] = value; });
}

void Env::remove(const Value& name) {
    textArg(name, "environment name");
    envState().with([&](EnvState& env) { env.values.erase(name); });
}

Value Env::getAttr(std::string_view name) {
    requireAttr(name);
    return envState().with([&](const EnvState& env) { return attrLocked(env, name); });
}

void Env::setAttr(std::string_view name, const Value& value) {
    requireAttr(name);
    envState().with([&](EnvState& env) { env.attrs[trustedText(std::string(name))] = value; });
}

void Env::resetAttr(std::string_view name) {
    requireAttr(name);
    envState().with([&](EnvState& env) { env.attrs.erase(trustedText(std::string(name))); });
}

// ---------------------------------------------------------------------------------------
// Log

namespace {
std::shared_ptr<spdlog::logger> logger() {
    static std::shared_ptr<spdlog::logger> instance = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto l = std::make_shared<spdlog::logger>("quendrix", sink);
        // Each line carries a millisecond timestamp and the level name before the message.
        l->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
        l->set_level(spdlog::level::info);
        return l;
    }();
    return instance;
}

void write(spdlog::level::level_enum level, const Value& message) {
    // The message goes in as an argument to "{}", so braces inside it are printed as they are, not
    // read as format fields.
    logger()->log(level, "{}", message.str());
}
}  // namespace

void Log::debug(const Value& message) { write(spdlog::level::debug, message); }
void Log::info(const Value& message) { write(spdlog::level::info, message); }
void Log::warning(const Value& message) { write(spdlog::level::warn, message); }
void Log::error(const Value& message) { write(spdlog::level::err, message); }
void Log::critical(const Value& message) { write(spdlog::level::critical, message); }

void Log::error(const std::exception& failure) {
    const auto* e = dynamic_cast<const Error*>(&failure);
    // Errors of the package's own hierarchy are labelled with their kind(); any other exception
    // gets the fixed label.
    logger()->error("{}: {}", e ? e->kind() : "std::exception", failure.what());
}

void Log::setLevel(Level level) {
    static constexpr spdlog::level::level_enum levels[] = {spdlog::level::debug, spdlog::level::info,
                                                           spdlog::level::warn,  spdlog::level::err,
                                                           spdlog::level::critical, spdlog::level::off};
    // Indexed by the enum's underlying value, so this table must keep the order of Level, Debug
    // through Off.
    logger()->set_level(levels[static_cast<int>(level)]);
}

}  // namespace Quendrix
