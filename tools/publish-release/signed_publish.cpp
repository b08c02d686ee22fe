// Publishing a build as the next signed release, with the version-1 statement beside it for
// updaters that know only that one.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "release/release_error.h"
#include "release/statement.h"
#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/release.h"
#include "tools/publish-release/release_archive.h"
#include "tools/publish-release/signed_folder.h"
#include "tools/publish-release/signed_release.h"
#include "tools/publish-release/signed_run.h"

namespace lumen::tools {

namespace {

// The version-1 statement the folder serves, when it verifies with the version-1 key; what does
// not verify is only reported, since it decides nothing.
std::optional<TReleaseStatement> FolderStatement(const TSignedRun& run, const TReleaseKey& key) {
  const std::string path = run.Folder() + "/" + kReleaseStatementName;
  try {
    const std::optional<std::string> text =
        ReadFileIfThere(path, kMaxStatementBytes, kReleaseStatementName);
    if (!text) return std::nullopt;
    // Verification uses the version-1 key alone. Any exception, whether from reading or verifying,
    // is turned into a note and treated as no statement.
    return VerifyStatement(*text, {key});
  } catch (const std::exception& e) {
    run.Note("ignored " + path + ", which does not verify with the version-1 key: " + e.what());
    return std::nullopt;
  }
}

// Older updaters compare the version-1 serial with the one they installed, so it must move on
// with the new series too.
void FollowStatementSerial(TSignedRun& run, const TSignedOptions& options, const TReleaseKey& key) {
  const std::optional<TReleaseStatement> statement = FolderStatement(run, key);
  if (!statement) return;
  // This is read before RefuseFolderAhead and before the publisher takes its serial, so a SkipTo
  // here changes the serial the release is signed with.
  const uint64_t next = run.State().NextSerial();
  if (options.newSeries) {
    // With a new series, the start is lifted past the statement instead of refusing. For example,
    // a statement at serial 9 with next at 1 gives SkipTo(10).
    if (statement->serial >= next) {
      run.State().SkipTo(statement->serial + 1);
      run.Note("the new series starts at serial " + std::to_string(statement->serial + 1) +
               ", above the version-1 statement's serial " + std::to_string(statement->serial));
    }
    return;
  }
  // Without a new series, the state's serial must already be above the statement's. Statement 9
  // with next 9 is refused.
  if (statement->serial >= next) {
    throw EReleaseRefused(run.Folder() + "/" + kReleaseStatementName + " is serial " +
                          std::to_string(statement->serial) + ", not below serial " +
                          std::to_string(next) +
                          " that the publisher state would sign next; "
                          "older updaters that installed it would refuse the new release");
  }
}

// The release files that older updaters read, put back when a later rename fails.
class TUndo {
 public:
  // In PublishSignedRelease this is constructed only after the content archive, key sets and state
  // are committed, and before the first fixed-name file is renamed.
  explicit TUndo(const std::string& folder)
      : archive_(folder, kReleaseArchiveName),
        statement_(folder, kReleaseStatementName),
        meta_(folder, kReleaseMetaName) {}

  bool statementTouched = false;
  bool metaTouched = false;

  [[noreturn]] void Fail(const std::string& reason) {
    // The fixed-name archive is always restored. The statement and metadata are restored only once
    // their flags are set.
    bool back = archive_.Restore();
    // Restore is called before `&& back`, so it still runs after an earlier restore has failed.
    if (statementTouched) back = statement_.Restore() && back;
    if (metaTouched) back = meta_.Restore() && back;
    if (!back) {
      throw EReleaseRefused(reason +
                            "; the previous files could not all be put back: fix the "
                            "folder before users check for updates");
    }
    throw EReleaseRefused(reason + "; the previous files are unchanged");
  }

 private:
  TPreviousFile archive_;
  TPreviousFile statement_;
  TPreviousFile meta_;
};

}  // namespace

TSignedOutcome PublishSignedRelease(const std::string& executablePath,
                                    const TSignedOptions& options) {
  TSignedRun run(options);
  std::optional<TLoadedSigner> v1;
  std::optional<TReleaseKey> v1Key;
  if (options.v1Key) {
    // The version-1 key is loaded, and the statement serial reconciled, before anything else reads
    // the state's next serial.
    v1 = LoadSigner(*options.v1Key);
    v1Key = TReleaseKey{options.v1Key->id, v1->signer->PublicKeyPem()};
    FollowStatementSerial(run, options, *v1Key);
  }
  // A release in the folder that is ahead of this state refuses the run; one that does not verify
  // is only noted.
  run.RefuseFolderAhead(ReadFolderRelease(options.folder, run.State()));
  const uint64_t serial = run.State().NextSerial();

  const TBuiltRelease built = BuildRelease(executablePath, options.updaters);
  TSignedOutcome outcome;
  outcome.md5 = built.md5;
  outcome.archiveName = ReleaseArchiveName(built.archiveSha256);
  TReleaseMeta& fields = outcome.meta;
  fields.archiveSize = built.archive.size();
  fields.archiveSha256 = built.archiveSha256;
  fields.entrySize = built.executable.size();
  fields.entrySha256 = built.entrySha256;
  fields.entryMd5 = built.md5;
  // A new build starts from the share given, never from the one a previous release was left at.
  fields.rolloutPercent = options.rolloutPercent.value_or(kFullRollout);
  for (const TUpdaterBytes& updater : built.updaters) fields.updaters.push_back(updater.build);
  // SignedMeta also fills `fields.keySet`, `fields.serial` and `fields.expires`, so the later
  // checks compare against those values.
  const std::string metaText = run.SignedMeta(fields, serial);
  for (const TUpdaterBytes& updater : built.updaters) {
    // Every updater build must accept the signed text before anything is written.
    run.RefuseUpdaterThatWouldNotVerify(updater.build, updater.bytes, metaText);
  }

  // From here on, files are written under temporary names and are renamed into place only after
  // all the read-back checks pass.
  std::vector<std::unique_ptr<TPendingFile>> keySets = run.PendingKeySets();
  TPendingFile archive(options.folder, outcome.archiveName);
  archive.Write(built.archive);
  const std::unique_ptr<TPendingFile> state = run.PendingState(serial);
  // The same archive bytes are also written under the fixed name that older updaters download.
  TPendingFile fixedArchive(options.folder, kReleaseArchiveName);
  fixedArchive.Write(built.archive);
  std::optional<TPendingFile> statement;
  if (v1) {
    // The version-1 statement uses the same serial, sizes and hashes as the signed metadata.
    TReleaseStatement v1Fields{v1Key->id,          serial,
                               fields.archiveSize, fields.archiveSha256,
                               fields.entrySize,   fields.entrySha256,
                               fields.entryMd5};
    statement.emplace(options.folder, kReleaseStatementName);
    statement->Write(StatementText(v1Fields, v1->signer->Sign(StatementBody(v1Fields))));
  }
  TPendingFile meta(options.folder, kReleaseMetaName);
  meta.Write(metaText);
  TPendingFile digest(options.folder, kReleaseDigestName);
  digest.Write(built.md5);

  // What updaters will see, read back from the written files with their own reader.
  std::vector<std::string> faults;
  // This reads the written files back as updaters read them. A differing MD5 is refused even when
  // no field fault is found.
  const std::string md5 = DescribedFilesFaults(archive.Path(), digest.Path(), fields, faults);
  if (!faults.empty() || md5 != built.md5) {
    throw EReleaseRefused("the written release does not match " + executablePath + ": " +
                          JoinFaults(faults));
  }
  // Without a version-1 key there is no statement path and no key, so CheckRelease checks only the
  // archive and digest pair.
  CheckRelease({fixedArchive.Path(), digest.Path(), statement ? statement->Path() : ""}, v1Key);
  run.CheckWrittenMeta(meta.Path(), fields);

  // Failures in these first commits raise through CommitPending before any fixed-name file
  // changes, so the folder keeps serving the old release.
  CommitPending(archive);
  for (const std::unique_ptr<TPendingFile>& keySet : keySets) CommitPending(*keySet);
  CommitPending(*state);
  TUndo undo(options.folder);
  if (const int error = fixedArchive.Commit()) {
    undo.Fail(SystemReason("cannot rename into " + fixedArchive.FinalPath(), error));
  }
  const std::string statementPath = options.folder + "/" + kReleaseStatementName;
  // The flag is set before the rename or the removal, so a failure in either one restores the
  // previous statement.
  undo.statementTouched = true;
  if (statement) {
    if (const int error = statement->Commit()) {
      undo.Fail(SystemReason("cannot rename into " + statement->FinalPath(), error));
    }
  } else if (::unlink(statementPath.c_str()) == 0) {
    run.Note("removed the stale " + statementPath + " (no --v1-key)");
  } else if (errno != ENOENT) {
    undo.Fail(SystemReason("cannot remove the stale " + statementPath, errno));
  }
  undo.metaTouched = true;
  if (const int error = meta.Commit()) {
    undo.Fail(SystemReason("cannot rename into " + meta.FinalPath(), error));
  }
  // The digest is renamed last. Its failure puts back the archive, statement and metadata.
  if (const int error = digest.Commit()) {
    undo.Fail(SystemReason("cannot rename into " + digest.FinalPath(), error));
  }
  // Finish prunes older archives and leftover files, then syncs both folders.
  run.Finish(outcome.archiveName);
  return outcome;
}

}  // namespace lumen::tools
