// Writing and strict reading of the signed release metadata; see release_meta.h.
#include "release/release_meta.h"

#include "release/meta_lines.h"
#include "release/utc_time.h"

namespace lumen {
namespace {

constexpr std::string_view kFormatName = "lumen-courier-release";
constexpr std::string_view kFormatVersion = "2";

}  // namespace

std::string ReleaseMetaBody(const TReleaseMeta& fields) {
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
  parsed.body = std::string(lines.Consumed());
  parsed.signatures = lines.Signatures();
  return parsed;
}

std::string ReleaseArchiveName(const TSha256Digest& archiveSha256) {
  return "Lumen_Courier-" + Sha256Hex(archiveSha256) + ".zip";
}

}  // namespace lumen
