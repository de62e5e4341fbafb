// A connection's configuration as the driver prints it on its CONNECT line: with no
// secret in it. Compiled into link_core; not part of the public API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/core/value.h"

namespace Quendrix::detail::printable {

// What stands in the printed text for a secret.
inline constexpr std::string_view kMask = "***";

// A copy of `config` for printing:
//   - without the entries named password or passwd (in any case, in any map inside it);
//   - with the password of every URL's user information masked, in every text and bytes
//     value it holds ("mysql://app:***@db1/shop");
//   - with every other occurrence of a configured password's text masked there too: the
//     text form of each password or passwd entry, and each piece of one written as a
//     comma-separated list of servers.
// The rest is kept as it is. A container that holds itself is cut off where it comes
// round again, and nesting deeper than anything a configuration needs is shown as "...".
Value printableConfig(const Value& config);

// `text` with every occurrence of one of `secrets` (longest first, which must be sorted so)
// replaced by kMask, and then the password of every URL's user information
// ("scheme://user:password@host") too.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace Quendrix::detail::printable
