// Refreshing a signed release: the one the folder serves, signed again with the next serial and a
// new expiry, so that updaters keep accepting it; only release keys are needed.
#include <memory>
#include <string>
#include <vector>

#include "release/release_error.h"
#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/release.h"
#include "tools/publish-release/signed_folder.h"
#include "tools/publish-release/signed_release.h"
#include "tools/publish-release/signed_run.h"

namespace lumen::tools {

TSignedOutcome RefreshSignedRelease(const TSignedOptions& options) {
  TSignedRun run(options);
  const std::string where = options.folder + "/" + kReleaseMetaName;
  const TFolderRelease release = ReadFolderRelease(options.folder, run.State());
  if (!release.present) {
    // Unlike a publish, a refresh refuses when there is no release or it does not verify, because
    // the refresh re-signs those very fields.
    throw EReleaseRefused(where + " is missing; there is no signed release to refresh");
  }
  if (!release.verified) {
    throw EReleaseRefused("cannot refresh " + where + ": " + release.problem);
  }
  // A verified release that is already at or above the state's next serial, or under a newer key
  // set, is refused here.
  run.RefuseFolderAhead(release);
  const uint64_t serial = run.State().NextSerial();

  TSignedOutcome outcome;
  outcome.meta = release.meta->fields;
  outcome.archiveName = ReleaseArchiveName(outcome.meta.archiveSha256);
  std::vector<std::string> faults;
  // The archive and digest are checked against the served metadata but are not rebuilt or
  // rewritten.
  outcome.md5 =
      DescribedFilesFaults(options.folder + "/" + outcome.archiveName,
                           options.folder + "/" + kReleaseDigestName, outcome.meta, faults);
  if (!faults.empty()) {
    throw EReleaseRefused("cannot refresh " + where +
                          ", which does not describe the files "
                          "served: " +
                          JoinFaults(faults));
  }
  // The rollout share is kept unless a different one is given.
  if (options.rolloutPercent && *options.rolloutPercent != outcome.meta.rolloutPercent) {
    run.Note("the rollout share changes from " + std::to_string(outcome.meta.rolloutPercent) +
             "% to " + std::to_string(*options.rolloutPercent) + "%");
    outcome.meta.rolloutPercent = *options.rolloutPercent;
  }
  // SignedMeta replaces the key set, serial and expiry in `outcome.meta` and signs the result.
  const std::string metaText = run.SignedMeta(outcome.meta, serial);

  std::vector<std::unique_ptr<TPendingFile>> keySets = run.PendingKeySets();
  const std::unique_ptr<TPendingFile> state = run.PendingState(serial);
  TPendingFile meta(options.folder, kReleaseMetaName);
  meta.Write(metaText);
  run.CheckWrittenMeta(meta.Path(), outcome.meta);

  // Only the key sets, the state and the metadata are renamed; the archive and update.md5 are left
  // as they were.
  for (const std::unique_ptr<TPendingFile>& keySet : keySets) CommitPending(*keySet);
  CommitPending(*state);
  CommitPending(meta);
  run.Finish(outcome.archiveName);
  return outcome;
}

}  // namespace lumen::tools
