// The installation's random identifier, made once and kept beside the program.
#include "app/installation_id.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace lumen {

namespace {

constexpr size_t kIdBytes = 16;
constexpr size_t kIdDigits = 2 * kIdBytes;
// One line: the digits and a line feed. Anything longer is not ours, so no more is read.
constexpr size_t kIdLineBytes = kIdDigits + 1;

bool IsIdLine(std::string_view line) {
  return line.size() == kIdLineBytes && line.back() == '\n' &&
         std::all_of(line.begin(), line.end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The kept identifier, or nullopt when there is none to use: missing, unreadable, not a regular
// file, or not exactly one identifier line.
std::optional<std::string> ReadKeptId(const std::string& path) {
  try {
    // Shared reading opens no FIFO or device and waits for no one.
    TFileStream file(path, TFileMode::fmOpenReadShared);
    // One byte more than a line, to tell a longer file from an identifier.
    std::array<char, kIdLineBytes + 1> buffer{};
    size_t got = 0;
    while (got < buffer.size()) {
      const int64_t n = file.Read(buffer.data() + got, static_cast<int64_t>(buffer.size() - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    const std::string_view line(buffer.data(), got);
    if (!IsIdLine(line)) return std::nullopt;
    return std::string(line.substr(0, kIdDigits));
  } catch (const Exception&) {
    return std::nullopt;
  }
}

std::string NewId() {
  std::array<uint8_t, kIdBytes> bytes{};
  SystemRandomBytes(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(kIdDigits);
  for (const uint8_t b : bytes) {
    id += kDigits[b >> 4];
    id += kDigits[b & 0x0F];
  }
  return id;
}

}  // namespace

std::optional<std::string> InstallationId(const std::string& programPath) {
  try {
    const std::string path = ExtractFilePath(programPath) + kInstallationIdFileName;
    if (std::optional<std::string> kept = ReadKeptId(path)) return kept;
    // What a run killed while writing the identifier left beside it goes first.
    RemoveStaleStagedFiles(path);
    const std::string id = NewId();
    const std::string line = id + "\n";
    // A data file, not a program: not executable, whatever was there.
    TStagedFile staged(path, uint32_t{0644});
    staged.Write(line.data(), line.size());
    staged.Commit();
    return id;
  } catch (...) {
    // Without an identifier the installation simply takes no part in partial rollouts; that is
    // no reason to fail an update.
    return std::nullopt;
  }
}

}  // namespace lumen
