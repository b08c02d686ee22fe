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
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  TMemoryStream file;
  try {
    TFileStream stream(path, TFileMode::fmOpenReadExclusive);
    const int64_t size = stream.Size();
    if (size > static_cast<int64_t>(kMaxStatementBytes)) {
      throw EReleaseRefused(StatementName() + " is " + std::to_string(size) +
                            " bytes long; a statement has at most " +
                            std::to_string(kMaxStatementBytes));
    }
    file.CopyFrom(stream, size);
  } catch (const EReleaseRefused&) {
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

// Every way the statement's fields disagree with the files.
std::vector<std::string> ContentFaults(const TReleaseStatement& statement, std::string_view archive,
                                       std::string_view entry, const std::string& md5) {
  std::vector<std::string> faults;
  if (statement.archiveSize != archive.size()) {
    faults.push_back("archive-size " + std::to_string(statement.archiveSize) + " is wrong: " +
                     kReleaseArchiveName + " has " + std::to_string(archive.size()) + " bytes");
  }
  if (const TSha256Digest actual = Sha256(archive); statement.archiveSha256 != actual) {
    faults.push_back("archive-sha256 is wrong: " + std::string(kReleaseArchiveName) +
                     " has SHA-256 " + Sha256Hex(actual));
  }
  if (statement.entrySize != entry.size()) {
    faults.push_back("entry-size " + std::to_string(statement.entrySize) + " is wrong: " +
                     kReleaseEntryName + " has " + std::to_string(entry.size()) + " bytes");
  }
  if (const TSha256Digest actual = Sha256(entry); statement.entrySha256 != actual) {
    faults.push_back("entry-sha256 is wrong: " + std::string(kReleaseEntryName) + " has SHA-256 " +
                     Sha256Hex(actual));
  }
  if (statement.entryMd5 != md5) {
    faults.push_back("entry-md5 " + statement.entryMd5 + " differs from " + kReleaseDigestName +
                     " (" + md5 + ")");
  }
  return faults;
}

}  // namespace

TReleaseFiles ReleaseFilesIn(const std::string& folder) {
  return {folder + "/" + kReleaseArchiveName, folder + "/" + kReleaseDigestName,
          folder + "/" + kReleaseStatementName};
}

TCheckedRelease CheckRelease(const TReleaseFiles& files, const std::optional<TReleaseKey>& key) {
  TMemoryStream entry;
  TCheckedRelease checked;
  checked.md5 = CheckReleasePair(files.archive, files.digest, entry);
  const std::optional<std::string> text =
      files.statement.empty() ? std::nullopt : ReadStatementText(files.statement);
  if (!text) {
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
  std::vector<std::string> faults =
      ContentFaults(statement.fields, ReadWhole(files.archive),
                    std::string_view(reinterpret_cast<const char*>(entry.Memory()),
                                     static_cast<size_t>(entry.Size())),
                    checked.md5);
  if (key) {
    if (statement.fields.keyId != key->id) {
      faults.push_back("unknown key id \"" + statement.fields.keyId + "\" (expected \"" + key->id +
                       "\")");
    } else if (!VerifyP256Signature(key->publicKeyPem, statement.body, statement.signature)) {
      faults.push_back("bad signature: it was not made by key \"" + key->id +
                       "\" over these fields");
    }
  }
  if (!faults.empty()) {
    std::string message = StatementName() + " does not match the release: ";
    for (size_t i = 0; i < faults.size(); ++i) message += (i ? "; " : "") + faults[i];
    throw EReleaseRefused(message + "; updaters with a release key would refuse it");
  }
  checked.statement = statement.fields;
  checked.signatureVerified = key.has_value();
  return checked;
}

}  // namespace lumen::tools
