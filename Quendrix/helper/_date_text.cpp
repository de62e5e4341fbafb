/*
 * Turns text into a date-time in up to three tries, in the order readText makes them. First, a
 * zero date such as 0000-00-00 gives none. Next, parseDateText reads ISO-like numeric forms:
 * Cursor walks the text, and the read functions fill one Fields record, with readFields choosing
 * among them. Last, the natural-language reader reads phrases such as "3 days ago" or 3天前; it is
 * loaded once under the lock of natural() and can be replaced through setNaturalDateLoader. The
 * built-in reader moves the local now through shift, so its month and year steps cut the day to
 * the month reached.
 */
#include "Quendrix/helper/detail/date_text.h"

#include <array>
#include <string>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/guarded.h"
#include "Quendrix/core/unicode.h"

namespace Quendrix {

NaturalDateParser::~NaturalDateParser() = default;

namespace date {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A position in the text being read.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    bool atEnd() const { return i == s.size(); }
    // Past the end this gives '\0', so digitRun and eat stop there and their callers need no
    // bounds check of their own.
    char peek(std::size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
    // The number of ASCII digits from here on.
    std::size_t digitRun() const {
        std::size_t n = 0;
        while (isDigit(peek(n))) ++n;
        return n;
    }
    // Reads exactly `n` digits as a number.
    int take(std::size_t n) {
        int v = 0;
        // No bounds check: callers call this only after digitRun or a size test has shown that `n`
        // digits are there.
        for (std::size_t k = 0; k < n; ++k) v = v * 10 + (s[i++] - '0');
        return v;
    }
    // Reads one or two digits into `out`.
    bool number12(int& out) {
        std::size_t n = digitRun();
        // A run of three or more digits fails without moving the cursor, so "123" is never read as
        // 12 followed by 3.
        if (n < 1 || n > 2) return false;
        out = take(n);
        return true;
    }
    // Skips white space; the number of characters skipped.
    std::size_t skipSpace() {
        std::size_t count = 0;
        while (!atEnd()) {
            std::size_t at = i;
            // decode moves `at` past one character, and `i` follows only when that character is
            // white space, so the count is in characters, not bytes.
            if (!unicode::isSpace(unicode::decode(s, at))) break;
            i = at;
            ++count;
        }
        return count;
    }
    bool eatWord(std::string_view word) {
        // The size test keeps the loop inside the text. Only lower-case ASCII is raised, so `word`
        // must be upper case; "utc" and "Utc" both match "UTC".
        if (s.size() - i < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char c = s[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            if (c != word[k]) return false;
        }
        i += word.size();
        return true;
    }
};

struct Fields {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, micro = 0;
    std::optional<int> offset;
    bool hasDate = false;
};

// Fraction of a second after "." or ",": microseconds, further digits dropped.
bool readFraction(Cursor& c, Fields& f) {
    if (c.peek() != '.' && c.peek() != ',') return true;
    ++c.i;
    std::size_t n = c.digitRun();
    if (n == 0) return false;
    int micro = 0;
    // Pads or cuts the fraction to six digits: ".5" gives 500000 and ".1234567" gives 123456,
    // while the cursor still skips all seven digits.
    for (std::size_t k = 0; k < 6; ++k) micro = micro * 10 + (k < n ? c.s[c.i + k] - '0' : 0);
    c.i += n;
    f.micro = micro;
    return true;
}

// H[:M[:S[.fff]]]; a bare hour only when `hourAlone`.
bool readColonTime(Cursor& c, Fields& f, bool hourAlone) {
    if (!c.number12(f.hour)) return false;
    // Without a colon a lone hour passes only when `hourAlone`; otherwise a minute is required.
    if (!c.eat(':')) return hourAlone;
    if (!c.number12(f.minute)) return false;
    if (!c.eat(':')) return true;
    if (!c.number12(f.second)) return false;
    return readFraction(c, f);
}

// HH, HHMM or HHMMSS[.fff], as written after "T".
bool readCompactTime(Cursor& c, Fields& f) {
    std::size_t n = c.digitRun();
    // Only two, four or six digits are read, so "T123" fails instead of being split.
    if (n != 2 && n != 4 && n != 6) return false;
    f.hour = c.take(2);
    if (n >= 4) f.minute = c.take(2);
    if (n == 6) {
        f.second = c.take(2);
        return readFraction(c, f);
    }
    return true;
}

// Z, UTC, GMT, +HH, +HHMM, +HH:MM, +HH:MM:SS (or -).
bool readZone(Cursor& c, Fields& f) {
    if (c.eatWord("Z") || c.eatWord("UTC") || c.eatWord("GMT")) {
        f.offset = 0;
        return true;
    }
    int sign = c.eat('+') ? 1 : c.eat('-') ? -1 : 0;
    // A sign needs at least two hour digits, so "+5" fails.
    if (sign == 0 || c.digitRun() < 2) return false;
    int parts[3] = {c.take(2), 0, 0};
    for (int k = 1; k < 3; ++k) {
        // A colon is taken only when a digit follows it. "+05:3" fails because only one digit
        // comes after the colon, while "+0530" reads as five hours thirty.
        bool colon = c.peek() == ':' && isDigit(c.peek(1));
        if (colon) ++c.i;
        if (c.digitRun() < 2) {
            if (colon) return false;
            break;
        }
        parts[k] = c.take(2);
    }
    if (parts[1] > 59 || parts[2] > 59) return false;
    // For example, "-05:30" gives -(5*3600 + 30*60) = -19800 seconds. Hours are not bounded here;
    // parseDateText refuses offsets of a full day or more.
    f.offset = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

// YYYY-M-D, YYYY/M/D, YYYY.M.D or YYYY-M.
bool readSeparatedDate(Cursor& c, Fields& f) {
    f.year = c.take(4);
    // readFields has already seen '-', '/' or '.' here, and the same sign must come again before
    // the day, so "2024-05/06" fails.
    char sep = c.peek();
    ++c.i;
    if (!c.number12(f.month)) return false;
    if (c.eat(sep)) {
        if (!c.number12(f.day)) return false;
    } else if (!c.atEnd()) {
        // A year and month are accepted only when nothing follows them.
        return false;  // a year and month stand alone
    }
    f.hasDate = true;
    return true;
}

// YYYY[MM[DD[HH[MM[SS]]]]].
bool readDigitsOnly(std::string_view s, Fields& f) {
    // "20240506" reads year, month and day, and ten digits add the hour; odd lengths and lengths
    // over 14 fail. Fields not read keep their defaults (month and day 1, the clock 0).
    if (s.size() < 4 || s.size() > 14 || s.size() % 2) return false;
    Cursor c{s};
    f.year = c.take(4);
    int* rest[] = {&f.month, &f.day, &f.hour, &f.minute, &f.second};
    for (int* field : rest) {
        if (c.atEnd()) break;
        *field = c.take(2);
    }
    f.hasDate = true;
    return true;
}

bool allDigits(std::string_view s) {
    for (char ch : s)
        if (!isDigit(ch)) return false;
    return !s.empty();
}

bool readFields(std::string_view s, Fields& f) {
    if (allDigits(s)) return readDigitsOnly(s, f);
    Cursor c{s};
    std::size_t run = c.digitRun();
    // An eight-digit run counts as a date only when T follows it. Any other text must begin with a
    // colon time, which a run of three or more digits fails.
    bool compactDate = run == 8 && (c.peek(8) == 'T' || c.peek(8) == 't');
    if (run == 4 && (c.peek(4) == '-' || c.peek(4) == '/' || c.peek(4) == '.')) {
        if (!readSeparatedDate(c, f)) return false;
    } else if (compactDate) {
        f.year = c.take(4);
        f.month = c.take(2);
        f.day = c.take(2);
        f.hasDate = true;
    }
    if (f.hasDate) {
        if (c.atEnd()) return true;
        if (c.eat('T') || c.eat('t')) {
            std::size_t n = c.digitRun();
            // After T, one or two digits followed by a colon mean an H:M time; anything else is
            // compact, so "T1030" is 10:30.
            bool colonTime = n <= 2 && c.peek(n) == ':';
            if (!(colonTime ? readColonTime(c, f, false) : readCompactTime(c, f))) return false;
        } else if (c.skipSpace() == 0 || !readColonTime(c, f, true)) {
            return false;
        }
    } else if (!readColonTime(c, f, false)) {
        return false;
    }
    if (c.atEnd()) return true;
    // White space before the zone is optional, so "10:30Z" and "10:30 +02:00" are both read.
    c.skipSpace();
    return readZone(c, f) && c.atEnd();
}

}  // namespace

std::optional<DateTime> parseDateText(std::string_view text) {
    std::string_view s = unicode::strip(text);
    Fields f;
    if (s.empty() || !readFields(s, f)) return std::nullopt;
    if (f.offset && (*f.offset <= -86400 || *f.offset >= 86400)) return std::nullopt;
    // A time given alone takes today's local date.
    if (!f.hasDate) {
        CalendarDate today = localNow().date();
        f.year = today.year();
        f.month = today.month();
        f.day = today.day();
    }
    // Range checks, such as for month 13 or 30 February, are left to the DateTime constructor; a
    // ValueError it throws gives no result instead of an error.
    try {
        return DateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.micro, f.offset);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------
// The natural-language reader.

namespace {

enum class Unit { Second, Minute, Hour, Day, Week, Month, Year };

struct Word {
    std::string_view text;
    Unit unit;
};

// English unit words, matched whole; Chinese ones, matched as the start of the rest of
// the text, so a longer word comes before its own start (秒钟 before 秒).
constexpr std::array<Word, 18> kEnglishUnits = {{
    {"second", Unit::Second}, {"seconds", Unit::Second}, {"sec", Unit::Second},   {"secs", Unit::Second},
    {"minute", Unit::Minute}, {"minutes", Unit::Minute}, {"min", Unit::Minute},   {"mins", Unit::Minute},
    {"hour", Unit::Hour},     {"hours", Unit::Hour},     {"day", Unit::Day},      {"days", Unit::Day},
    {"week", Unit::Week},     {"weeks", Unit::Week},     {"month", Unit::Month},  {"months", Unit::Month},
    {"year", Unit::Year},     {"years", Unit::Year},
}};
constexpr std::array<Word, 14> kChineseUnits = {{
    {"秒钟", Unit::Second}, {"秒", Unit::Second}, {"分钟", Unit::Minute}, {"分", Unit::Minute},
    {"个小时", Unit::Hour}, {"小时", Unit::Hour}, {"天", Unit::Day},      {"日", Unit::Day},
    {"个星期", Unit::Week}, {"星期", Unit::Week}, {"周", Unit::Week},     {"个月", Unit::Month},
    {"月", Unit::Month},    {"年", Unit::Year},
}};

std::optional<Unit> englishUnit(std::string_view w) {
    for (const Word& u : kEnglishUnits)
        if (u.text == w) return u.unit;
    return std::nullopt;
}

// A count of at most nine digits ("a" and "an" are one); larger counts are refused.
std::optional<std::int64_t> amount(std::string_view w) {
    // "a" and "an" count as one, as in "an hour ago". More than nine digits throws instead of
    // giving none, so such text becomes an error rather than unread text.
    if (w == "a" || w == "an") return 1;
    if (!allDigits(w)) return std::nullopt;
    if (w.size() > 9) throw ValueError("the amount '" + std::string(w) + "' is out of range");
    return std::stoll(std::string(w));
}

DateTime shifted(const DateTime& now, Unit unit, std::int64_t n) {
    DateConstants::Delta d;
    switch (unit) {
        case Unit::Second: d.seconds = n; break;
        case Unit::Minute: d.minutes = n; break;
        case Unit::Hour: d.hours = n; break;
        case Unit::Day: d.days = n; break;
        case Unit::Week: d.weeks = n; break;
        case Unit::Month: d.months = n; break;
        case Unit::Year: d.years = n; break;
    }
    // shift returns a date-time when given one, so asDateTime holds; a result past shift's year
    // range throws ValueError from shift.
    return shift(Value(now), d).asDateTime();
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    while (i < s.size()) {
        std::size_t at = i;
        if (unicode::isSpace(unicode::decode(s, at))) {
            // The test `i > start` keeps runs of white space from yielding empty words, and
            // `start` moves past each space character.
            if (i > start) out.push_back(s.substr(start, i - start));
            start = at;
        }
        i = at;
    }
    if (s.size() > start) out.push_back(s.substr(start));
    return out;
}

// Reads: now, just now, today, yesterday, tomorrow, "<n> <unit> ago", "in <n> <unit>"
// (units from seconds to years), and 刚刚, 现在, 今天, 昨天, 明天, 前天, 后天,
// "<n><unit>前", "<n><unit>后" (as Date::friend_ writes them: 5分钟前, 3天前, 2月前).
class BuiltinNaturalDateParser final : public NaturalDateParser {
public:
    std::optional<DateTime> parse(std::string_view text) const override {
        // Lower-casing before the comparisons lets "Now" and "TODAY" match.
        std::string s = unicode::lower(unicode::strip(text));
        DateTime now = localNow();
        if (s == "now" || s == "just now" || s == "刚刚" || s == "现在") return now;
        static constexpr std::pair<std::string_view, int> kDays[] = {
            {"today", 0}, {"yesterday", -1}, {"tomorrow", 1}, {"今天", 0},
            {"昨天", -1}, {"明天", 1},       {"前天", -2},    {"后天", 2}};
        for (const auto& [word, offset] : kDays)
            if (s == word) return DateTime(CalendarDate::fromOrdinal(now.date().toOrdinal() + offset));
        if (auto t = english(s, now)) return t;
        return chinese(s, now);
    }

private:
    static std::optional<DateTime> english(std::string_view s, const DateTime& now) {
        auto w = words(s);
        // Only the three-word forms are read: "5 minutes ago" or "in 5 minutes".
        if (w.size() != 3) return std::nullopt;
        bool ago = w[2] == "ago", in = w[0] == "in";
        if (!ago && !in) return std::nullopt;
        auto unit = englishUnit(ago ? w[1] : w[2]);
        if (!unit) return std::nullopt;
        auto n = amount(ago ? w[0] : w[1]);
        if (!n) return std::nullopt;
        return shifted(now, *unit, ago ? -*n : *n);
    }

    static std::optional<DateTime> chinese(std::string_view s, const DateTime& now) {
        std::size_t digits = 0;
        while (digits < s.size() && isDigit(s[digits])) ++digits;
        if (digits == 0) return std::nullopt;
        std::string_view rest = s.substr(digits);
        for (const Word& u : kChineseUnits) {
            if (!rest.starts_with(u.text)) continue;
            std::string_view tail = rest.substr(u.text.size());
            int sign = tail == "前" ? -1 : tail == "后" ? 1 : 0;
            if (sign == 0) return std::nullopt;
            // `amount` cannot give none here because the prefix is all digits, but it still throws
            // for more than nine digits.
            return shifted(now, u.unit, sign * *amount(s.substr(0, digits)));
        }
        return std::nullopt;
    }
};

struct NaturalReader {
    NaturalDateLoader loader;                        // none: the built-in reader
    std::shared_ptr<const NaturalDateParser> reader;  // loaded on first use
};

// A function-local static, built on first call and shared by every caller.
Guarded<NaturalReader>& natural() {
    static Guarded<NaturalReader> state;
    return state;
}

// Loads with the lock held, so that concurrent first uses load the reader once.
std::shared_ptr<const NaturalDateParser> loadNaturalReader() {
    return natural().with([](NaturalReader& state) {
        if (!state.reader) {
            // If the loader returns null, ImportError is thrown and the reader stays unset, so the
            // next use calls the loader again.
            state.reader = state.loader ? state.loader() : std::make_shared<BuiltinNaturalDateParser>();
            if (!state.reader) throw ImportError("the natural-language date parser could not be loaded");
        }
        return state.reader;
    });
}

// "^0000-00-00(\s+00:00:00)?$", where $ also matches before one final line feed.
bool isZeroDate(std::string_view s) {
    auto atEnd = [](std::string_view rest) { return rest.empty() || rest == "\n"; };
    if (!s.starts_with("0000-00-00")) return false;
    std::string_view rest = s.substr(10);
    if (atEnd(rest)) return true;
    Cursor c{rest};
    // At least one white-space character must separate the date from the time, so
    // "0000-00-0000:00:00" is not a zero date.
    if (c.skipSpace() == 0) return false;
    rest = rest.substr(c.i);
    return rest.starts_with("00:00:00") && atEnd(rest.substr(8));
}

}  // namespace

void setNaturalDateLoader(NaturalDateLoader loader) {
    std::shared_ptr<const NaturalDateParser> dropped;  // released after the lock
    natural().with([&](NaturalReader& state) {
        state.loader = std::move(loader);
        // With the reader cleared, the next readText loads through the new loader.
        dropped = std::move(state.reader);
    });
}

Value readText(std::string_view text) {
    // The zero-date test sees the unstripped text, so a leading space, or more than one final line
    // feed, makes the text fail it.
    if (isZeroDate(text)) return Value();
    if (auto dt = parseDateText(text)) return *dt;
    // Errors from the loader, or from the reader's amount and shift checks, pass out of readText;
    // only text that no reader takes gives none.
    if (auto dt = loadNaturalReader()->parse(text)) return *dt;
    return Value();
}

}  // namespace date
}  // namespace Quendrix
