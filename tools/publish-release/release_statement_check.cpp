// The statement check: a statement is held against the very bytes the updater would download and
// install, field by field, so that a publisher learns every way it disagrees with them.
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "release/crypto.h"
#include "tools/common/archive_in_memory.h"
#include "tools/publish-release/release.h"
#include "tools/publish-release/release_pair.h"

namespace lumen::tools {

namespace {

std::string StatementName() {
  return kReleaseStatementName;
}

// The statement's text; none when no file is there. Anything larger than a statement may be is
// refused without reading it.
std::optional<std::string> ReadStatementText(const std::string& path) {
  struct stat st {};
  // Only a file that is not there gives no statement; any other failure of stat falls through to
  // the open below, whose exception becomes a refusal.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  TMemoryStream file;
  try {
    TFileStream stream(path, TFileMode::fmOpenReadExclusive);
    const int64_t size = stream.Size();
    // The size is checked before anything is copied, so an oversized file is refused without
    // reading it.
    if (size > static_cast<int64_t>(kMaxStatementBytes)) {
      throw EReleaseRefused(StatementName() + " is " + std::to_string(size) +
                            " bytes long; a statement has at most " +
                            std::to_string(kMaxStatementBytes));
    }
    file.CopyFrom(stream, size);
  } catch (const EReleaseRefused&) {
    // Rethrown as it is, so the size message is not wrapped a second time by the general handler
    // below.
    throw;
  } catch (const std::exception& e) {
    throw EReleaseRefused(StatementName() + ": " + FailureText(e));
  }
  return std::string(reinterpret_cast<const char*>(file.Memory()),
                     static_cast<size_t>(file.Size()));
}

std::string ReadWhole(const std::string& path) {
  TMemoryStream file;
  try {
    file.LoadFromFile(path);
  } catch (const std::exception& e) {
    throw EReleaseRefused(std::string(kReleaseArchiveName) + ": " + FailureText(e));
  }
  return std::string(reinterpret_cast<const char*>(file.Memory()),
                     static_cast<size_t>(file.Size()));
}

}  // namespace

TReleaseFiles ReleaseFilesIn(const std::string& folder) {
  // Archive, digest and statement, in the order TReleaseFiles holds them, each at a fixed name in
  // the folder.
  return {folder + "/" + kReleaseArchiveName, folder + "/" + kReleaseDigestName,
          folder + "/" + kReleaseStatementName};
}

TCheckedRelease CheckRelease(const TReleaseFiles& files, const std::optional<TReleaseKey>& key) {
  TMemoryStream entry;
  TCheckedRelease checked;
  // The archive and digest pair is checked first, and its faults raise at once. `entry` receives
  // the entry bytes that are later compared with the statement's entry size and hashes.
  checked.md5 = CheckReleasePair(files.archive, files.digest, entry, kReleaseArchiveName);
  const std::optional<std::string> text =
      files.statement.empty() ? std::nullopt : ReadStatementText(files.statement);
  if (!text) {
    // Without a key, a release with no statement passes and `checked.statement` stays empty. With
    // a key, a missing statement is a refusal.
    if (key) {
      throw EReleaseRefused(StatementName() + " is missing; updaters built with key \"" + key->id +
                            "\" would refuse this release");
    }
    return checked;
  }
  TSignedStatement statement;
  try {
    statement = ParseStatement(*text);
  } catch (const std::exception& e) {
    throw EReleaseRefused(StatementName() + ": " + e.what());
  }
  const TReleaseStatement& fields = statement.fields;
  // Faults are collected rather than thrown, so every field that disagrees, together with any key
  // or signature fault below, is reported in one refusal.
  std::vector<std::string> faults =
      DescriptionFaults({fields.archiveSize, fields.archiveSha256, fields.entrySize,
                         fields.entrySha256, fields.entryMd5},
                        ReadWhole(files.archive),
                        std::string_view(reinterpret_cast<const char*>(entry.Memory()),
                                         static_cast<size_t>(entry.Size())),
                        checked.md5, kReleaseArchiveName);
  if (key) {
    // The key id is compared before the signature; when the ids differ, the signature is not tried
    // and only the id fault is added.
    if (statement.fields.keyId != key->id) {
      faults.push_back("unknown key id \"" + statement.fields.keyId + "\" (expected \"" + key->id +
                       "\")");
    } else if (!VerifyP256Signature(key->publicKeyPem, statement.body, statement.signature)) {
      faults.push_back("bad signature: it was not made by key \"" + key->id +
                       "\" over these fields");
    }
  }
  if (!faults.empty()) {
    throw EReleaseRefused(StatementName() + " does not match the release: " + JoinFaults(faults) +
                          "; updaters with a release key would refuse it");
  }
  checked.statement = statement.fields;
  // Reaching this line with a key means both the id and the signature held.
  checked.signatureVerified = key.has_value();
  return checked;
}

}  // namespace lumen::tools
