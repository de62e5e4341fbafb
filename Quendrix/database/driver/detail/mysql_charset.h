// The character set a MySQL session's text travels in: the name Connector/C asks the
// server for, and the conversion of text between it and UTF-8. Internal to the client
// layer.
//
// Values are Unicode text, so "utf8" and "utf8mb3" (which hold no 4-byte character: the
// server turns an emoji into "?") are asked for as utf8mb4, whose text goes as it is. Text
// in any other set is converted on its way into a statement and out of a result, by the
// server's own tables; a set Quendrix cannot convert is refused before anything is sent,
// and so is a character the server would not read back as itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quendrix::unicode {
class Converter;
}

namespace Quendrix::detail::mysql {

struct SessionCharset {
    std::string name;                 // as the server knows it
    const char* converter = nullptr;  // ICU's converter; none for UTF-8
};

// The character set the `charset` option names, found ignoring case (none or empty:
// utf8mb4): utf8, utf8mb3 and utf8mb4 (all three utf8mb4), ascii, latin1 (the server's
// latin1 is Windows-1252), gbk, gb18030 and big5. Any other name raises ValueError.
SessionCharset sessionCharset(const std::optional<std::string>& configured);

// Text between UTF-8 and a session's character set other than UTF-8.
class SessionText {
public:
    explicit SessionText(const SessionCharset& charset);
    ~SessionText();
    SessionText(const SessionText&) = delete;
    SessionText& operator=(const SessionText&) = delete;

    const std::string& name() const noexcept { return name_; }

    // Appends `utf8` (valid UTF-8) in the session's set to `out`. EncodingError, naming
    // the character, when the set has no form for one that the server reads as that
    // character.
    void fromUtf8(std::string_view utf8, std::string& out);
    // Appends `bytes`, text in the session's set, as UTF-8 to `out`: the characters the
    // server reads them as, and where it has none, ICU's (what a writer that was not
    // refused meant). False (`out` as it was) when neither has a character for them.
    bool toUtf8(std::string_view bytes, std::string& out);

    // Units of a set (a byte, or a pair of a set of pairs) that the server reads otherwise
    // than ICU's converter does: `count` units from `bytes` on stand for the characters from
    // `first` on, or, where `first` is 0, for no character the server can read.
    struct Run {
        unsigned short bytes;
        char32_t first;
        unsigned short count;
    };
    struct Tables;  // a set's runs and what follows from them, built once (mysql_charset.cpp)

private:
    std::string name_;
    std::unique_ptr<unicode::Converter> icu_;
    const Tables* tables_;
};

}  // namespace Quendrix::detail::mysql
