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
// - With release keys (the settings' or, unset, the build's), nothing unsigned is installed: both
//   commands fetch the signed statement (at most kMaxStatementBytes, within the digest's
//   deadline) and verify it before anything else; the check also requires its entry-md5 to be
//   the digest byte for byte. A release older than the installed one is refused. The archive is
//   downloaded up to the signed size only and must match the signed size and SHA-256 before it is
//   opened; the extracted program must match the signed entry size and SHA-256 before the
//   companion is asked to close. The accepted serial is recorded once the program is in place.
//   Without keys, releases are installed as the server sends them.
// - FormCreate and the progress handlers catch nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_archiver.h"
#include "platform/component.h"
#include "platform/http_client.h"
#include "platform/stream.h"
#include "platform/toolkit.h"
#include "release/statement.h"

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
  // The publisher's keys releases must be signed with; unset: the keys built in. An empty list
  // installs unsigned releases, as a build without keys does.
  std::optional<std::vector<TReleaseKey>> releaseKeys{};
  // "http" or "https"; empty: the scheme fixed at build time.
  std::string updateScheme{};
  // The authorities an https server's certificate must lead to (PEM); empty: the system's.
  std::string caFile{};
};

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
  void InstallFromArchive(TMemoryStream& download, const TReleaseStatement* release = nullptr);

  // IFormEvents
  void OnClick(const std::string& control) override;
  bool OnCloseQuery() override;

  const std::string& UpdateServerHost() const noexcept { return updateServerHost_; }
  std::string DigestUrl() const;
  std::string ArchiveUrl() const;
  std::string StatementUrl() const;
  // Whether releases are verified: some key is known.
  bool VerifiesReleases() const noexcept { return !releaseKeys_.empty(); }
  const std::string& TargetExePath() const noexcept { return targetExePath_; }
  const std::string& ArchiveEntryName() const noexcept { return archiveEntryName_; }
  int32_t DownloadTotal() const noexcept { return downloadTotal_; }
  bool CommandRunning() const noexcept { return commandRunning_; }
  IWindow& Window() noexcept { return *window_; }

  THttpClient& HttpClient1;  // the archive download, with the progress handlers
  THttpClient& HttpClient2;  // the digest fetch, without handlers
  TZipArchiver& ZipArchiver1;

 private:
  void RunCommand(const std::function<void()>& command);
  void SetButtonsEnabled(bool enabled);
  // The download into memory and the installation, shared by both commands.
  void DownloadAndInstall(const std::optional<TReleaseStatement>& release);
  void DownloadSigned(const TReleaseStatement& release, TMemoryStream& download);
  // The small files of the server (the digest, the statement): at most `maxBytes`, within the
  // digest's deadline.
  std::string FetchSmall(const std::string& url, int64_t maxBytes);
  // Fetches and verifies the release statement and checks it against the installed release; with
  // a digest, its entry-md5 must be that digest. None when releases are not verified.
  std::optional<TReleaseStatement> FetchRelease(const std::string* digest);

  TForm1Settings settings_;
  std::string updateServerHost_;
  std::string scheme_;
  std::vector<TReleaseKey> releaseKeys_;
  int64_t maxArchiveBytes_ = 0;
  std::string targetExePath_;
  std::string archiveEntryName_;
  int32_t downloadTotal_ = 0;
  bool commandRunning_ = false;
  bool closeRequested_ = false;
  std::unique_ptr<IWindow> window_;
};

}  // namespace lumen
