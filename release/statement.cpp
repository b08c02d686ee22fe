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

// Splits the text into its nine lines (without their LFs), refusing any other shape: a missing or
// extra line, a last line without LF, and any byte but printable ASCII and LF.
std::array<std::string_view, kLineCount> SplitLines(std::string_view text) {
  if (text.size() > kMaxStatementBytes) {
    throw EReleaseRefused("the release statement is " + std::to_string(text.size()) +
                          " bytes long; at most " + std::to_string(kMaxStatementBytes) +
                          " are allowed");
  }
  std::array<std::string_view, kLineCount> lines;
  size_t start = 0;
  for (size_t index = 0; index < kLineCount; ++index) {
    const size_t number = index + 1;
    if (start == text.size()) {
      Refuse(number, "missing (the statement has " + std::to_string(index) + " lines, not 9)");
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
    lines[index] = line;
    start = end + 1;
  }
  if (start != text.size()) {
    Refuse(kLineCount + 1, "nothing may follow the signature line");
  }
  return lines;
}

// The value of a line "<name> <value>", with exactly one space and no space inside the value.
std::string_view FieldValue(std::string_view line, size_t number) {
  const std::string_view name = kFieldNames[number - 1];
  if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ' ') {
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
  const std::array<std::string_view, kLineCount> lines = SplitLines(text);
  const std::string_view version = FieldValue(lines[0], 1);
  if (version != kFormatVersion) {
    Refuse(1, "format version \"" + std::string(version) + "\" is not supported (only 1 is)");
  }
  TSignedStatement signedStatement;
  TReleaseStatement& fields = signedStatement.fields;
  fields.keyId = std::string(FieldValue(lines[1], 2));
  if (!ValidKeyId(fields.keyId)) {
    Refuse(2,
           "the key id must be 1 to 32 characters of a-z 0-9 . _ -, the first a letter or digit");
  }
  fields.serial = PositiveDecimal(FieldValue(lines[2], 3), 3);
  fields.archiveSize = PositiveDecimal(FieldValue(lines[3], 4), 4);
  fields.archiveSha256 = HexDigest(FieldValue(lines[4], 5), 5);
  fields.entrySize = PositiveDecimal(FieldValue(lines[5], 6), 6);
  fields.entrySha256 = HexDigest(FieldValue(lines[6], 7), 7);
  const std::string_view md5 = FieldValue(lines[7], 8);
  std::array<uint8_t, 16> md5Bytes{};
  if (!ParseLowerHex(md5, md5Bytes)) {
    Refuse(8, "the statement's entry-md5 is not 32 lower-case hex digits");
  }
  fields.entryMd5 = std::string(md5);
  std::optional<std::vector<uint8_t>> signature = ParseBase64(FieldValue(lines[8], 9));
  if (!signature) {
    Refuse(9, "the signature is not canonical padded base64");
  }
  signedStatement.signature = std::move(*signature);
  // Line 9 starts right after the body, so the body is everything before it.
  signedStatement.body =
      std::string(text.substr(0, static_cast<size_t>(lines[8].data() - text.data())));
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
