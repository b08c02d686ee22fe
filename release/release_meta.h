// The signed release metadata, `Lumen_Courier.release`: which archive is the current release, what
// it and the program inside it are, until when this may be believed, and under which key set it is
// signed. It supersedes the one-key statement of statement.h, which publishers may still write
// beside it for updaters that know only that one.
//
// The file is LF-ended ASCII lines, at most kMaxReleaseMetaBytes, in this order:
//   lumen-courier-release 2
//   keyset <decimal>               the key-set version whose release keys sign it, >= 1
//   serial <decimal>               >= 1; every publish and refresh takes the next one
//   expires <UTC time>
//   archive-size <decimal>         >= 1
//   archive-sha256 <64 lower-case hex>
//   entry-size <decimal>           >= 1
//   entry-sha256 <64 lower-case hex>
//   entry-md5 <32 lower-case hex>
//   rollout <decimal>              optional, 0 to 99: the share of installations in percent that a
//                                  background check offers this release to; a release offered to
//                                  all carries no such line, so it reads as it did before shares
//                                  existed, and one share has one text
//   updater <platform> <size> <64 lower-case hex>
//                                  0 to kMaxUpdaterBuilds lines, platforms ascending and distinct:
//                                  a build of the updater for that platform, carried in the archive
//                                  as UpdaterEntryName(platform), with its size and SHA-256
//   signature <key-id> <base64>    1 to kMaxSignatures lines, as in a key set
// The archive is published under a name of its own, ReleaseArchiveName(archive-sha256), so that an
// updater that read this file and then fetches the archive never gets another release's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "release/crypto.h"
#include "release/key_set.h"

namespace lumen {

inline constexpr size_t kMaxReleaseMetaBytes = 8192;
inline constexpr size_t kMaxUpdaterBuilds = 8;
// The share of a release offered to every installation.
inline constexpr uint32_t kFullRollout = 100;

// A build of the updater that a release carries. Platform names are 1 to 32 characters of a-z 0-9
// _ -, e.g. "linux-x86_64", "windows-i686".
struct TUpdaterBuild {
  std::string platform;
  uint64_t size = 0;
  TSha256Digest sha256{};

  bool operator==(const TUpdaterBuild&) const = default;
};

struct TReleaseMeta {
  uint64_t keySet = 0;
  uint64_t serial = 0;
  int64_t expires = 0;
  uint64_t archiveSize = 0;
  TSha256Digest archiveSha256{};
  uint64_t entrySize = 0;
  TSha256Digest entrySha256{};
  std::string entryMd5;
  // 0 to kFullRollout percent of installations, chosen by InRollout (rollout.h), are offered this
  // release by a check nobody asked for; a check the user starts offers it whatever the share. 0
  // withdraws a release from background checks without publishing another one.
  uint32_t rolloutPercent = kFullRollout;
  std::vector<TUpdaterBuild> updaters;
};

struct TSignedReleaseMeta {
  TReleaseMeta fields;
  std::string body;
  std::vector<TMetaSignature> signatures;
};

// Raises EReleaseRefused for a rollout share above kFullRollout, which no text can carry.
std::string ReleaseMetaBody(const TReleaseMeta& fields);
TSignedReleaseMeta ParseReleaseMeta(std::string_view text);

// "Lumen_Courier-<64 hex>.zip": the published name of the archive with that SHA-256.
std::string ReleaseArchiveName(const TSha256Digest& archiveSha256);

bool ValidUpdaterPlatform(std::string_view platform);

// "updater/<platform>/lumen-updater", with ".exe" for a platform named "windows-...": where the
// archive carries the updater build for `platform`.
std::string UpdaterEntryName(std::string_view platform);

}  // namespace lumen
