// TForm1: the update window. Its layout, the values it holds for the whole run, the progress
// display of downloads and the update check, written against the toolkit interface only.
//
// Contract:
// - The constructor builds the window through the given toolkit and runs FormCreate; the toolkit
//   must outlive the form. The form owns its HTTP clients and its archiver.
// - Commands (the buttons) catch every failure and report it with the one warning box; nothing
//   else escapes them. While a command runs, both buttons are disabled, and a request to close
//   the window aborts the running transfer and closes the window once the command has unwound,
//   without the warning box.
// - The window processes its messages while either client transfers or waits for a server.
// - The digest is at most 64 bytes and must arrive within the settings' deadline; the archive is
//   at most the settings' maximum. Both clients keep their own defaults for the connection and
//   the transfer rate, which tests may change on HttpClient1 and HttpClient2.
// - With root keys (the settings' trust or, unset, the build's), nothing unverified is installed:
//   both commands fetch the signed release metadata (at most kMaxReleaseMetaBytes, within the
//   digest's deadline) and the key sets from the trusted one to the one it names (each at most
//   kMaxKeySetBytes, all of them within the key-set deadline), and verify them (release/trust.h)
//   before anything else. The check offers the release by the signed MD5. The archive is fetched
//   under its own name, up to the signed size only, and must match the signed size and SHA-256
//   before it is opened; the extracted program must match the signed entry size and SHA-256
//   before the companion is asked to close, and again, through the staged file's own handle,
//   immediately before it is renamed into place. The trusted state is written before that
//   rename. Without root keys, releases are installed as the server sends them, and the window's
//   caption says so.
// - A verified release may carry a build of this updater for its platform. When that build is not
//   the running one, the check offers the update even for a current program, and the update
//   stages and verifies it beside the updater's own file (signed size and SHA-256) before the
//   companion is asked to close; a program that is already the signed one is then left alone.
//   The updater replaces itself after the program, and a failure there never undoes the program's
//   update: the next update tries again. The window says so when it replaced itself (on Windows
//   the new build takes the name as soon as this process has ended). What a killed replacement
//   left beside the updater is removed at the next start.
// - Runs without a person at the window (command_line.h) use CheckForUpdate and
//   InstallUnattended, which ask nothing and raise what the window would report; the installed
//   program is then changed only by a whole, verified installation, as with the window.
// - The settings' log hears the steps of runs with logSteps, and every failure of a command; it
//   is given no secrets (no passwords, no key material), only what was checked and found.
// - FormCreate and the progress handlers catch nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "platform/component.h"
#include "platform/exceptions.h"
#include "platform/http_client.h"
#include "platform/stream.h"
#include "platform/toolkit.h"
#include "release/trust.h"

namespace lumen {

struct TForm1Settings {
  std::string updateServerHost;  // empty: the host fixed at build time
  std::string ownExePath;        // empty: the running program's own path
  // How long to wait for the companion program's window to go after asking it to close.
  std::chrono::milliseconds companionCloseTimeout{std::chrono::seconds(10)};
  // The largest archive the update downloads; 0: the maximum fixed at build time.
  int64_t maxArchiveBytes = 0;
  // How long the update check may wait for the whole digest.
  std::chrono::milliseconds digestDeadline{std::chrono::seconds(30)};
  // The root keys releases must be verified with, and the floor without a stored state; unset:
  // the build's. Without roots, releases are installed unverified, as in a build without keys.
  std::optional<TTrustAnchor> trust{};
  // The clock expiry is judged by, in seconds since the epoch; empty: the system's.
  std::function<int64_t()> utcNow{};
  // How long the walk over the published key sets may take in all.
  std::chrono::milliseconds keySetDeadline{std::chrono::seconds(60)};
  // The platform name under which releases carry this updater's builds; empty: the build's.
  std::string updaterPlatform{};
  // "http" or "https"; empty: the scheme fixed at build time.
  std::string updateScheme{};
  // The authorities an https server's certificate must lead to (PEM); empty: the system's.
  std::string caFile{};
  // Where the run's steps (with logSteps) and the commands' failures are told, a line each;
  // empty: nowhere.
  std::function<void(const std::string&)> log{};
  bool logSteps = false;
};

// What an update check found.
struct TUpdateCheck {
  // The installed program differs from the release, or a verified release carries a build of
  // this updater that is not the running one.
  bool available = false;
  // The verified release; none where releases are not verified.
  std::optional<TVerifiedUpdate> release{};
};

// An installation without a person found the companion program running and was not to close
// it, or could not: nothing was changed.
class ECompanionRunning : public Exception {
 public:
  ECompanionRunning() : Exception("The companion program runs") {}
};

// The reason a failure gives, in UTF-8, as the log and standard error tell it.
std::string FailureText(const std::exception_ptr& failure);

class TForm1 : public TComponent, public IFormEvents {
 public:
  explicit TForm1(IToolkit& toolkit, TForm1Settings settings = {});
  ~TForm1() override;

  void FormCreate(TComponent* Sender);
  void Button1Click(TComponent* Sender);
  std::string GetMD5(const std::string& text);
  std::string GetMD5_File(const std::string& fileName);
  void HttpClient1Work(TComponent* ASender, TWorkMode AWorkMode, int32_t AWorkCount);
  void HttpClient1WorkBegin(TComponent* ASender, TWorkMode AWorkMode, int32_t AWorkCountMax);
  void HttpClient1WorkEnd(TComponent* ASender, TWorkMode AWorkMode);
  void Button2Click(TComponent* Sender);
  // Takes the executable out of the downloaded archive and puts it in place (unit1_install.cpp);
  // with a release, only an entry of its signed size and SHA-256, and records its serial.
  void InstallFromArchive(TMemoryStream& download, const TVerifiedUpdate* release = nullptr);

  // The update check without a box: what Button1Click asks before it answers. Raises what the
  // window reports as the service being unavailable.
  TUpdateCheck CheckForUpdate();
  // The offer of a release that a check without the window found (a background check): the
  // question Button1Click asks, and on Yes the update, as one command of the window.
  void OfferUpdate(const TUpdateCheck& check);
  // Installs the check's release without a question. A running companion program is asked to
  // close, as Yes on the window's question does, only with closeProgram, and started again once
  // the new one is in place; otherwise, or when it does not close, ECompanionRunning. A program
  // that was not running is not started. Failures raise.
  void InstallUnattended(const TUpdateCheck& check, bool closeProgram);

  // IFormEvents
  void OnClick(const std::string& control) override;
  bool OnCloseQuery() override;

  const std::string& UpdateServerHost() const noexcept { return updateServerHost_; }
  std::string DigestUrl() const;
  std::string ArchiveUrl() const;
  std::string ReleaseMetaUrl() const;
  std::string KeySetUrl(uint64_t version) const;
  // The archive of a verified release, under its own name.
  std::string SignedArchiveUrl(const TReleaseMeta& release) const;
  // Whether releases are verified: some root key is known.
  bool VerifiesReleases() const noexcept { return !trust_.roots.empty(); }
  const std::string& TargetExePath() const noexcept { return targetExePath_; }
  const std::string& OwnExePath() const noexcept { return ownExePath_; }
  const std::string& ArchiveEntryName() const noexcept { return archiveEntryName_; }
  int32_t DownloadTotal() const noexcept { return downloadTotal_; }
  bool CommandRunning() const noexcept { return commandRunning_; }
  IWindow& Window() noexcept { return *window_; }

  THttpClient& HttpClient1;  // the archive download, with the progress handlers
  THttpClient& HttpClient2;  // the digest fetch, without handlers
  TZipArchiver& ZipArchiver1;

 private:
  void RunCommand(const std::function<void()>& command);
  void LogStep(const std::string& text);
  void LogFailure(const std::exception_ptr& failure);
  // The question Button1Click asks about an available release, and the update on Yes.
  void Offer(const TUpdateCheck& check);
  void SetButtonsEnabled(bool enabled);
  // The download into memory and the installation, shared by both commands.
  void DownloadAndInstall(const std::optional<TVerifiedUpdate>& release);
  void DownloadSigned(const TReleaseMeta& release, TMemoryStream& download);
  // The small files of the server (the digest, the metadata, a key set): at most `maxBytes`,
  // within `deadline`.
  std::string FetchSmall(const std::string& url, int64_t maxBytes);
  std::string FetchSmall(const std::string& url, int64_t maxBytes,
                         std::chrono::milliseconds deadline);
  // Fetches and verifies the release metadata and the key sets up to it against what this
  // updater trusts. None when releases are not verified.
  std::optional<TVerifiedUpdate> FetchRelease();
  // The build of this updater that `release` carries, when it is not the running one (by its
  // SHA-256); none otherwise.
  const TUpdaterBuild* NewUpdaterBuild(const TReleaseMeta& release) const;

  TForm1Settings settings_;
  std::string updateServerHost_;
  std::string scheme_;
  TTrustAnchor trust_;
  int64_t maxArchiveBytes_ = 0;
  std::string targetExePath_;
  std::string ownExePath_;
  std::string updaterPlatform_;
  std::string archiveEntryName_;
  int32_t downloadTotal_ = 0;
  bool commandRunning_ = false;
  bool closeRequested_ = false;
  // Set for the run of InstallUnattended: no question, and the companion closed only when asked.
  bool unattended_ = false;
  bool closeProgram_ = false;
  std::unique_ptr<IWindow> window_;
};

}  // namespace lumen
