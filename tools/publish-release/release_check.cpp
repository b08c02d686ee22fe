// The release check: the digest text as the update check compares it, the entry as the
// installation extracts it, and a signed description held against both.
#include <cctype>
#include <exception>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "platform/codepage.h"
#include "platform/stream.h"
#include "release/crypto.h"
#include "tools/common/archive_in_memory.h"
#include "tools/publish-release/release.h"
#include "tools/publish-release/release_pair.h"

namespace lumen::tools {

namespace {

// Only lower-case digits pass. std::isxdigit also accepts A-F, which is why the digest check uses
// both tests.
bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The update check compares the served text with the local digest byte for byte, so anything but
// the 32 lower-case digits means every user is offered the update on every check.
std::string ReadDigestText(const std::string& digestPath) {
  TMemoryStream file;
  try {
    file.LoadFromFile(digestPath);
  } catch (const std::exception& e) {
    throw EReleaseRefused(std::string(kReleaseDigestName) + ": " + FailureText(e));
  }
  const std::string text(reinterpret_cast<const char*>(file.Memory()),
                         static_cast<size_t>(file.Size()));
  const std::string forever = "; the updater would offer the update on every check";
  size_t digits = 0;
  // Counts the leading hex digits of either case. The checks below use this count to tell the
  // kinds of fault apart.
  while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits]))) {
    ++digits;
  }
  // Exactly 32 digits followed by more bytes gets its own message. For example, 32 digits plus
  // "\n" is 33 bytes and reports 1 byte(s) after the digest as a line break or spaces.
  if (digits == 32 && text.size() > 32) {
    const bool whitespace = text.find_first_not_of(" \t\r\n", 32) == std::string::npos;
    throw EReleaseRefused(std::string(kReleaseDigestName) + " has " +
                          std::to_string(text.size() - 32) + " byte(s) after the digest" +
                          (whitespace ? " (a line break or spaces)" : "") + forever);
  }
  // This covers text that is too short, a non-hex byte among the first 32, and more than 32 hex
  // digits.
  if (digits != 32 || text.size() != 32) {
    throw EReleaseRefused(std::string(kReleaseDigestName) +
                          " must hold exactly 32 hex digits and nothing else" + forever);
  }
  // By here the text is exactly 32 hex digits, so only their case is left to check.
  for (char c : text) {
    if (!IsLowerHex(c)) {
      throw EReleaseRefused(std::string(kReleaseDigestName) + " has upper-case hex digits" +
                            forever);
    }
  }
  return text;
}

}  // namespace

std::string CheckReleasePair(const std::string& archivePath, const std::string& digestPath) {
  // The extracted entry goes into a stream that is dropped, so callers of this overload get only
  // the MD5.
  TMemoryStream entry;
  return CheckReleasePair(archivePath, digestPath, entry, kReleaseArchiveName);
}

std::string CheckReleasePair(const std::string& archivePath, const std::string& digestPath,
                             TMemoryStream& entry, const std::string& archiveName) {
  // The digest text is checked first, so a malformed update.md5 is refused before the archive is
  // opened.
  const std::string published = ReadDigestText(digestPath);
  const std::string cannotInstall = "; the updater could not install this release";

  bool encrypted = false;
  try {
    TArchiveInMemory archive(archivePath);
    // The updater sets no password; an encrypted entry would put a password prompt in front of
    // every user. Skipping here keeps the check from ever waiting for one.
    archive.Archiver().OnPassword = [&encrypted](TZABaseArchiver&, const std::u16string&,
                                                 std::string&, bool& skipFile) {
      encrypted = true;
      skipFile = true;
    };
    archive.Extract(AnsiToWide(kReleaseEntryName), entry);
  } catch (const std::exception& e) {
    throw EReleaseRefused(archiveName + ": " + FailureText(e) + cannotInstall);
  }
  if (encrypted) {
    throw EReleaseRefused(archiveName + ": the entry " + kReleaseEntryName +
                          " is encrypted; the updater would ask every user for a password");
  }
  // Encryption is checked before emptiness, so an entry skipped by the password handler is
  // reported as encrypted.
  if (entry.Size() == 0) {
    throw EReleaseRefused(archiveName + ": the entry " + kReleaseEntryName + " is empty" +
                          cannotInstall);
  }
  // The MD5 of the extracted bytes is compared as lower-case hex text with the published digest,
  // as the update check compares them.
  const std::string actual =
      DigestToLowerHex(DigestBytes(entry.Memory(), static_cast<size_t>(entry.Size())));
  if (actual != published) {
    throw EReleaseRefused(std::string(kReleaseDigestName) + " says " + published + " but " +
                          kReleaseEntryName + " in " + archiveName + " has MD5 " + actual +
                          "; the updater would offer the update on every check");
  }
  return actual;
}

std::vector<std::string> DescriptionFaults(const TReleaseDescription& description,
                                           std::string_view archive, std::string_view entry,
                                           const std::string& md5, const std::string& archiveName) {
  // Each field is compared on its own and every mismatch is collected, so one call names all
  // faults instead of stopping at the first.
  std::vector<std::string> faults;
  if (description.archiveSize != archive.size()) {
    faults.push_back("archive-size " + std::to_string(description.archiveSize) + " is wrong: " +
                     archiveName + " has " + std::to_string(archive.size()) + " bytes");
  }
  if (const TSha256Digest actual = Sha256(archive); description.archiveSha256 != actual) {
    faults.push_back("archive-sha256 is wrong: " + archiveName + " has SHA-256 " +
                     Sha256Hex(actual));
  }
  if (description.entrySize != entry.size()) {
    faults.push_back("entry-size " + std::to_string(description.entrySize) + " is wrong: " +
                     kReleaseEntryName + " has " + std::to_string(entry.size()) + " bytes");
  }
  if (const TSha256Digest actual = Sha256(entry); description.entrySha256 != actual) {
    faults.push_back("entry-sha256 is wrong: " + std::string(kReleaseEntryName) + " has SHA-256 " +
                     Sha256Hex(actual));
  }
  // entryMd5 is compared with the given md5 text, not with a digest recomputed here.
  if (description.entryMd5 != md5) {
    faults.push_back("entry-md5 " + description.entryMd5 + " differs from " + kReleaseDigestName +
                     " (" + md5 + ")");
  }
  return faults;
}

std::string JoinFaults(const std::vector<std::string>& faults) {
  std::string joined;
  // The faults are joined with "; ", so {"a", "b"} becomes "a; b" and an empty list gives an empty
  // string.
  for (size_t i = 0; i < faults.size(); ++i) joined += (i ? "; " : "") + faults[i];
  return joined;
}

}  // namespace lumen::tools
