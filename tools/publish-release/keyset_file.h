// Key set files as the publisher handles them: read with the format's size limit, and read while
// still unsigned, as a draft that root holders have yet to sign.
#pragma once

#include <string>
#include <string_view>

#include "release/key_set.h"

namespace lumen::tools {

// The text of the key set file at `path`; refused when it is missing, unreadable or larger than
// a key set may be.
std::string ReadKeySetText(const std::string& path);

// ParseKeySet, except that a text without signature lines is taken as the body of a key set no
// one has signed yet (its signature list then empty).
TSignedKeySet ParseKeySetDraft(std::string_view text);

// The published name of key set `version`: "keyset.<version>".
std::string KeySetFileName(uint64_t version);

}  // namespace lumen::tools
