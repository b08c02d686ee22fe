// The installed release's serial beside the program; see installed_release.h.
#include "release/installed_release.h"

#include <cerrno>
#include <string_view>

#include "platform/stream.h"
#include "platform/system.h"
#include "release/text_fields.h"

namespace lumen {
namespace {

// "9223372036854775807\n": the longest file that can be well formed.
constexpr int64_t kMaxSerialFileBytes = 20;

}  // namespace

std::string InstalledSerialPath(const std::string& exePath) {
  return exePath + ".release";
}

// Absence of the file (ENOENT on open) is the only case that yields none, meaning no installed
// release is known; every other open or read failure, an oversized file, or malformed contents
// raises EReleaseRefused.
std::optional<uint64_t> ReadInstalledSerial(const std::string& exePath) {
  const std::string path = InstalledSerialPath(exePath);
  std::string text;
  try {
    // The exclusive mode also refuses a FIFO or a device at once instead of waiting on it.
    TFileStream file(path, TFileMode::fmOpenReadExclusive);
    const int64_t size = file.Size();
    // The size is checked before reading so that a large file is never loaded; 20 bytes allows at
    // most 19 digits plus the line break.
    if (size > kMaxSerialFileBytes) {
      throw EReleaseRefused("the installed release file " + path + " is " + std::to_string(size) +
                            " bytes long; it should hold one serial number");
    }
    text.resize(static_cast<size_t>(size));
    file.ReadBuffer(text.data(), size);
  } catch (const EFOpenError& error) {
    if (error.SystemError() == ENOENT) {
      return std::nullopt;
    }
    throw EReleaseRefused("the installed release file cannot be read: " + error.Message());
  } catch (const EReadError&) {
    throw EReleaseRefused("the installed release file " + path + " cannot be read");
  }
  const std::string_view view(text);
  // The text must end in exactly one line break: "42\n" gives 42, while "42" without it is
  // refused.
  const std::optional<uint64_t> serial =
      view.ends_with('\n') ? ParseDecimal(view.substr(0, view.size() - 1)) : std::nullopt;
  // Zero is refused as a serial, matching WriteInstalledSerial, which never writes 0.
  if (!serial || *serial == 0) {
    throw EReleaseRefused("the installed release file " + path +
                          " does not hold one serial number and a line break; the installed "
                          "release is unknown");
  }
  return serial;
}

void WriteInstalledSerial(const std::string& exePath, uint64_t serial) {
  if (serial == 0 || serial > kMaxReleaseNumber) {
    throw EReleaseRefused("release serial " + std::to_string(serial) + " is out of range");
  }
  // The written form, digits plus a line break, is the one ReadInstalledSerial requires.
  const std::string text = std::to_string(serial) + "\n";
  ReplaceFileContents(InstalledSerialPath(exePath), text.data(), text.size());
}

void CheckNotDowngrade(std::optional<uint64_t> installedSerial, uint64_t statementSerial) {
  // An equal serial passes, so the same release can be reinstalled; with no installed serial any
  // offered release passes.
  if (installedSerial && statementSerial < *installedSerial) {
    throw EReleaseRefused("the offered release has serial " + std::to_string(statementSerial) +
                          ", older than the installed release " + std::to_string(*installedSerial) +
                          "; an older release is not installed");
  }
}

}  // namespace lumen
