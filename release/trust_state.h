// The updater's trusted state on disk, `<program>.trust` beside the program:
//   lumen-courier-trust 1
//   serial <decimal>
//   keyset <base64 of the key set's text, exactly as published>
// written atomically (a new file renamed over the old one), mode 0644, before the program it
// describes is renamed into place: a floor ahead of the program is harmless, one behind it is not.
//
// It is read without any lock another user could hold, and anything but a regular file, a damaged
// text or a key set that does not carry its own roots' signatures counts as no state: the floor
// then falls back to the one built into the updater, never to "anything goes".
#pragma once

#include <optional>
#include <string>

#include "release/trust.h"

namespace lumen {

inline constexpr size_t kMaxTrustStateBytes = 32768;

std::string TrustStatePath(const std::string& exePath);
std::string TrustStateText(const TTrustState& state);
// Parses a stored text; raises EReleaseRefused when it is not one.
TTrustState ParseTrustState(std::string_view text);

std::optional<TTrustState> ReadTrustState(const std::string& exePath);
// Raises EFOpenError or EWriteError when it cannot be written.
void WriteTrustState(const std::string& exePath, const TTrustState& state);

}  // namespace lumen
