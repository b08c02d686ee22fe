// Writing, strict reading and verification of release statements; see statement.h.
#include "release/statement.h"

#include <array>

#include "release/text_fields.h"

namespace lumen {
namespace {

constexpr std::string_view kFormatName = "lumen-courier-release";
constexpr std::string_view kFormatVersion = "1";
constexpr size_t kLineCount = 9;
constexpr size_t kMaxKeyIdLength = 32;

// Field names of lines 1 to 9 (line 1's "name" is the format's name, its value the version).
constexpr std::array<std::string_view, kLineCount> kFieldNames = {
    kFormatName,  "key",          "serial",    "archive-size", "archive-sha256",
    "entry-size", "entry-sha256", "entry-md5", "signature"};

[[noreturn]] void Refuse(size_t line, const std::string& what) {
  throw EReleaseRefused("malformed line " + std::to_string(line) +
                        " of the release statement: " + what);
}

bool ValidKeyId(std::string_view id) {
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (id.empty() || id.size() > kMaxKeyIdLength || !lowerOrDigit(id[0])) {
    return false;
  }
  for (char c : id) {
    if (!lowerOrDigit(c) && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

// The next line from `start` (without its LF), moving `start` past it. Only printable ASCII may
// stand in a line, and every line ends with one LF.
std::string_view NextLine(std::string_view text, size_t& start, size_t number) {
  if (start == text.size()) {
    Refuse(number, "missing (the statement has " + std::to_string(number - 1) + " lines, not 9)");
  }
  const size_t end = text.find('\n', start);
  const std::string_view line =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  for (char c : line) {
    if (c == '\r') {
      Refuse(number, "it holds a carriage return (CR); lines end with LF alone");
    }
    if (c < 0x20 || c > 0x7E) {
      Refuse(number, "it holds a byte that is not printable ASCII");
    }
  }
  if (end == std::string_view::npos) {
    Refuse(number, "it does not end with a line break (LF)");
  }
  start = end + 1;
  return line;
}

// The value of a line "<name> <value>", with exactly one space and no space inside the value.
std::string_view FieldValue(std::string_view line, size_t number) {
  const std::string_view name = kFieldNames[number - 1];
  if (line == name) {
    Refuse(number, "the statement's " + std::string(name) + " has no value");
  }
  if (!line.starts_with(name) || line[name.size()] != ' ') {
    const size_t space = line.find(' ');
    Refuse(number, "expected the field \"" + std::string(name) + "\", found \"" +
                       std::string(line.substr(0, space)) + "\"");
  }
  const std::string_view value = line.substr(name.size() + 1);
  if (value.empty() || value.find(' ') != std::string_view::npos) {
    Refuse(number, "the statement's " + std::string(name) +
                       " must follow its name after exactly one space, without spaces of its own");
  }
  return value;
}

uint64_t PositiveDecimal(std::string_view value, size_t number) {
  const std::optional<uint64_t> parsed = ParseDecimal(value);
  if (!parsed || *parsed == 0) {
    Refuse(number, "the statement's " + std::string(kFieldNames[number - 1]) +
                       " is not a whole number from 1 to 9223372036854775807 without leading "
                       "zeros");
  }
  return *parsed;
}

TSha256Digest HexDigest(std::string_view value, size_t number) {
  TSha256Digest digest{};
  if (!ParseLowerHex(value, digest)) {
    Refuse(number, "the statement's " + std::string(kFieldNames[number - 1]) +
                       " is not 64 lower-case hex digits");
  }
  return digest;
}

}  // namespace

std::string StatementBody(const TReleaseStatement& statement) {
  std::string body;
  body.append(kFormatName).append(" ").append(kFormatVersion).append("\n");
  body.append("key ").append(statement.keyId).append("\n");
  body.append("serial ").append(std::to_string(statement.serial)).append("\n");
  body.append("archive-size ").append(std::to_string(statement.archiveSize)).append("\n");
  body.append("archive-sha256 ").append(Sha256Hex(statement.archiveSha256)).append("\n");
  body.append("entry-size ").append(std::to_string(statement.entrySize)).append("\n");
  body.append("entry-sha256 ").append(Sha256Hex(statement.entrySha256)).append("\n");
  body.append("entry-md5 ").append(statement.entryMd5).append("\n");
  return body;
}

std::string StatementText(const TReleaseStatement& statement,
                          std::span<const uint8_t> derSignature) {
  return StatementBody(statement) + "signature " + Base64(derSignature) + "\n";
}

TSignedStatement ParseStatement(std::string_view text) {
  if (text.size() > kMaxStatementBytes) {
    throw EReleaseRefused("the release statement is " + std::to_string(text.size()) +
                          " bytes long; at most " + std::to_string(kMaxStatementBytes) +
                          " are allowed");
  }
  // Lines are read and judged in order, so that a refusal names the first line that is wrong.
  size_t start = 0;
  auto value = [&](size_t number) { return FieldValue(NextLine(text, start, number), number); };
  const std::string_view version = value(1);
  if (version != kFormatVersion) {
    Refuse(1, "format version \"" + std::string(version) + "\" is not supported (only 1 is)");
  }
  TSignedStatement signedStatement;
  TReleaseStatement& fields = signedStatement.fields;
  fields.keyId = std::string(value(2));
  if (!ValidKeyId(fields.keyId)) {
    Refuse(2,
           "the key id must be 1 to 32 characters of a-z 0-9 . _ -, the first a letter or digit");
  }
  fields.serial = PositiveDecimal(value(3), 3);
  fields.archiveSize = PositiveDecimal(value(4), 4);
  fields.archiveSha256 = HexDigest(value(5), 5);
  fields.entrySize = PositiveDecimal(value(6), 6);
  fields.entrySha256 = HexDigest(value(7), 7);
  const std::string_view md5 = value(8);
  std::array<uint8_t, 16> md5Bytes{};
  if (!ParseLowerHex(md5, md5Bytes)) {
    Refuse(8, "the statement's entry-md5 is not 32 lower-case hex digits");
  }
  fields.entryMd5 = std::string(md5);
  signedStatement.body = std::string(text.substr(0, start));
  std::optional<std::vector<uint8_t>> signature = ParseBase64(value(9));
  if (!signature) {
    Refuse(9, "the signature is not canonical padded base64");
  }
  if (start != text.size()) {
    Refuse(kLineCount + 1, "nothing may follow the signature line");
  }
  signedStatement.signature = std::move(*signature);
  return signedStatement;
}

TReleaseStatement VerifyStatement(std::string_view text, const std::vector<TReleaseKey>& keys) {
  TSignedStatement statement = ParseStatement(text);
  for (const TReleaseKey& key : keys) {
    if (key.id != statement.fields.keyId) {
      continue;
    }
    if (!VerifyP256Signature(key.publicKeyPem, statement.body, statement.signature)) {
      throw EReleaseRefused("the release statement's signature is not valid for key \"" + key.id +
                            "\"");
    }
    return std::move(statement.fields);
  }
  throw EReleaseRefused("the release statement is signed with key \"" + statement.fields.keyId +
                        "\", which is not one of the release keys known here (unknown key id)");
}

}  // namespace lumen
