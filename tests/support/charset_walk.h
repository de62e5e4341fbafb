// What the MariaDB server reads and writes in one of its character sets, asked of the
// server itself: the tables of Quendrix's session character sets (mysql_charset.h) are
// made from it and tested against it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Quendrix::test {

class AdminSession;

// The longest character of `charset` in bytes, as the server knows it; 0 when the server
// does not know the set.
unsigned charsetMaxLength(AdminSession& admin, const std::string& charset);

// The units of a set whose characters take at most `maxLength` bytes: every byte, and
// for a set of pairs every pair of a byte 0x81-0xFE and a byte 0x40-0xFE other than 0x7F.
std::vector<std::string> charsetUnits(unsigned maxLength);

// What the server reads each of `texts`, bytes in `charset`, as: its characters in UTF-8,
// or nullopt where it has no character for some of the bytes (it writes "?" for them).
std::vector<std::optional<std::string>> serverReadings(AdminSession& admin, const std::string& charset,
                                                       const std::vector<std::string>& texts);
// What the server writes each of `texts`, UTF-8, as in `charset`: the bytes, or nullopt
// where it has no form for some of the characters.
std::vector<std::optional<std::string>> serverForms(AdminSession& admin, const std::string& charset,
                                                    const std::vector<std::string>& texts);

}  // namespace Quendrix::test
