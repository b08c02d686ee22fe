// The installation's own random identifier, which places it in a partial rollout.
//
// Contract:
// - InstallationId(programPath) is 32 lower-case hex digits, drawn from the system's random
//   generator the first time it is asked for and kept from then on in `lumen-updater.id` in the
//   folder of `programPath`: one line, the digits and a line feed, written through a staged file
//   so that a killed run never leaves half a file.
// - A file there that holds exactly such a line is used as it is; anything else (damaged, too
//   long, not a regular file that can be read) is replaced by a new identifier.
// - When the identifier can be neither read nor kept (a folder nobody may write into, a folder or
//   a device under that name, no random bytes), the answer is nullopt, and the caller counts the
//   installation outside every partial rollout. It never raises.
// - The identifier is only used here, on this machine, to pick the installation's rollout bucket.
//   It is never sent to the update server or anywhere else, and must not be: it would let a server
//   follow one installation across its requests.
#pragma once

#include <optional>
#include <string>

namespace lumen {

// The name of the file that keeps the identifier, beside the program.
inline constexpr const char* kInstallationIdFileName = "lumen-updater.id";

std::optional<std::string> InstallationId(const std::string& programPath);

}  // namespace lumen
