// Writing and strict reading of the signed release metadata; see release_meta.h.
#include "release/release_meta.h"

#include <algorithm>
#include <optional>

#include "release/meta_lines.h"
#include "release/release_error.h"
#include "release/text_fields.h"
#include "release/utc_time.h"

namespace lumen {
namespace {

constexpr std::string_view kFormatName = "lumen-courier-release";
constexpr std::string_view kFormatVersion = "2";

}  // namespace

std::string ReleaseMetaBody(const TReleaseMeta& fields) {
  if (fields.rolloutPercent > kFullRollout) {
    throw EReleaseRefused("a rollout share of " + std::to_string(fields.rolloutPercent) +
                          "% is above 100%");
  }
  std::string body;
  body.append(kFormatName).append(" ").append(kFormatVersion).append("\n");
  body.append("keyset ").append(std::to_string(fields.keySet)).append("\n");
  body.append("serial ").append(std::to_string(fields.serial)).append("\n");
  body.append("expires ").append(FormatUtcTime(fields.expires)).append("\n");
  body.append("archive-size ").append(std::to_string(fields.archiveSize)).append("\n");
  body.append("archive-sha256 ").append(Sha256Hex(fields.archiveSha256)).append("\n");
  body.append("entry-size ").append(std::to_string(fields.entrySize)).append("\n");
  body.append("entry-sha256 ").append(Sha256Hex(fields.entrySha256)).append("\n");
  body.append("entry-md5 ").append(fields.entryMd5).append("\n");
  // A full release is written as it was before shares existed, which updaters built then read.
  if (fields.rolloutPercent < kFullRollout) {
    body.append("rollout ").append(std::to_string(fields.rolloutPercent)).append("\n");
  }
  for (const TUpdaterBuild& updater : fields.updaters) {
    body.append("updater ").append(updater.platform).append(" ");
    body.append(std::to_string(updater.size)).append(" ").append(Sha256Hex(updater.sha256));
    body.append("\n");
  }
  return body;
}

TSignedReleaseMeta ParseReleaseMeta(std::string_view text) {
  meta::TLineReader lines(text, "release metadata", kMaxReleaseMetaBytes);
  lines.Header(kFormatName, kFormatVersion);
  TSignedReleaseMeta parsed;
  TReleaseMeta& fields = parsed.fields;
  fields.keySet = lines.Decimal("keyset", 1);
  fields.serial = lines.Decimal("serial", 1);
  fields.expires = lines.Time("expires");
  fields.archiveSize = lines.Decimal("archive-size", 1);
  fields.archiveSha256 = lines.Sha256("archive-sha256");
  fields.entrySize = lines.Decimal("entry-size", 1);
  fields.entrySha256 = lines.Sha256("entry-sha256");
  fields.entryMd5 = lines.Md5("entry-md5");
  if (lines.NextIs("rollout")) {
    // 100 is refused as a line: a full release has the one text without it.
    const std::optional<uint64_t> share = ParseDecimal(lines.Field("rollout"));
    if (!share || *share >= kFullRollout) {
      lines.Refuse(
          "the rollout is not a whole number from 0 to 99 without leading zeros (a "
          "release offered to all carries no rollout line)");
    }
    fields.rolloutPercent = static_cast<uint32_t>(*share);
  }
  while (lines.NextIs("updater")) {
    const std::vector<std::string_view> words = lines.Words("updater", 3);
    if (fields.updaters.size() == kMaxUpdaterBuilds) {
      lines.Refuse("more than " + std::to_string(kMaxUpdaterBuilds) + " updater builds");
    }
    TUpdaterBuild updater;
    updater.platform = std::string(words[0]);
    if (!ValidUpdaterPlatform(updater.platform)) {
      lines.Refuse("the platform must be 1 to 32 characters of a-z 0-9 _ -");
    }
    // Ascending order makes one set of builds one text, and a platform named twice visible.
    if (!fields.updaters.empty() && !(fields.updaters.back().platform < updater.platform)) {
      lines.Refuse("the updater platforms must be distinct and in ascending order");
    }
    const std::optional<uint64_t> size = ParseDecimal(words[1]);
    if (!size || *size == 0) lines.Refuse("the updater size is not a whole number from 1");
    updater.size = *size;
    if (!ParseLowerHex(words[2], updater.sha256)) {
      lines.Refuse("the updater SHA-256 is not 64 lower-case hex digits");
    }
    fields.updaters.push_back(std::move(updater));
  }
  parsed.body = std::string(lines.Consumed());
  parsed.signatures = lines.Signatures();
  return parsed;
}

std::string ReleaseArchiveName(const TSha256Digest& archiveSha256) {
  return "Lumen_Courier-" + Sha256Hex(archiveSha256) + ".zip";
}

bool ValidUpdaterPlatform(std::string_view platform) {
  if (platform.empty() || platform.size() > 32) return false;
  return std::all_of(platform.begin(), platform.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string UpdaterEntryName(std::string_view platform) {
  const bool windows = platform.starts_with("windows-");
  return "updater/" + std::string(platform) + "/lumen-updater" + (windows ? ".exe" : "");
}

}  // namespace lumen
