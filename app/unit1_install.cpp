// The update command: download the release archive with live progress, take the companion
// program's executable out of it into a file beside the installed one, have the companion
// program closed, put the new file in place, start it and leave.
//
// Everything that can go wrong with what the server sent is found out before the user is asked
// to close the running program: a broken or hostile download must cost them nothing.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/unit1.h"
#include "archive/dir_item.h"
#include "archive/dir_manager.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "release/crypto.h"
#include "release/trust_state.h"

namespace lumen {
namespace {

// The companion program's main window; its title differs from the file name in one letter.
constexpr const char* kCompanionTitle = "Lumen_courier";

// Box D: the companion program is running and has to close for its file to be replaced.
constexpr uint32_t kCompanionBoxFlags = kMbYesNo | kMbIconWarning;

// The systems whose archivers keep a Unix st_mode in the high 16 bits of the external attributes
// (the "version made by" host numbers of the ZIP application note).
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostDarwin = 19;
constexpr uint32_t kUnixFileType = 0170000;
constexpr uint32_t kUnixRegularFile = 0100000;
// The MS-DOS attribute bit of a folder, in the low byte of the external attributes.
constexpr uint32_t kDosDirectory = 0x10;

// Closes the archive however the installation leaves the block, so that neither the directory
// nor a reference to the caller's stream outlives one installation attempt.
class TArchiveSession {
 public:
  explicit TArchiveSession(TZABaseArchiver& archiver) : archiver_(archiver) {}
  ~TArchiveSession() { archiver_.CloseCurrent(); }
  TArchiveSession(const TArchiveSession&) = delete;
  TArchiveSession& operator=(const TArchiveSession&) = delete;

 private:
  TZABaseArchiver& archiver_;
};

// A link's data is the path it points to, and a folder has none: installed, either would replace
// the program with a few bytes that cannot run. An entry whose host keeps no Unix mode, or whose
// mode names no type, is taken for the plain file that it says nothing against.
bool IsPlainFile(const TDirItem& entry) {
  if (!entry.Name.empty() && (entry.Name.back() == u'/' || entry.Name.back() == u'\\')) {
    return false;
  }
  if ((entry.ExternalAttributes & kDosDirectory) != 0) return false;
  const auto host = static_cast<uint8_t>(entry.VersionMadeBy >> 8);
  if (host == kHostUnix || host == kHostDarwin) {
    const uint32_t type = (entry.ExternalAttributes >> 16) & kUnixFileType;
    if (type != 0 && type != kUnixRegularFile) return false;
  }
  return true;
}

// The size the archive declares for the entry the extraction will take, once the entry has been
// found fit to be a program. For a plain name (no mask characters, no '\'), as the entry name
// is, the extraction's lookup is the directory's case-blind one used here.
uint64_t InstallableSize(TZABaseArchiver& archiver, const std::u16string& name) {
  TZADirManager* directory = archiver.DirManager();
  int32_t index = -1;
  if (directory == nullptr || !directory->Directory().FindName(name, index)) {
    throw Exception("The update holds no program");
  }
  const TDirItem& entry = directory->Directory().ItemAt(index);
  if (!IsPlainFile(entry)) throw Exception("The update's program is a link or a folder");
  return entry.UncompressedSizeValue();
}

// The SHA-256 of what `stream` holds from its start.
TSha256Digest StreamSha256(TStream& stream) {
  stream.SetPosition(0);
  TSha256 hash;
  std::vector<char> buffer(64 * 1024);
  while (const int64_t got = stream.Read(buffer.data(), static_cast<int64_t>(buffer.size()))) {
    hash.Update(buffer.data(), static_cast<size_t>(got));
  }
  return hash.Final();
}

// The staged file is read back rather than hashed while the archiver writes it: the hash then
// covers the bytes the rename will put in place, as the file holds them, not the bytes handed to
// the writer (a short or lost write shows); the file was just written, so the read comes from the
// cache.
void CheckSigned(TStream& staged, uint64_t size, const TSha256Digest& sha256,
                 const std::string& what) {
  if (static_cast<uint64_t>(staged.Size()) != size) {
    throw EReleaseRefused(what + " is not of the size the release metadata signs");
  }
  if (StreamSha256(staged) != sha256) {
    throw EReleaseRefused(what + " is not the one the release metadata signs");
  }
}

void CheckSignedEntry(const TReleaseMeta& release, TStream& staged) {
  CheckSigned(staged, release.entrySize, release.entrySha256, "the program");
}

void CheckSignedUpdater(const TUpdaterBuild& build, TStream& staged) {
  CheckSigned(staged, build.size, build.sha256, "the updater");
}

// The SHA-256 of the file at `path`; none when it cannot be read.
std::optional<TSha256Digest> FileSha256(const std::string& path) {
  try {
    TFileStream file(path, TFileMode::fmOpenReadShared);
    return StreamSha256(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Takes the entry `name` out of the open archive into a new staged file for `path`, which must
// then hold exactly what the archive declares for it, more than nothing.
std::unique_ptr<TStagedFile> Stage(TZipArchiver& archiver, const std::string& name,
                                   const std::string& path) {
  const std::u16string entryName = AnsiToWide(name);
  const uint64_t declared = InstallableSize(archiver, entryName);
  RemoveStaleStagedFiles(path);
  auto staged = std::make_unique<TStagedFile>(path);
  archiver.ExtractEntryTo(entryName, staged->Stream());
  // The archiver raises an error when an entry decodes to any other size than it declares, but
  // ends without one when the user cancels its password prompt; a size that differs is how a
  // cancelled extraction (nothing written) shows. An empty program is no program either.
  const int64_t written = staged->Size();
  if (written == 0 || static_cast<uint64_t>(written) != declared) {
    throw Exception("The update was not extracted");
  }
  return staged;
}

}  // namespace

void TForm1::Button2Click(TComponent* /*Sender*/) {
  RunCommand([this] {
    const std::optional<TVerifiedUpdate> release = FetchRelease();
    if (closeRequested_) return;
    DownloadAndInstall(release);
  });
}

void TForm1::InstallUnattended(const TUpdateCheck& check, bool closeProgram) {
  struct TUnattendedScope {
    TForm1& form;
    ~TUnattendedScope() { form.unattended_ = form.closeProgram_ = false; }
  } scope{*this};
  unattended_ = true;
  closeProgram_ = closeProgram;
  DownloadAndInstall(check.release);
}

void TForm1::DownloadAndInstall(const std::optional<TVerifiedUpdate>& release) {
  TMemoryStream download;
  if (!release) {
    LogStep("download: " + ArchiveUrl());
    HttpClient1.MaxBodyBytes = maxArchiveBytes_;
    HttpClient1.Get(ArchiveUrl(), download);
    LogStep("download: " + std::to_string(download.Size()) + " bytes, not verified");
  } else {
    LogStep("download: " + SignedArchiveUrl(release->release));
    DownloadSigned(release->release, download);
    LogStep("download: " + std::to_string(download.Size()) +
            " bytes, the size and SHA-256 the release signs");
  }
  // A close asked for while the last bytes arrived wins over the installation: the user wants
  // the updater gone, not the companion program replaced behind their back.
  if (closeRequested_) throw EHttpAborted();
  InstallFromArchive(download, release ? &*release : nullptr);
}

// The archive is hashed as it arrives and never read beyond its signed size, so the reader only
// ever sees bytes the publisher signed, and a server cannot make the window hold more.
void TForm1::DownloadSigned(const TReleaseMeta& release, TMemoryStream& download) {
  if (release.archiveSize > static_cast<uint64_t>(maxArchiveBytes_)) {
    throw EReleaseRefused("the signed archive is larger than this updater downloads");
  }
  HttpClient1.MaxBodyBytes = static_cast<int64_t>(release.archiveSize);
  TSha256 hash;
  HttpClient1.Get(SignedArchiveUrl(release), [&](const char* bytes, size_t size) {
    download.WriteBuffer(bytes, static_cast<int64_t>(size));
    hash.Update(bytes, size);
  });
  if (closeRequested_) throw EHttpAborted();
  if (static_cast<uint64_t>(download.Size()) != release.archiveSize ||
      hash.Final() != release.archiveSha256) {
    throw EReleaseRefused("the archive is not the one the release metadata signs");
  }
  download.SetPosition(0);
}

const TUpdaterBuild* TForm1::NewUpdaterBuild(const TReleaseMeta& release) const {
  for (const TUpdaterBuild& build : release.updaters) {
    if (build.platform != updaterPlatform_) continue;
    return FileSha256(ownExePath_) == build.sha256 ? nullptr : &build;
  }
  return nullptr;
}

void TForm1::InstallFromArchive(TMemoryStream& download, const TVerifiedUpdate* release) {
  const TUpdaterBuild* updaterBuild = release ? NewUpdaterBuild(release->release) : nullptr;
  // Only a new updater makes a current program worth keeping as it is: the update then neither
  // closes nor restarts it. Otherwise the program is installed as it always was.
  const bool replaceProgram =
      updaterBuild == nullptr || FileSha256(TargetExePath()) != release->release.entrySha256;
  // The new files go to disk, not to memory: an entry may declare and hold gigabytes, and the
  // file system is where they have to end up anyway.
  std::unique_ptr<TStagedFile> staged;
  std::unique_ptr<TStagedFile> stagedUpdater;
  {
    TArchiveSession session(ZipArchiver1);
    ZipArchiver1.OpenFromStream(download, false);
    if (replaceProgram) {
      staged = Stage(ZipArchiver1, ArchiveEntryName(), TargetExePath());
      if (release != nullptr) CheckSignedEntry(release->release, staged->Stream());
    }
    if (updaterBuild != nullptr) {
      stagedUpdater = Stage(ZipArchiver1, UpdaterEntryName(updaterBuild->platform), ownExePath_);
      CheckSignedUpdater(*updaterBuild, stagedUpdater->Stream());
    }
  }

  LogStep("install: staged and checked beside the installed files");
  bool closedCompanion = false;
  if (const std::optional<TWindowHandle> companion =
          replaceProgram ? FindTopLevelWindow(kCompanionTitle) : std::nullopt) {
    if (unattended_) {
      // Nobody is there to answer: only the administrator's --close-program stands for Yes.
      if (!closeProgram_) throw ECompanionRunning();
      LogStep("install: asking the running program to close");
      SendCloseAndWait(*companion, settings_.companionCloseTimeout);
    } else {
      const std::string text = Utf8ToAnsi("Приложение Люмена запущено, его нужно закрыть.") + "\n" +
                               Utf8ToAnsi("Закрыть?");
      if (window_->MessageBox(text, Utf8ToAnsi("Внимание"), kCompanionBoxFlags) == kIdYes) {
        SendCloseAndWait(*companion, settings_.companionCloseTimeout);
      }
    }
    // Where a running program's file cannot be written, the update fails at this point; failing
    // here as well keeps the outcome the same on every system, and no second copy starts on top
    // of the one the user kept open. The staged files go with `staged` and `stagedUpdater`.
    if (FindTopLevelWindow(kCompanionTitle)) {
      if (unattended_) throw ECompanionRunning();
      throw Exception("The companion program still runs");
    }
    closedCompanion = true;
  }

  // One rename: until it, the installed program is whole; after it, the new one is. The trusted
  // state goes first, so that no program is ever in place whose release the floor does not cover
  // (a floor ahead of the program only refuses what is older than the program's own release). The
  // staged file is checked again once the question is answered, so that a file changed while the
  // user was asked moves no state, and once more through the handle held since it was written,
  // right before the rename: whatever changed it meanwhile is never installed.
  if (release == nullptr) {
    staged->Commit();
  } else {
    if (staged) CheckSignedEntry(release->release, staged->Stream());
    if (stagedUpdater) CheckSignedUpdater(*updaterBuild, stagedUpdater->Stream());
    WriteTrustState(TargetExePath(), release->state);
    if (staged) {
      staged->Commit([&](TStream& file) { CheckSignedEntry(release->release, file); });
    }
  }

  // The updater goes after the program, whose update stands whatever happens here: a run that
  // cannot replace itself (a folder that refuses, a build that cannot be started) keeps working
  // as it is and tries again with the next update.
  bool updaterReplaced = false;
  if (stagedUpdater) {
    try {
      CommitOverRunningProgram(*stagedUpdater, ownExePath_,
                               [&](TStream& file) { CheckSignedUpdater(*updaterBuild, file); });
      updaterReplaced = true;
    } catch (const std::exception&) {
      if (!replaceProgram) throw;
    }
  }

  if (replaceProgram) LogStep("install: " + AnsiToUtf8(TargetExePath()) + " replaced");
  if (updaterReplaced) {
    LogStep("install: the release's build of this updater takes " + AnsiToUtf8(ownExePath_));
  }

  // Without a person, the program is started only where it ran before: an administrator's
  // installation does not open it on a machine where nobody asked for it.
  bool done = updaterReplaced;
  if (replaceProgram && FileExists(TargetExePath()) && (!unattended_ || closedCompanion)) {
    ShellOpen(TargetExePath());
    done = true;
  }
  if (unattended_) return;
  if (updaterReplaced) {
    window_->MessageBox(Utf8ToAnsi("Модуль обновления обновлён."), Utf8ToAnsi("Информация"),
                        kMbOk | kMbIconInformation);
  }
  if (done) window_->Close();
}

}  // namespace lumen
