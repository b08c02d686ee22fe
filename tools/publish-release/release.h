// The files an update server publishes, made and checked the way the updater will use them:
// "Lumen_Courier.zip" holding the entry "Lumen_Courier.exe", "update.md5" holding that entry's MD5
// as exactly 32 lower-case hex digits, and the version-1 statement "Lumen_Courier.zip.sig" that
// names both files' sizes and SHA-256 digests. Signed releases are in signed_release.h.
//
// Contract: every operation raises an exception derived from std::exception whose message tells a
// person what is wrong and what the updater would do with it. Publishing never leaves files
// behind that failed the check: it writes under temporary names and renames into place only after
// checking them, update.md5 last, because a changed update.md5 is what makes updaters download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "release/release_error.h"
#include "release/statement.h"

namespace lumen::tools {

inline constexpr char kReleaseArchiveName[] = "Lumen_Courier.zip";
inline constexpr char kReleaseDigestName[] = "update.md5";
inline constexpr char kReleaseStatementName[] = "Lumen_Courier.zip.sig";
inline constexpr char kReleaseEntryName[] = "Lumen_Courier.exe";

// The release module's refusal serves the tool too: one class, whichever check refused.
using EReleaseRefused = ::lumen::EReleaseRefused;

// Checks an archive and a digest file as the updater's check and installation would read them;
// returns the digest of the entry the updater would install.
std::string CheckReleasePair(const std::string& archivePath, const std::string& digestPath);

struct TReleaseFiles {
  std::string archive;
  std::string digest;
  std::string statement;  // empty: there is no statement to check
};

struct TCheckedRelease {
  std::string md5;
  std::optional<TReleaseStatement> statement;  // when a statement was there
  bool signatureVerified = false;
};

// CheckReleasePair, then the statement when one is there: its sizes, SHA-256 digests and MD5
// must describe the archive, the entry and update.md5. With `key`, the statement must be there
// and be signed by that key. Every fault of the statement is named, not only the first.
TCheckedRelease CheckRelease(const TReleaseFiles& files, const std::optional<TReleaseKey>& key);

// The files of a release inside `folder`.
TReleaseFiles ReleaseFilesIn(const std::string& folder);

struct TPublished {
  std::string md5;
  std::vector<std::string> removed;  // signed files an unsigned publish took away
};

// Publishes executablePath into folder without signatures, replacing an older release, and
// removes the statement and the signed metadata that are there, since they could no longer
// describe the new archive.
TPublished PublishUnsignedRelease(const std::string& executablePath, const std::string& folder);

}  // namespace lumen::tools
