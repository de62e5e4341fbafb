#include "Quendrix/database/driver/detail/printable_config.h"

#include <algorithm>
#include <memory>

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

// `text` with each occurrence of a secret replaced by the mask, the longest secret first
// where several start at one place. Nothing replaced is looked at again.
std::string maskOccurrences(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string* found = nullptr;
        for (const std::string& s : secrets)
            if (text.substr(i).starts_with(s)) {
                found = &s;
                break;
            }
        if (found) {
            out += kMask;
            i += found->size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// `text` with the password of each URL's user information masked. The user information
// runs from "://" to the last "@" of the authority (up to the first "/", "?" or "#"); a
// password may itself hold one of those, so when the authority has no "@", the last "@"
// before the next "://" ends it. Unsure cases are masked too far rather than too short.
std::string maskUrlPasswords(std::string_view text) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;) {
        const std::size_t start = scheme + 3;
        const std::size_t nextUrl = text.find("://", start);
        const std::size_t end = nextUrl == std::string_view::npos ? text.size() : nextUrl;
        const std::string_view rest = text.substr(start, end - start);
        const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::size_t at = rest.substr(0, authorityEnd).rfind('@');
        if (at == std::string_view::npos) at = rest.rfind('@');
        if (at != std::string_view::npos) {
            const std::size_t colon = rest.substr(0, at).find(':');
            if (colon != std::string_view::npos && colon + 1 < at) {
                out.append(text.substr(done, start + colon + 1 - done));
                out += kMask;
                done = start + at;
            }
        }
        scheme = nextUrl;
    }
    out.append(text.substr(done));
    return out;
}

Value printable(const Value& v, const std::vector<std::string>& secrets, std::vector<const void*>& path) {
    if (v.isText()) return Value(maskSecrets(v.asText(), secrets));
    if (v.isBytes()) return Value(Bytes(maskSecrets(v.asBytes().data, secrets)));
    const void* self = containerOf(v);
    if (!self) return v;
    const Step step(path, self);
    if (!step.entered()) return Value("...");
    Value copy;
    if (v.isSet()) {
        auto set = std::make_shared<Set>();
        for (const Value& item : v.asSet()) set->insert(printable(item, secrets, path));
        copy = Value(std::move(set));
    } else if (v.isMap()) {
        auto map = std::make_shared<Map>();
        for (const auto& [key, val] : v.asMap())
            if (!isSecretKey(key)) map->insert({key, printable(val, secrets, path)});
        copy = Value(std::move(map));
    } else {
        List items;
        for (const Value& item : v.items()) items.push_back(printable(item, secrets, path));
        copy = v.isList() ? Value(std::move(items)) : Value(Tuple(items.begin(), items.end()));
    }
    return copy;
}

}  // namespace

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
    return maskUrlPasswords(maskOccurrences(text, secrets));
}

Value printableConfig(const Value& config) {
    std::vector<std::string> secrets;
    std::vector<const void*> path;
    collectSecrets(config, secrets, path);
    // Longest first; equal ones side by side, so one of each stays.
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    return printable(config, secrets, path);
}

}  // namespace Quendrix::detail::printable
