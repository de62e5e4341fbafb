// A connection's configuration as the driver prints it on its CONNECT line: revealing
// nothing about a password. Compiled into link_core; not part of the public API.
#pragma once

#include <string>
#include <string_view>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::printable {

// What stands in the printed text for a secret.
inline constexpr std::string_view kMask = "***";

// A copy of `config` for printing, which shows nothing of a password: not its text, not a
// piece of it, not which other settings equal it or hold it.
//   - The entries named password or passwd (in any case, in any map inside it) are left out.
//   - The password of a URL's user information is masked whole in every text and bytes
//     value (maskUrlPassword).
//   - The settings whose values are names, numbers and switches (type, host, port,
//     database, username, charset, the client's time-outs and flags ...) are shown as
//     configured, whatever they hold: how they show says nothing about a password.
//   - In every other setting (free text such as init_command, dsn, params, and settings
//     Quendrix does not know), each text, bytes value, number or key in its value, at any
//     depth, that holds a configured password's text (the text form of a password or passwd
//     entry, or a piece of one written as a comma-separated list of servers) is shown as
//     kMask whole. The settings' own names show as they are.
// A container that holds itself is cut off where it comes round again, and nesting deeper
// than anything a configuration needs is shown as "...".
Value printableConfig(const Value& config);

// `text` with the password of a URL's user information masked whole: everything from the
// first ":" after the first "://" to the last "@" after that, whatever the password holds
// (":", "/", "@", "://"): "mysql://app:***@db1/shop". A text without "://", or without a
// ":" before such an "@", is returned as it is.
std::string maskUrlPassword(std::string_view text);

}  // namespace Quendrix::detail::printable
