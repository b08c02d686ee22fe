// The trust built into the updater (a source generated at configure time from LUMEN_ROOT_KEYS and
// its companions): the root keys, how many of them must sign a key set, the first key set they
// sign and the oldest release serial under it, as the text of release/trust_anchor.h. A build with
// no root keys installs releases unverified, and only when that was asked for explicitly.
#pragma once

#include <string_view>

namespace lumen {

// Empty for a build without root keys.
std::string_view BuiltInAnchorText();

}  // namespace lumen
