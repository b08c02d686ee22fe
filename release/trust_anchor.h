// The trust anchor as text: how a build of the updater carries its root keys (the generated source
// holds this text as one string), so that a publisher can read the anchor of any build, for any
// platform, out of its bytes and check that the build will verify the release it ships with.
//
// The text is LF-ended ASCII lines, in this order:
//   lumen-courier-anchor 1
//   root-threshold <decimal>       1 to the number of roots
//   keyset <decimal>               the first key set the roots sign, >= 1
//   min-serial <decimal>           releases under that key set below it are refused
//   root <key-id> <base64 SPKI>    1 to kMaxKeysPerRole lines, as in a key set
// In a program the text ends at the NUL that ends the string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "release/trust.h"

namespace lumen {

inline constexpr size_t kMaxTrustAnchorBytes = 8192;

std::string TrustAnchorText(const TTrustAnchor& anchor);
TTrustAnchor ParseTrustAnchorText(std::string_view text);

// The anchor that the program bytes `program` carry; none when they carry none (a build that
// installs releases unverified). Copies of one text count as one; anchors that differ, or a
// damaged one, raise EReleaseRefused.
std::optional<TTrustAnchor> FindTrustAnchor(std::span<const uint8_t> program);

}  // namespace lumen
