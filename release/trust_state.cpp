// The updater's trusted state beside the program; see trust_state.h.
#include "release/trust_state.h"

#include "platform/stream.h"
#include "platform/system.h"
#include "release/meta_lines.h"
#include "release/text_fields.h"

namespace lumen {
namespace {

constexpr std::string_view kFormatName = "lumen-courier-trust";
constexpr std::string_view kFormatVersion = "1";
// Readable by every user of the machine, like the program it describes; only its owner writes it.
constexpr uint32_t kStateMode = 0644;

}  // namespace

std::string TrustStatePath(const std::string& exePath) {
  return exePath + ".trust";
}

std::string TrustStateText(const TTrustState& state) {
  std::string text;
  text.append(kFormatName).append(" ").append(kFormatVersion).append("\n");
  text.append("serial ").append(std::to_string(state.serial)).append("\n");
  const std::string_view keySet = state.keySetText;
  text.append("keyset ")
      .append(Base64(std::span(reinterpret_cast<const uint8_t*>(keySet.data()), keySet.size())))
      .append("\n");
  return text;
}

TTrustState ParseTrustState(std::string_view text) {
  meta::TLineReader lines(text, "trusted state", kMaxTrustStateBytes);
  lines.Header(kFormatName, kFormatVersion);
  const uint64_t serial = lines.Decimal("serial", 0);
  const std::vector<uint8_t> keySet = lines.Base64Value(lines.Field("keyset"), "keyset");
  lines.RequireEnd("nothing may follow the keyset line");
  return TrustStateFromKeySet(std::string(keySet.begin(), keySet.end()), serial);
}

std::optional<TTrustState> ReadTrustState(const std::string& exePath) {
  std::string text;
  try {
    TFileStream file(TrustStatePath(exePath), TFileMode::fmOpenReadShared);
    const int64_t size = file.Size();
    if (size > static_cast<int64_t>(kMaxTrustStateBytes)) return std::nullopt;
    text.resize(static_cast<size_t>(size));
    file.ReadBuffer(text.data(), size);
    return ParseTrustState(text);
  } catch (const Exception&) {
    // Missing, unreadable, not a file or damaged: the floor built into the updater holds.
    return std::nullopt;
  }
}

void WriteTrustState(const std::string& exePath, const TTrustState& state) {
  const std::string text = TrustStateText(state);
  RemoveStaleStagedFiles(TrustStatePath(exePath));
  TStagedFile staged(TrustStatePath(exePath), kStateMode);
  staged.Write(text.data(), text.size());
  staged.Commit();
}

}  // namespace lumen
