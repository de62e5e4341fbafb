// The SQL builder (Sql_Composer: select, parseTable, parseKey, parseField) on hostile
// table, name, alias and field arguments, with a query object of the real query class on a
// small driver side of the target's own.
//
// Input: a value program of value_builder.h (nested at most kShallowNestLevels deep, ended
// by its end byte); the bottom value of the stack is the connection's table prefix. Each
// byte after the end byte runs one step, taking the next stack value (round robin) as its
// argument: the query's table, name, alias or field setter, select, parseTable, parseKey or
// parseField. The steps stop after 64, or once a value prints larger than 64 KiB
// (printed_size.h).
//
// Checked on top of "no crash, no leak, no sanitizer report": a key the builder changes is
// put in backticks that no part of it can end (`part`.`part`..., no backtick inside),
// and a SELECT text is "SELECT ... FROM ... " as the template says. Before the steps, a
// field text made only of a call whose arguments are literals (the stack's texts in quotes
// and its integers) is recorded as one field and rendered with its literals unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/unicode.h"
#include "Quendrix/database/builder/sql_composer.h"
#include "Quendrix/database/query/query_core.h"
#include "fuzz/printed_size.h"
#include "fuzz/quiet.h"
#include "fuzz/value_builder.h"

using namespace Quendrix;

namespace {

// The driver side: the prefix, a builder of the base class, no database.
class Host final : public QueryHost {
public:
    explicit Host(Value prefix) : prefix_(std::move(prefix)), builder_(*this) {}
    Value getConfig(const Value& key, const Value& default_) override {
        return key == Value("prefix") ? prefix_ : default_;
    }
    Value select(BaseQuery& query) override { return Value(builder_.select(query)); }
    std::shared_ptr<const QueryClass> getQueryClass() override {
        static const auto cls = std::make_shared<const QueryClass>(
            "Query", [](std::shared_ptr<QueryHost> host) { return BaseQuery::create(std::move(host)); });
        return cls;
    }
    Sql_Composer& builder() { return builder_; }

private:
    Value prefix_;
    Sql_Composer builder_;
};

// A key comes back as it was (stripped: an expression, or already quoted), or as one or
// more parts `...` joined by ".", none holding a backtick.
void checkQuoted(const Value& given, std::string_view key) {
    const std::string text = given.str();
    if (key == unicode::strip(text)) return;
    std::size_t i = 0;
    while (true) {
        if (i >= key.size() || key[i] != '`') __builtin_trap();
        const std::size_t close = key.find('`', i + 1);
        if (close == std::string_view::npos) __builtin_trap();
        i = close + 1;
        if (i == key.size()) return;
        if (key[i] != '.') __builtin_trap();
        ++i;
    }
}

void checkSelect(std::string_view sql) {
    if (!sql.starts_with("SELECT ") || !sql.ends_with(" ") || sql.find(" FROM ") == std::string_view::npos)
        __builtin_trap();
}

// The builder prints every value it is given: larger printed forms take the same paths
// and only cost time.
constexpr std::size_t kMaxPrinted = 1 << 16;

// The text between `quote`s, each `quote` in it doubled: an SQL literal (or, in backticks,
// a quoted name) that holds exactly the text.
std::string quoted(const std::string& text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    return out + quote;
}

// f(...) of the stack's texts, quoted in turn with ', " and `, and of its integers, on a
// query of its own: its one field, rendered as written.
void checkCallOfLiterals(const std::vector<Value>& stack, const std::shared_ptr<Host>& host) {
    static constexpr char kQuotes[] = {'\'', '"', '`'};
    std::string call = "f(";
    std::size_t n = 0;
    for (const Value& v : stack) {
        std::string literal;
        if (v.isText()) literal = quoted(v.asText(), kQuotes[n % 3]);
        else if (v.isInt()) literal = v.str();
        else continue;
        call += n++ ? ", " : "";
        call += literal;
    }
    call += ')';
    auto query = BaseQuery::create(host);
    query->field(call);
    if (query->getOptions("field").repr() != Value(List{call}).repr()) __builtin_trap();
    if (host->builder().select(*query) != "SELECT " + call + " FROM  ") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietOutput();  // the builder's diagnostic lines and critical log lines
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    fuzz::Builder builder(in, fuzz::Builder::kShallowNestLevels);
    builder.run();
    const auto& stack = builder.stack();
    std::size_t next = 1;  // the bottom value is the prefix
    const auto argument = [&]() -> Value {
        if (stack.empty()) return Value();
        return stack[next++ % stack.size()];
    };

    std::shared_ptr<Host> host;
    std::shared_ptr<BaseQuery> query;
    try {
        host = std::make_shared<Host>(builder.at(0));
        query = BaseQuery::create(host);
    } catch (const Error&) {
        return 0;
    }
    checkCallOfLiterals(stack, host);
    Sql_Composer& composer = host->builder();
    // Printing is the builder's first step, and the setters may feed a shared container's
    // printed form back into it: inputs whose values print too large stop here. A stack
    // value changes only through the query's options, which hold every container a setter
    // kept and change only through the setters, so the stack is measured once and the
    // options after each setter.
    for (const Value& v : stack)
        if (!fuzz::PrintedSize::within(v, kMaxPrinted)) return 0;
    // The options grow with every setter and each select prints them whole, so an input's
    // cost grows with the square of its steps; sixty-four make every pair and run of steps
    // that matters, and libFuzzer would keep longer inputs for the counts of repeated steps
    // they reach.
    constexpr int kMaxSteps = 64;
    for (int done = 0; done < kMaxSteps && !in.empty(); ++done) {
        const int step = in.byte() % 8;
        const Value arg = argument();
        try {
            switch (step) {
                case 0: query->table(arg); break;
                case 1: query->name(arg); break;
                case 2: query->alias(arg); break;
                case 3: query->field(arg); break;
                case 4: checkSelect(composer.select(*query)); break;
                case 5: (void)composer.parseTable(*query, arg); break;
                case 6: {
                    const std::string key = composer.parseKey(*query, arg);
                    checkQuoted(arg, key);
                    break;
                }
                case 7: (void)composer.parseField(*query, arg); break;
            }
        } catch (const Error&) {
        }
        if (step < 4 && !fuzz::PrintedSize::within(query->getOptions(), kMaxPrinted)) break;
    }
    // The query's options may hold the builder's arguments, cycles included.
    fuzz::breakCycles({query->getOptions()});
    return 0;
}
