// Internal to the release module: the strict line reader the signed metadata files share. Lines are
// printable ASCII ended by one LF; a field is "<name> <value>" with one space; every refusal names
// the file and the line, e.g. "malformed line 4 of the key set: ...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "release/crypto.h"
#include "release/key_set.h"
#include "release/p256_public_key.h"

namespace lumen::meta {

class TLineReader {
 public:
  // Raises EReleaseRefused when `text` is longer than `maxBytes`: every file read so is bounded
  // before a line of it is looked at.
  TLineReader(std::string_view text, std::string what, size_t maxBytes);

  [[noreturn]] void Refuse(const std::string& reason) const;
  bool AtEnd() const noexcept { return start_ == text_.size(); }
  // The next line starts with "<name> " (without reading it).
  bool NextIs(std::string_view name) const;
  // Reads the next line, which must be "<name> <value>"; returns the value (which may hold
  // spaces only where `parts` > 1: then it is exactly `parts` words).
  std::string_view Field(std::string_view name);
  std::vector<std::string_view> Words(std::string_view name, size_t parts);
  // Refuses with `reason`, naming the next line, unless the text ends here.
  void RequireEnd(const std::string& reason);
  // Everything read so far, exactly as it stands.
  std::string_view Consumed() const noexcept { return text_.substr(0, start_); }

  uint64_t Decimal(std::string_view name, uint64_t min);
  int64_t Time(std::string_view name);
  TSha256Digest Sha256(std::string_view name);
  std::string Md5(std::string_view name);
  std::vector<uint8_t> Base64Value(std::string_view value, std::string_view what);
  // The "<format> <version>" first line.
  void Header(std::string_view format, std::string_view version);
  // The signature lines that end the file: 1 to kMaxSignatures, distinct ids, nothing after them.
  std::vector<TMetaSignature> Signatures();
  void KeyId(std::string_view id);

 private:
  std::string_view NextLine();

  std::string_view text_;
  std::string what_;
  size_t start_ = 0;
  size_t line_ = 0;
};

bool ValidKeyId(std::string_view id);

// Key lines "<role> <key-id> <base64 SPKI>", as key sets and trust anchors hold them.
void AppendKeys(std::string& body, std::string_view role, const std::vector<TReleaseKey>& keys);
// The role's key lines: at least one, at most kMaxKeysPerRole, ids and keys unique in the whole
// file (`seenIds`, `seenKeys` carry those of the roles before).
std::vector<TReleaseKey> ReadKeys(TLineReader& lines, std::string_view role,
                                  std::vector<std::string>& seenIds,
                                  std::vector<TP256PublicKey>& seenKeys);
// A threshold field: 1 to kMaxKeysPerRole.
uint32_t Threshold(TLineReader& lines, std::string_view name);

}  // namespace lumen::meta
