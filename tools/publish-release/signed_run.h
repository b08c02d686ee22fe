// Internal to publish-release: what publishing and refreshing a signed release share: the locks,
// the publisher's state, the release keys checked against its key set, the signed metadata, and
// the files beside the release that both write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "release/release_meta.h"
#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/key_files.h"
#include "tools/publish-release/publisher_state.h"
#include "tools/publish-release/signed_folder.h"
#include "tools/publish-release/signed_release.h"

namespace lumen::tools {

class TSignedRun {
 public:
  // Locks the folder and the state's folder, loads or starts the state, adopts the key sets given
  // and checks the release keys against the resulting key set; nothing is written yet.
  explicit TSignedRun(const TSignedOptions& options);
  ~TSignedRun();
  TSignedRun(const TSignedRun&) = delete;
  TSignedRun& operator=(const TSignedRun&) = delete;

  const std::string& Folder() const noexcept { return options_.folder; }
  TPublisherState& State() noexcept { return state_; }
  int64_t Now() const noexcept { return now_; }
  void Note(const std::string& text) const;

  // Refuses a folder release that verifies and that the next signature would not outrank: the
  // folder is then ahead of this state (another state, or one restored from an old copy). A
  // release that does not verify is only reported.
  void RefuseFolderAhead(const TFolderRelease& release) const;

  // Completes `fields` with the current key set, `serial` and the expiry, and signs them with
  // every release key given.
  std::string SignedMeta(TReleaseMeta& fields, uint64_t serial) const;
  // Reads the written metadata back and refuses it unless it is `fields`, signed by a threshold
  // of the current key set's release keys.
  void CheckWrittenMeta(const std::string& path, const TReleaseMeta& fields) const;

  // Refuses an updater build that would not install the release `metaText` as this run publishes
  // it: one without root keys (it installs anything, unverified), or one whose root keys, key set
  // and floor do not lead to the release along the key sets the folder will serve. Such a build,
  // once installed, would lock its users out of every later release.
  void RefuseUpdaterThatWouldNotVerify(const TUpdaterBuild& build, const std::string& bytes,
                                       const std::string& metaText) const;

  // Temporary files for the key sets the folder lacks; a key set file there that differs from the
  // one this run publishes is refused.
  std::vector<std::unique_ptr<TPendingFile>> PendingKeySets() const;
  // The state's temporary file, with `serial` as the last one signed, read back before it is used.
  std::unique_ptr<TPendingFile> PendingState(uint64_t serial) const;

  // Removes archives older than the previous two releases and what killed runs left, and makes
  // the renames durable.
  void Finish(const std::string& currentArchiveName) const;

 private:
  // The key sets adopted in this run, and the state's own: what the folder must serve.
  std::vector<TKeySetText> KeySetsToPublish() const;

  const TSignedOptions& options_;
  std::unique_ptr<TFolderLock> folderLock_;
  std::unique_ptr<TFolderLock> stateLock_;
  TPublisherState state_;
  std::vector<TLoadedSigner> signers_;
  int64_t now_ = 0;
};

// Renames a pending file into place; refuses naming the file when it cannot.
void CommitPending(TPendingFile& file);

}  // namespace lumen::tools
