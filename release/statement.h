// The signed release statement `Lumen_Courier.zip.sig`: its fields, how it is written, and the
// strict reading and verification the updater and the publisher apply to it.
//
// The file is exactly nine LF-ended ASCII lines, in this order, one space after each name:
//   lumen-courier-release 1
//   key <key-id>                 1-32 of a-z 0-9 . _ -, the first a letter or digit
//   serial <decimal>             >= 1
//   archive-size <decimal>       >= 1
//   archive-sha256 <64 lower-case hex>
//   entry-size <decimal>         >= 1
//   entry-sha256 <64 lower-case hex>
//   entry-md5 <32 lower-case hex>
//   signature <base64>           canonical padded base64 of a DER ECDSA-Sig-Value
// Decimals have no sign and no leading zero and are at most 2^63-1. The whole file is at most
// kMaxStatementBytes. The signature is ECDSA P-256 over SHA-256 of lines 1 to 8 (the body),
// exactly as stored, LFs included.
//
// Every refusal raises EReleaseRefused. A text that breaks the format is refused at its first
// wrong line, and the message names it: "malformed line 5 of the release statement: the
// statement's archive-sha256 is not 64 lower-case hex digits"; a missing line is named by the
// number it should have had, anything after the signature line as line 10.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release/crypto.h"

namespace lumen {

struct TReleaseStatement {
  std::string keyId;
  uint64_t serial = 0;
  uint64_t archiveSize = 0;
  TSha256Digest archiveSha256{};
  uint64_t entrySize = 0;
  TSha256Digest entrySha256{};
  std::string entryMd5;  // 32 lower-case hex digits, as update.md5 holds them
};

inline constexpr size_t kMaxStatementBytes = 4096;

// Lines 1 to 8, each ended by LF: the signed message. The fields are written as they are; a
// caller that gives fields outside the format gets a body that ParseStatement refuses.
std::string StatementBody(const TReleaseStatement& statement);

// The whole file: the body and the signature line.
std::string StatementText(const TReleaseStatement& statement,
                          std::span<const uint8_t> derSignature);

struct TSignedStatement {
  TReleaseStatement fields;
  std::string body;                // lines 1 to 8 as they stand in the text
  std::vector<uint8_t> signature;  // the decoded DER bytes (their DER form is not judged here)
};

// Reads a statement by every rule above; the signature is decoded but not verified.
TSignedStatement ParseStatement(std::string_view text);

struct TReleaseKey {
  std::string id;
  std::string publicKeyPem;
};

// Parses `text`, picks the first key whose id the statement names (none: refused, the message
// saying "unknown key id"), and verifies the
// signature over the body with it. Returns the fields only when all of this holds. A key in the
// list that is not a usable P-256 public key is refused when the statement names it.
TReleaseStatement VerifyStatement(std::string_view text, const std::vector<TReleaseKey>& keys);

}  // namespace lumen
