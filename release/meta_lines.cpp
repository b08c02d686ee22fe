// The strict line reader of the signed metadata files; see meta_lines.h.
#include "release/meta_lines.h"

#include <array>
#include <optional>

#include "release/p256_public_key.h"
#include "release/text_fields.h"
#include "release/utc_time.h"

namespace lumen::meta {

bool ValidKeyId(std::string_view id) {
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (id.empty() || id.size() > 32 || !lowerOrDigit(id[0])) return false;
  for (char c : id) {
    if (!lowerOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

TLineReader::TLineReader(std::string_view text, std::string what, size_t maxBytes)
    : text_(text), what_(std::move(what)) {
  if (text.size() > maxBytes) {
    throw EReleaseRefused("the " + what_ + " is " + std::to_string(text.size()) +
                          " bytes long; at most " + std::to_string(maxBytes) + " are allowed");
  }
}

void TLineReader::Refuse(const std::string& reason) const {
  throw EReleaseRefused("malformed line " + std::to_string(line_) + " of the " + what_ + ": " +
                        reason);
}

bool TLineReader::NextIs(std::string_view name) const {
  const std::string_view rest = text_.substr(start_);
  return rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == ' ';
}

void TLineReader::RequireEnd(const std::string& reason) {
  if (AtEnd()) return;
  ++line_;
  Refuse(reason);
}

std::string_view TLineReader::NextLine() {
  ++line_;
  if (AtEnd()) Refuse("missing (the text ends before it)");
  const size_t end = text_.find('\n', start_);
  const std::string_view line =
      text_.substr(start_, end == std::string_view::npos ? std::string_view::npos : end - start_);
  for (char c : line) {
    if (c == '\r') Refuse("it holds a carriage return (CR); lines end with LF alone");
    if (c < 0x20 || c > 0x7E) Refuse("it holds a byte that is not printable ASCII");
  }
  if (end == std::string_view::npos) Refuse("it does not end with a line break (LF)");
  start_ = end + 1;
  return line;
}

std::vector<std::string_view> TLineReader::Words(std::string_view name, size_t parts) {
  const std::string_view line = NextLine();
  if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ' ') {
    Refuse("expected the field \"" + std::string(name) + "\", found \"" +
           std::string(line.substr(0, line.find(' '))) + "\"");
  }
  std::vector<std::string_view> words;
  std::string_view rest = line.substr(name.size() + 1);
  while (true) {
    const size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    if (words.back().empty()) break;
    if (space == std::string_view::npos) break;
    rest = rest.substr(space + 1);
  }
  if (words.size() != parts || words.back().empty()) {
    Refuse("the " + std::string(name) + " line must hold " + std::to_string(parts) +
           (parts == 1 ? " value" : " values") + " after its name, each after exactly one space");
  }
  return words;
}

std::string_view TLineReader::Field(std::string_view name) {
  return Words(name, 1)[0];
}

uint64_t TLineReader::Decimal(std::string_view name, uint64_t min) {
  const std::optional<uint64_t> value = ParseDecimal(Field(name));
  if (!value || *value < min) {
    Refuse("the " + std::string(name) + " is not a whole number from " + std::to_string(min) +
           " to 9223372036854775807 without leading zeros");
  }
  return *value;
}

int64_t TLineReader::Time(std::string_view name) {
  const std::optional<int64_t> value = ParseUtcTime(Field(name));
  if (!value) Refuse("the " + std::string(name) + " is not a UTC time as YYYY-MM-DDTHH:MM:SSZ");
  return *value;
}

TSha256Digest TLineReader::Sha256(std::string_view name) {
  TSha256Digest digest{};
  if (!ParseLowerHex(Field(name), digest)) {
    Refuse("the " + std::string(name) + " is not 64 lower-case hex digits");
  }
  return digest;
}

std::string TLineReader::Md5(std::string_view name) {
  const std::string_view value = Field(name);
  std::array<uint8_t, 16> bytes{};
  if (!ParseLowerHex(value, bytes)) {
    Refuse("the " + std::string(name) + " is not 32 lower-case hex digits");
  }
  return std::string(value);
}

std::vector<uint8_t> TLineReader::Base64Value(std::string_view value, std::string_view what) {
  std::optional<std::vector<uint8_t>> bytes = ParseBase64(value);
  if (!bytes) Refuse("the " + std::string(what) + " is not canonical padded base64");
  return std::move(*bytes);
}

void TLineReader::Header(std::string_view format, std::string_view version) {
  const std::string_view value = Field(format);
  if (value != version) {
    Refuse("format version \"" + std::string(value) + "\" is not supported (only " +
           std::string(version) + " is)");
  }
}

void TLineReader::KeyId(std::string_view id) {
  if (!ValidKeyId(id)) {
    Refuse("the key id must be 1 to 32 characters of a-z 0-9 . _ -, the first a letter or digit");
  }
}

std::vector<TMetaSignature> TLineReader::Signatures() {
  std::vector<TMetaSignature> signatures;
  do {
    if (signatures.size() == kMaxSignatures) {
      ++line_;
      Refuse("more than " + std::to_string(kMaxSignatures) + " signatures");
    }
    const std::vector<std::string_view> words = Words("signature", 2);
    KeyId(words[0]);
    for (const TMetaSignature& earlier : signatures) {
      if (earlier.keyId == words[0]) Refuse("a second signature of key \"" + earlier.keyId + "\"");
    }
    signatures.push_back({std::string(words[0]), Base64Value(words[1], "signature")});
  } while (!AtEnd());
  return signatures;
}

void AppendKeys(std::string& body, std::string_view role, const std::vector<TReleaseKey>& keys) {
  for (const TReleaseKey& key : keys) {
    body.append(role).append(" ").append(key.id).append(" ");
    body.append(PublicKeyBase64(key.publicKeyPem)).append("\n");
  }
}

std::vector<TReleaseKey> ReadKeys(TLineReader& lines, std::string_view role,
                                  std::vector<std::string>& seenIds,
                                  std::vector<TP256PublicKey>& seenKeys) {
  std::vector<TReleaseKey> keys;
  while (keys.empty() || lines.NextIs(role)) {
    if (keys.size() == kMaxKeysPerRole) {
      lines.Words(role, 2);
      lines.Refuse("more than " + std::to_string(kMaxKeysPerRole) + " " + std::string(role) +
                   " keys");
    }
    const std::vector<std::string_view> words = lines.Words(role, 2);
    lines.KeyId(words[0]);
    const std::string id(words[0]);
    for (const std::string& seen : seenIds) {
      if (seen == id) lines.Refuse("the key id \"" + id + "\" is given twice");
    }
    lines.Base64Value(words[1], "key");
    std::string pem = PublicKeyPem(words[1]);
    TP256PublicKey point;
    try {
      point = ReadP256PublicKey(pem, "the key of \"" + id + "\"");
    } catch (const EReleaseRefused& e) {
      lines.Refuse(e.Message());
    }
    for (const TP256PublicKey& seen : seenKeys) {
      if (seen.x == point.x && seen.y == point.y) {
        lines.Refuse("the key of \"" + id + "\" is given twice, under another id");
      }
    }
    seenIds.push_back(id);
    seenKeys.push_back(point);
    keys.push_back({id, std::move(pem)});
  }
  return keys;
}

uint32_t Threshold(TLineReader& lines, std::string_view name) {
  const uint64_t value = lines.Decimal(name, 1);
  if (value > kMaxKeysPerRole) {
    lines.Refuse("the " + std::string(name) + " is above " + std::to_string(kMaxKeysPerRole));
  }
  return static_cast<uint32_t>(value);
}

}  // namespace lumen::meta
