// The one regular-expression engine of Quendrix: PCRE2 patterns over UTF-8 text, with
// Unicode semantics (UTF and UCP: \d, \s, \w, case folding and character classes follow
// Unicode), a process-wide compile cache and matching whose work is bounded in proportion
// to the text.
//
// Bounded matching. A pattern can take time exponential or quadratic in the length of the
// text ("(a+)+$", "(.+)\1+$"); matching gives up with RegexError instead of running for
// seconds or hours. The number of backtracking steps and the depth of nested backtracking
// are limited in proportion to the text's length, and the work is counted as the matcher
// goes: one unit per step, the characters it moves over, and for a back-reference the
// characters it may compare. Patterns whose work stays within a small multiple of
// the text's length (every pattern that scans the text a bounded number of times) are
// never refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Quendrix::regex {

// Options of a pattern, combined with |.
enum Option : unsigned {
    None = 0,
    Caseless = 1u << 0,  // letter case ignored (Unicode case folding)
};

class Pattern {
public:
    // `pattern` compiled with `options` (UTF-8; invalid UTF-8 or an invalid pattern raises
    // RegexError naming the position). Patterns are compiled once per process and shared:
    // compiling the same text with the same options again takes it from the cache.
    explicit Pattern(std::string_view pattern, unsigned options = None);

    // Whether the pattern matches somewhere in `text` (UTF-8), or with `atStart` at its
    // very start. RegexError for text that is not UTF-8 and for a match that needs more
    // work than its bound (see above).
    bool matches(std::string_view text, bool atStart = false) const;
    bool matchesAtStart(std::string_view text) const { return matches(text, true); }

    const std::string& text() const noexcept;

    struct Compiled;

private:
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace Quendrix::regex
