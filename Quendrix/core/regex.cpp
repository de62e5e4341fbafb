#include "Quendrix/core/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/guarded.h"
#include "Quendrix/core/handle.h"
#include "Quendrix/core/quote.h"

namespace Quendrix::regex {

namespace {

using CodeHandle = UniquePtrHandle<pcre2_code, pcre2_code_free>;
using MatchDataHandle = UniquePtrHandle<pcre2_match_data, pcre2_match_data_free>;
using MatchContextHandle = UniquePtrHandle<pcre2_match_context, pcre2_match_context_free>;

// The bounds of one match, for a text of n bytes: backtracking steps (PCRE2's match
// limit) and counted work at most kWorkBase + kWorkPerByte * n, nested backtracking at most
// kDepthBase + kDepthPerByte * n frames. A pattern that scans the text a few times costs a
// few units per byte, far below the bound; "(a+)+$" and "(.+)\1+$" exceed it within
// milliseconds.
constexpr std::uint64_t kWorkBase = 100'000;
constexpr std::uint64_t kWorkPerByte = 32;
constexpr std::uint64_t kDepthBase = 10'000;
constexpr std::uint64_t kDepthPerByte = 8;
constexpr std::size_t kMaxCached = 256;

std::string pcreMessage(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    pcre2_get_error_message(code, buffer.data(), buffer.size());
    return reinterpret_cast<const char*>(buffer.data());
}

std::string quoted(std::string_view pattern) { return quoteForMessage(pattern); }

// The work counter of one match, kept by the callout PCRE2 makes before every item of the
// pattern (PCRE2_AUTO_CALLOUT). Each step costs one unit plus the characters the matcher
// moved over since the previous step (a repeat that scans the text, or a backtrack
// rewinding it, in one step); a step into a back-reference also costs the characters it
// may compare.
struct Work {
    const std::string* pattern = nullptr;
    std::uint64_t spent = 0;
    std::uint64_t budget = 0;
    std::size_t position = 0;
};

bool isBackReference(std::string_view item) {
    if (item.size() >= 2 && item[0] == '\\')
        return (item[1] >= '1' && item[1] <= '9') || item[1] == 'g' || item[1] == 'k';
    return item.starts_with("(?P=");
}

int countWork(pcre2_callout_block* block, void* data) {
    auto* work = static_cast<Work*>(data);
    std::size_t position = block->current_position;
    work->spent += 1 + (position > work->position ? position - work->position : work->position - position);
    work->position = position;
    std::string_view item = std::string_view(*work->pattern).substr(block->pattern_position, block->next_item_length);
    if (isBackReference(item)) {
        // It compares at most the longest group captured so far, and never past the end.
        std::size_t longest = 0;
        for (std::uint32_t group = 1; group < block->capture_top; ++group) {
            PCRE2_SIZE start = block->offset_vector[2 * group], end = block->offset_vector[2 * group + 1];
            if (start != PCRE2_UNSET && end != PCRE2_UNSET && end > start) longest = std::max(longest, end - start);
        }
        work->spent += std::min(longest, block->subject_length - position);
    }
    return work->spent > work->budget ? PCRE2_ERROR_CALLOUT : 0;
}

// The match data and context of this thread, reused by every match it makes.
struct Matcher {
    MatchDataHandle data{pcre2_match_data_create(1, nullptr)};
    MatchContextHandle context{pcre2_match_context_create(nullptr)};
};

Matcher& threadMatcher() {
    thread_local Matcher matcher;
    if (!matcher.data || !matcher.context) throw std::bad_alloc();
    return matcher;
}

}  // namespace

struct Pattern::Compiled {
    std::string text;
    CodeHandle code;
};

namespace {

// Compiled patterns by options and text, for the whole process. Simply emptied when full:
// callers use a handful of fixed patterns.
Guarded<std::unordered_map<std::string, std::shared_ptr<const Pattern::Compiled>>>& cache() {
    static Guarded<std::unordered_map<std::string, std::shared_ptr<const Pattern::Compiled>>> compiled;
    return compiled;
}

std::shared_ptr<const Pattern::Compiled> compile(std::string_view pattern, unsigned options) {
    std::string key(1, static_cast<char>('0' + options));
    key.append(pattern);
    if (auto found = cache().with([&](auto& map) {
            auto it = map.find(key);
            return it == map.end() ? nullptr : it->second;
        }))
        return found;

    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_AUTO_CALLOUT;
    if (options & Caseless) flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    CodeHandle code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                  &offset, nullptr));
    if (!code)
        throw RegexError(pcreMessage(error) + " at position " + std::to_string(offset) + " of the pattern " +
                         quoted(pattern));
    auto compiled = std::make_shared<Pattern::Compiled>(Pattern::Compiled{std::string(pattern), std::move(code)});
    cache().with([&](auto& map) {
        if (map.size() >= kMaxCached) map.clear();
        map.emplace(std::move(key), compiled);
    });
    return compiled;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, unsigned options) : compiled_(compile(pattern, options)) {}

const std::string& Pattern::text() const noexcept { return compiled_->text; }

bool Pattern::matches(std::string_view text, bool atStart) const {
    Matcher& matcher = threadMatcher();
    const std::uint64_t size = text.size();
    Work work{&compiled_->text, 0, kWorkBase + kWorkPerByte * size, 0};
    pcre2_match_context* context = matcher.context.get();
    pcre2_set_match_limit(context, static_cast<std::uint32_t>(std::min<std::uint64_t>(work.budget, UINT32_MAX)));
    pcre2_set_depth_limit(context,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(kDepthBase + kDepthPerByte * size, UINT32_MAX)));
    pcre2_set_callout(context, countWork, &work);
    int rc = pcre2_match(compiled_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         atStart ? PCRE2_ANCHORED : 0, matcher.data.get(), context);
    pcre2_set_callout(context, nullptr, nullptr);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_CALLOUT || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT)
        throw RegexError("matching the pattern " + quoted(compiled_->text) + " needs more work than a text of " +
                         std::to_string(size) + " bytes allows");
    throw RegexError(pcreMessage(rc) + " while matching the pattern " + quoted(compiled_->text));
}

}  // namespace Quendrix::regex
