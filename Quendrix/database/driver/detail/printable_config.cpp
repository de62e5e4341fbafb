#include "Quendrix/database/driver/detail/printable_config.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "Quendrix/core/split.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix::detail::printable {

namespace {

// Deeper than any configuration nests.
constexpr std::size_t kMaxDepth = 64;

bool isSecretKey(const Value& key) {
    if (!key.isText()) return false;
    const std::string lowered = unicode::lower(key.asText());
    return lowered == "password" || lowered == "passwd";
}

// The container `v` is, for the cycle check; nullptr for any other value.
const void* containerOf(const Value& v) {
    if (v.isMap()) return &v.asMap();
    if (v.isList()) return &v.asList();
    if (v.isTuple()) return &v.asTuple();
    if (v.isSet()) return &v.asSet();
    return nullptr;
}

// One step of a walk into the container `self`, on the path of containers walked through:
// refused when `self` is on the path already (a container that holds itself) or the path
// is as deep as a configuration can nest. Leaving the scope steps back out.
class Step {
public:
    Step(std::vector<const void*>& path, const void* self) : path_(path) {
        entered_ = path.size() < kMaxDepth && std::find(path.begin(), path.end(), self) == path.end();
        if (entered_) path.push_back(self);
    }
    ~Step() {
        if (entered_) path_.pop_back();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    bool entered() const noexcept { return entered_; }

private:
    std::vector<const void*>& path_;
    bool entered_;
};

// The texts a password value stands for: its text form, and each piece of it between
// commas (the per-server entries of a distributed configuration); a list's items alike.
void addSecret(const Value& password, std::vector<std::string>& secrets, std::vector<const void*>& path) {
    if (password.isNone()) return;
    if (const void* self = containerOf(password)) {
        if (password.isMap()) return;
        const Step step(path, self);
        if (step.entered())
            for (const Value& item : password.items()) addSecret(item, secrets, path);
        return;
    }
    // Bytes count by their contents when those are text (nothing else is masked in text).
    if (password.isBytes() && !isValidUtf8(password.asBytes().data)) return;
    const std::string text = password.isBytes() ? password.asBytes().data : password.str();
    if (text.empty()) return;
    secrets.push_back(text);
    if (text.find(',') == std::string::npos) return;
    for (const Value& piece : commaPieces(text))
        if (!piece.asText().empty()) secrets.push_back(piece.asText());
}

// Every password configured anywhere in `v`.
void collectSecrets(const Value& v, std::vector<std::string>& secrets, std::vector<const void*>& path) {
    const void* self = containerOf(v);
    if (!self) return;
    const Step step(path, self);
    if (!step.entered()) return;
    if (v.isMap()) {
        for (const auto& [key, val] : v.asMap()) {
            if (isSecretKey(key)) addSecret(val, secrets, path);
            else collectSecrets(val, secrets, path);
        }
    } else {
        for (const Value& item : v.items()) collectSecrets(item, secrets, path);
    }
}

// The settings whose values are names, numbers and switches: shown as configured.
bool isPlainSetting(const Value& key) {
    static constexpr std::string_view kPlain[] = {
        // The ConnectionConfig's own, but password, params and break_match_str.
        "type", "host", "port", "database", "username", "charset", "prefix", "deploy", "rw_separate", "master_num",
        "slave_no", "read_master", "strict", "fields_cache", "trigger_sql", "builder", "query", "break_reconnect",
        "debug",
        // The MySQL client's, but passwd, init_command, conv, auth_plugin_map, ssl and
        // server_public_key.
        "user", "db", "unix_socket", "sql_mode", "read_default_file", "read_default_group", "use_unicode",
        "client_flag", "cursorclass", "connect_timeout", "autocommit", "local_infile", "max_allowed_packet",
        "defer_connect", "read_timeout", "write_timeout", "bind_address", "binary_prefix", "program_name", "ssl_ca",
        "ssl_cert", "ssl_disabled", "ssl_key", "ssl_verify_cert", "ssl_verify_identity", "compress", "named_pipe",
        // SQLite's.
        "timeout", "detect_types", "isolation_level", "check_same_thread", "cached_statements", "uri",
        "journal_mode"};
    if (!key.isText()) return false;
    const std::string lowered = unicode::lower(key.asText());
    return std::find(std::begin(kPlain), std::end(kPlain), lowered) != std::end(kPlain);
}

class Printer {
public:
    explicit Printer(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

    // `v` for printing. With `free` (inside a setting of free text), what holds a secret is
    // shown as the mask whole.
    Value print(const Value& v, bool free) {
        if (v.isText()) return Value(masked(v.asText(), free));
        if (v.isBytes()) return Value(Bytes(masked(v.asBytes().data, free)));
        if (free && (v.isInt() || v.isFloat() || v.isDecimal()) && holdsSecret(v.str()))
            return Value(std::string(kMask));
        const void* self = containerOf(v);
        if (!self) return v;
        const Step step(path_, self);
        if (!step.entered()) return Value("...");
        if (v.isSet()) {
            auto set = std::make_shared<Set>();
            for (const Value& item : v.asSet()) set->insert(print(item, free));
            return Value(std::move(set));
        }
        if (v.isMap()) {
            auto map = std::make_shared<Map>();
            for (const auto& [key, val] : v.asMap()) {
                if (isSecretKey(key)) continue;
                // At the top a setting's name shows as it is and its value by the setting's
                // kind; further down, keys and values as the setting they belong to.
                const bool top = path_.size() == 1;
                const bool freeEntry = top ? !isPlainSetting(key) : free;
                map->insert({print(key, free && !top), print(val, freeEntry)});
            }
            return Value(std::move(map));
        }
        List items;
        for (const Value& item : v.items()) items.push_back(print(item, free));
        return v.isList() ? Value(std::move(items)) : Value(Tuple(items.begin(), items.end()));
    }

private:
    bool holdsSecret(std::string_view text) const {
        return std::any_of(secrets_.begin(), secrets_.end(),
                           [&](const std::string& s) { return text.find(s) != std::string_view::npos; });
    }
    std::string masked(std::string_view text, bool free) const {
        std::string out = maskUrlPassword(text);
        if (free && (holdsSecret(text) || holdsSecret(out))) return std::string(kMask);
        return out;
    }

    std::vector<std::string> secrets_;
    std::vector<const void*> path_;
};

}  // namespace

std::string maskUrlPassword(std::string_view text) {
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos) return std::string(text);
    const std::size_t start = scheme + 3;
    const std::size_t at = text.rfind('@');
    const std::size_t colon = text.find(':', start);
    if (at == std::string_view::npos || at < start || colon == std::string_view::npos || colon > at)
        return std::string(text);
    std::string out(text.substr(0, colon + 1));
    out += kMask;
    out += text.substr(at);
    return out;
}

Value printableConfig(const Value& config) {
    std::vector<std::string> secrets;
    std::vector<const void*> path;
    collectSecrets(config, secrets, path);
    return Printer(std::move(secrets)).print(config, true);
}

}  // namespace Quendrix::detail::printable
