// Publishing an unsigned release: both files are written under temporary names beside their final
// names, checked, and only then renamed into place, so an interrupted or refused run leaves the
// pair that was there before.
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish-release/folder_files.h"
#include "tools/publish-release/release.h"
#include "tools/publish-release/release_archive.h"
#include "tools/publish-release/signed_folder.h"

namespace lumen::tools {

TPublished PublishUnsignedRelease(const std::string& executablePath, const std::string& folder) {
  RequireFolder(folder, "output folder");
  const TFolderLock lock(folder);
  const TBuiltRelease built = BuildRelease(executablePath);
  TPublished published;
  published.md5 = built.md5;

  TPendingFile newArchive(folder, kReleaseArchiveName);
  TPendingFile newDigest(folder, kReleaseDigestName);
  newArchive.Write(built.archive);
  newDigest.Write(built.md5);

  // What the updater will see, read back from the written files with its own reader.
  const std::string checked = CheckRelease({newArchive.Path(), newDigest.Path(), {}}, {}).md5;
  if (checked != published.md5) {
    throw EReleaseRefused("the written archive holds a different file (MD5 " + checked + ") than " +
                          executablePath + " (MD5 " + published.md5 + ")");
  }

  // The archive goes first and update.md5 last: the updater only downloads after update.md5
  // changed, and by then the archive is in place and no signed file describes another one.
  TPreviousFile previousArchive(folder, kReleaseArchiveName);
  TPreviousFile previousStatement(folder, kReleaseStatementName);
  TPreviousFile previousMeta(folder, kReleaseMetaName);
  if (const int error = newArchive.Commit()) {
    throw EReleaseRefused(SystemReason("cannot rename into " + newArchive.FinalPath(), error));
  }
  auto undo = [&](const std::string& reason) {
    bool back = previousArchive.Restore();
    if (previousStatement.Existed()) back = previousStatement.Restore() && back;
    if (previousMeta.Existed()) back = previousMeta.Restore() && back;
    if (!back) {
      throw EReleaseRefused(reason + "; the previous files could not all be put back, so " +
                            newArchive.FinalPath() + " may no longer match " +
                            newDigest.FinalPath() + ": fix this before users check for updates");
    }
    throw EReleaseRefused(reason + "; the previous files are unchanged");
  };
  // Signed files no longer describe the new archive; updaters that verify would refuse the
  // release either way, and the others never read them.
  for (const std::string name : {kReleaseStatementName, kReleaseMetaName}) {
    const std::string path = folder + "/" + name;
    if (::unlink(path.c_str()) == 0) {
      published.removed.push_back(path);
    } else if (errno != ENOENT) {
      undo(SystemReason("cannot remove the stale " + name, errno));
    }
  }
  if (const int error = newDigest.Commit()) {
    undo(SystemReason("cannot rename into " + newDigest.FinalPath(), error));
  }
  SyncFolder(folder);
  return published;
}

}  // namespace lumen::tools
