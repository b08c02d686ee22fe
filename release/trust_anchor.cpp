// Writing, strict reading and finding of the trust anchor text; see trust_anchor.h.
#include "release/trust_anchor.h"

#include <algorithm>
#include <vector>

#include "release/meta_lines.h"

namespace lumen {
namespace {

constexpr std::string_view kFormatName = "lumen-courier-anchor";
constexpr std::string_view kFormatVersion = "1";
// What a program's bytes are searched for: the first line and the start of the second. Put
// together at run time, so that this reader, linked into the updater, does not carry it as well.
std::string Marker() {
  return std::string(kFormatName) + " " + std::string(kFormatVersion) + "\nroot-threshold ";
}

}  // namespace

std::string TrustAnchorText(const TTrustAnchor& anchor) {
  std::string text;
  text.append(kFormatName).append(" ").append(kFormatVersion).append("\n");
  text.append("root-threshold ").append(std::to_string(anchor.threshold)).append("\n");
  text.append("keyset ").append(std::to_string(anchor.keySetVersion)).append("\n");
  text.append("min-serial ").append(std::to_string(anchor.minSerial)).append("\n");
  meta::AppendKeys(text, "root", anchor.roots);
  return text;
}

TTrustAnchor ParseTrustAnchorText(std::string_view text) {
  meta::TLineReader lines(text, "trust anchor", kMaxTrustAnchorBytes);
  lines.Header(kFormatName, kFormatVersion);
  TTrustAnchor anchor;
  anchor.threshold = meta::Threshold(lines, "root-threshold");
  anchor.keySetVersion = lines.Decimal("keyset", 1);
  anchor.minSerial = lines.Decimal("min-serial", 0);
  std::vector<std::string> ids;
  std::vector<TP256PublicKey> points;
  anchor.roots = meta::ReadKeys(lines, "root", ids, points);
  if (anchor.threshold > anchor.roots.size()) {
    lines.Refuse("the root-threshold " + std::to_string(anchor.threshold) + " is above the " +
                 std::to_string(anchor.roots.size()) + " root keys");
  }
  lines.RequireEnd("nothing may follow the root lines");
  return anchor;
}

std::optional<TTrustAnchor> FindTrustAnchor(std::span<const uint8_t> program) {
  const std::string_view bytes(reinterpret_cast<const char*>(program.data()), program.size());
  // Copies that say the same (a toolchain may keep one for the debugger) count as one.
  const std::string marker = Marker();
  std::optional<std::string_view> found;
  for (size_t at = bytes.find(marker); at != std::string_view::npos;
       at = bytes.find(marker, at + 1)) {
    const std::string_view rest = bytes.substr(at);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos || end > kMaxTrustAnchorBytes) {
      throw EReleaseRefused("the program's trust anchor does not end within " +
                            std::to_string(kMaxTrustAnchorBytes) + " bytes");
    }
    const std::string_view text = rest.substr(0, end);
    if (found && *found != text) {
      throw EReleaseRefused("the program carries more than one trust anchor, and they differ");
    }
    found = text;
  }
  if (!found) return std::nullopt;
  return ParseTrustAnchorText(*found);
}

}  // namespace lumen
