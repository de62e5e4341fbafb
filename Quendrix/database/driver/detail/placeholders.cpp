#include "Quendrix/database/driver/detail/placeholders.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Quendrix/core/errors.h"

namespace Quendrix::detail::placeholders {

namespace {

// Characters that may continue a placeholder name: ASCII letters, digits, "_", and every
// byte of a multi-byte UTF-8 character.
bool isNameChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

// The run of name characters at the start of `text`.
std::string_view leadingName(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && isNameChar(text[end])) ++end;
    return text.substr(0, end);
}

}  // namespace

// At each ":" the run of name characters that follows is looked up once among the names
// made of name characters only. A name holding other characters ("a-b") can only match
// where the run equals its own leading run ("a"), so those are kept by leading run and
// only that group is tried, longest first.
std::string replaceNamed(std::string_view sql, const Map& bind, const RenderNamed& render) {
    struct Entry {
        std::string name;
        const Value* key;
        const Value* value;
    };
    std::unordered_map<std::string, Entry> plain;
    std::unordered_map<std::string, std::vector<Entry>> odd;  // by leading run
    std::unordered_set<std::string> oddNames;
    for (const auto& [key, val] : bind) {
        std::string name = key.str();
        if (name.empty()) continue;
        const std::string_view lead = leadingName(name);
        if (lead.size() == name.size()) {
            plain.try_emplace(name, Entry{name, &key, &val});
        } else if (oddNames.insert(name).second) {
            odd[std::string(lead)].push_back(Entry{std::move(name), &key, &val});
        }
    }
    for (auto& [lead, entries] : odd)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.name.size() > b.name.size(); });

    std::string out;
    out.reserve(sql.size());
    std::string run;
    for (std::size_t i = 0; i < sql.size();) {
        if (sql[i] != ':') {
            const std::size_t next = std::min(sql.find(':', i), sql.size());
            out.append(sql.substr(i, next - i));
            i = next;
            continue;
        }
        const std::size_t start = i + 1;
        run.assign(leadingName(sql.substr(start)));
        const Entry* found = nullptr;
        if (auto it = odd.find(run); it != odd.end()) {
            for (const Entry& e : it->second) {
                const std::size_t after = start + e.name.size();
                if (sql.substr(start).starts_with(e.name) && (after == sql.size() || !isNameChar(sql[after]))) {
                    found = &e;
                    break;
                }
            }
        }
        if (!found) {
            if (auto it = plain.find(run); it != plain.end()) found = &it->second;
        }
        if (found) {
            out += render(*found->key, *found->value, found->name);
            i = start + found->name.size();
        } else {
            out += ':';
            ++i;
        }
    }
    return out;
}

std::string replaceAll(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

std::string fillPositional(std::string_view sql, std::span<const Value> values,
                           const std::function<std::string(const Value&)>& render) {
    const std::string text = replaceAll(sql, '?', "%s");
    std::size_t next = 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            if (next == values.size()) throw TypeError("not enough arguments for format string");
            out += render(values[next++]);
            ++i;
        } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += c;  // any other "%" stays as it is
        }
    }
    if (next != values.size()) throw TypeError("not all arguments converted during string formatting");
    return out;
}

}  // namespace Quendrix::detail::placeholders
