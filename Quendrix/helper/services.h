// The helper package's services: Utils, Config, Env and Log. All are process-wide and
// safe to use from several threads.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix {

class Utils {
public:
    // Whether a value counts as empty: none, false, zero and empty text, bytes and
    // containers do.
    static bool empty(const Value& value) noexcept;
    // Whether the value is an operation that can be called (a Function object).
    static bool isCallable(const Value& value) noexcept;
};

// The application configuration: a tree of maps addressed by dotted keys
// ("database.connections.mysql"). Application code fills it with set() or load().
class Config {
public:
    // The value at the dotted key, or `default_` when the key has none. Lists, sets and
    // maps come back as deep copies, so callers on several threads never share one.
    static Value get(const Value& key, const Value& default_ = Value());
    // Stores a deep copy of `value` at the dotted key, creating the maps on the way and
    // replacing a value there that is not a map (Arr::set: a key stored whole, dots
    // included, is written whole).
    static void set(const Value& key, const Value& value);
    // Replaces the whole configuration with a deep copy of `values`.
    static void load(const Map& values);
    static void clear();
};

// The environment: process environment values, values set at run time, and the twelve
// named attributes APP_NAME, VERSION, PROJECT_NAME, ROOT_PATH, SOURCE_PATH, HOME_PATH,
// CONFIG_PATH, RUNTIME_PATH, STORAGE_PATH, CACHE_PATH, LOG_PATH and TMP_PATH.
//
// An attribute that was assigned gives the assigned value; otherwise the process
// environment variable of the same name when set; otherwise its default:
//   APP_NAME "quendrix", VERSION the package version, PROJECT_NAME "Quendrix",
//   ROOT_PATH the working directory, SOURCE_PATH and HOME_PATH the ROOT_PATH,
//   CONFIG_PATH ROOT_PATH/config, RUNTIME_PATH ROOT_PATH/runtime,
//   STORAGE_PATH ROOT_PATH/storage, CACHE_PATH RUNTIME_PATH/cache,
//   LOG_PATH RUNTIME_PATH/log, TMP_PATH RUNTIME_PATH/tmp.
class Env {
public:
    // The value set with set(), else the process environment value (text), else `default_`.
    static Value get(const Value& name, const Value& default_ = Value());
    static void set(const Value& name, const Value& value);
    static void remove(const Value& name);

    // Attribute access by name; an unknown name raises AttributeError.
    static Value getAttr(std::string_view name);
    static void setAttr(std::string_view name, const Value& value);
    // Forgets an assignment, so the attribute gives its default again.
    static void resetAttr(std::string_view name);

    static Value APP_NAME() { return getAttr("APP_NAME"); }
    static Value VERSION() { return getAttr("VERSION"); }
    static Value PROJECT_NAME() { return getAttr("PROJECT_NAME"); }
    static Value ROOT_PATH() { return getAttr("ROOT_PATH"); }
    static Value SOURCE_PATH() { return getAttr("SOURCE_PATH"); }
    static Value HOME_PATH() { return getAttr("HOME_PATH"); }
    static Value CONFIG_PATH() { return getAttr("CONFIG_PATH"); }
    static Value RUNTIME_PATH() { return getAttr("RUNTIME_PATH"); }
    static Value STORAGE_PATH() { return getAttr("STORAGE_PATH"); }
    static Value CACHE_PATH() { return getAttr("CACHE_PATH"); }
    static Value LOG_PATH() { return getAttr("LOG_PATH"); }
    static Value TMP_PATH() { return getAttr("TMP_PATH"); }
};

// The log, written through spdlog to standard error.
class Log {
public:
    enum class Level { Debug, Info, Warning, Error, Critical, Off };
    static void debug(const Value& message);
    static void info(const Value& message);
    static void warning(const Value& message);
    static void error(const Value& message);
    // Logs the kind and message of a failure.
    static void error(const std::exception& failure);
    static void critical(const Value& message);
    // Messages below `level` are dropped (default: Info).
    static void setLevel(Level level);
};

}  // namespace Quendrix
