// The update window: layout, start-up values, download progress display and the update check.
// Texts are written here in UTF-8 for readability and handed to the toolkit in ANSI, as the
// toolkit interface takes them.
#include "app/unit1.h"

#include <algorithm>

#include "app/root_keys.h"
#include "digest/md5.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "release/trust_anchor.h"
#include "release/trust_state.h"
#include "release/utc_time.h"

#ifndef LUMEN_UPDATE_HOST
#error "LUMEN_UPDATE_HOST must name the update server (host or host:port)"
#endif
#ifndef LUMEN_UPDATE_SCHEME
#error "LUMEN_UPDATE_SCHEME must name the scheme of the update server (http or https)"
#endif
#ifndef LUMEN_UPDATER_PLATFORM
#error "LUMEN_UPDATER_PLATFORM must name the platform releases carry this updater's builds for"
#endif
#ifndef LUMEN_MAX_ARCHIVE_BYTES
#error "LUMEN_MAX_ARCHIVE_BYTES must give the largest archive the update downloads"
#endif

namespace lumen {

namespace {

constexpr const char* kDigestPath = "/quorvale/update.md5";
constexpr const char* kArchivePath = "/quorvale/Lumen_Courier.zip";
constexpr const char* kFolderPath = "/quorvale/";
constexpr const char* kReleaseMetaName = "Lumen_Courier.release";
constexpr const char* kCompanionExe = "Lumen_Courier.exe";

// The published digest is 32 characters; the room beyond lets a digest saved with a line break
// or spaces through to the comparison, which then offers the update as for any other digest.
constexpr int64_t kMaxDigestBytes = 64;
constexpr int64_t kMaxArchiveBytes = LUMEN_MAX_ARCHIVE_BYTES;
static_assert(kMaxArchiveBytes > 0);

// The window's texts, converted once.
struct TTexts {
  std::string formCaption = Utf8ToAnsi("Модуль обновления");
  std::string unsignedCaption = Utf8ToAnsi(" (без проверки подписи)");
  std::string source = Utf8ToAnsi("Источник:");
  std::string loaded = Utf8ToAnsi("Загружено:");
  std::string waiting = Utf8ToAnsi("Ожидание...");
  std::string check = Utf8ToAnsi("Проверить наличие обновлений");
  std::string update = Utf8ToAnsi("Обновить");
  std::string bytesOf = Utf8ToAnsi(" байт из ");
  std::string bytes = Utf8ToAnsi(" байт");
  std::string done = Utf8ToAnsi("Готово.");
  std::string information = Utf8ToAnsi("Информация");
  std::string attention = Utf8ToAnsi("Внимание");
  std::string noUpdate = Utf8ToAnsi("Для вашей программы обновлений нет.");
  // One line feed, no carriage return: the box shows it as a line break on every platform.
  std::string newVersion = Utf8ToAnsi("Доступно новая версия программы!\nУстановить сейчас?");
  std::string unavailable = Utf8ToAnsi("Сервис не доступен, попробуйте позже.");
};

const TTexts& Texts() {
  static const TTexts texts;
  return texts;
}

TControlSpec Control(const char* name, TControlKind kind, int left, int top, int width, int height,
                     std::string caption, int tabOrder, bool autoSize) {
  TControlSpec control;
  control.name = name;
  control.kind = kind;
  control.left = left;
  control.top = top;
  control.width = width;
  control.height = height;
  control.caption = std::move(caption);
  control.tabOrder = tabOrder;
  control.autoSize = autoSize;
  return control;
}

TTrustAnchor BuiltInAnchor() {
  const std::string_view text = BuiltInAnchorText();
  return text.empty() ? TTrustAnchor{} : ParseTrustAnchorText(text);
}

TFormSpec Form1Spec(bool verifies) {
  const TTexts& t = Texts();
  TFormSpec spec;
  // An updater that installs whatever it is sent must not look like one that checks.
  spec.caption = verifies ? t.formCaption : t.formCaption + t.unsignedCaption;
  spec.clientWidth = 369;
  spec.clientHeight = 119;
  using K = TControlKind;
  // Creation order; Label2 keeps its width so a long address is cut off instead of growing.
  spec.controls = {
      Control("Label1", K::Label, 8, 8, 52, 13, t.source, -1, true),
      Control("Label2", K::Label, 64, 8, 297, 13, "", -1, false),
      Control("Label3", K::Label, 8, 69, 59, 13, t.loaded, -1, true),
      Control("Label4", K::Label, 72, 69, 65, 13, t.waiting, -1, true),
      Control("Button1", K::Button, 8, 32, 209, 25, t.check, 0, false),
      Control("Button2", K::Button, 224, 32, 137, 25, t.update, 1, false),
      Control("ProgressBar1", K::ProgressBar, 8, 88, 353, 23, "", 2, false),
  };
  return spec;
}

}  // namespace

TForm1::TForm1(IToolkit& toolkit, TForm1Settings settings)
    : HttpClient1(TComponent::Create<THttpClient>(*this)),
      HttpClient2(TComponent::Create<THttpClient>(*this)),
      ZipArchiver1(TComponent::Create<TZipArchiver>(*this)),
      settings_(std::move(settings)) {
  SetName("Form1");
  HttpClient1.SetName("HttpClient1");
  HttpClient2.SetName("HttpClient2");
  ZipArchiver1.SetName("ZipArchiver1");
  HttpClient1.OnWorkBegin = [this](TComponent* sender, TWorkMode mode, int32_t max) {
    HttpClient1WorkBegin(sender, mode, max);
  };
  HttpClient1.OnWork = [this](TComponent* sender, TWorkMode mode, int32_t count) {
    HttpClient1Work(sender, mode, count);
  };
  HttpClient1.OnWorkEnd = [this](TComponent* sender, TWorkMode mode) {
    HttpClient1WorkEnd(sender, mode);
  };
  // Both transfers give the window its turns whenever they wait, so that it repaints and can be
  // closed (which aborts them); the digest shows nothing while it arrives.
  HttpClient1.OnWaiting = [this](TComponent*) { window_->ProcessMessages(); };
  HttpClient2.OnWaiting = [this](TComponent*) { window_->ProcessMessages(); };
  HttpClient2.OnWork = [this](TComponent*, TWorkMode, int32_t) { window_->ProcessMessages(); };
  // Nothing from the server may take the memory or the window for good: the archive is capped
  // at the build's maximum and kept moving by the client's minimum rate; the digest is small and
  // must be over within its deadline, so a check never keeps the user waiting long.
  maxArchiveBytes_ = settings_.maxArchiveBytes > 0 ? settings_.maxArchiveBytes : kMaxArchiveBytes;
  HttpClient1.MaxBodyBytes = maxArchiveBytes_;
  HttpClient2.MaxBodyBytes = kMaxDigestBytes;
  HttpClient2.Deadline = settings_.digestDeadline;
  HttpClient1.CaFile = settings_.caFile;
  HttpClient2.CaFile = settings_.caFile;
  updateServerHost_ =
      settings_.updateServerHost.empty() ? LUMEN_UPDATE_HOST : settings_.updateServerHost;
  scheme_ = settings_.updateScheme.empty() ? LUMEN_UPDATE_SCHEME : settings_.updateScheme;
  trust_ = settings_.trust ? *settings_.trust : BuiltInAnchor();
  window_ = toolkit.CreateForm(Form1Spec(VerifiesReleases()), *this);
  FormCreate(this);
}

// The window goes first, while the components it might still report to are alive.
TForm1::~TForm1() {
  window_.reset();
}

std::string TForm1::DigestUrl() const {
  return scheme_ + "://" + updateServerHost_ + kDigestPath;
}

std::string TForm1::ArchiveUrl() const {
  return scheme_ + "://" + updateServerHost_ + kArchivePath;
}

std::string TForm1::ReleaseMetaUrl() const {
  return scheme_ + "://" + updateServerHost_ + kFolderPath + kReleaseMetaName;
}

std::string TForm1::KeySetUrl(uint64_t version) const {
  return scheme_ + "://" + updateServerHost_ + kFolderPath + "keyset." + std::to_string(version);
}

std::string TForm1::SignedArchiveUrl(const TReleaseMeta& release) const {
  return scheme_ + "://" + updateServerHost_ + kFolderPath +
         ReleaseArchiveName(release.archiveSha256);
}

void TForm1::FormCreate(TComponent*) {
  ownExePath_ = settings_.ownExePath.empty() ? OwnExecutablePath() : settings_.ownExePath;
  updaterPlatform_ =
      settings_.updaterPlatform.empty() ? LUMEN_UPDATER_PLATFORM : settings_.updaterPlatform;
  // What a killed or refused replacement of this updater left beside it.
  RemoveStaleStagedFiles(ownExePath_);
  targetExePath_ = ExtractFilePath(ownExePath_) + kCompanionExe;
  archiveEntryName_ = kCompanionExe;
  window_->SetCaption("Label2", ArchiveUrl());
}

void TForm1::Button1Click(TComponent*) {
  RunCommand([this] {
    const TUpdateCheck check = CheckForUpdate();
    if (!check.available) {
      const TTexts& t = Texts();
      window_->MessageBox(t.noUpdate, t.information, kMbOk | kMbIconInformation);
      return;
    }
    Offer(check);
  });
}

TUpdateCheck TForm1::CheckForUpdate() {
  LogStep("check: " + DigestUrl());
  // The server first: when it cannot be reached, the local file is never read.
  std::string remoteDigest = FetchSmall(DigestUrl(), kMaxDigestBytes);
  if (closeRequested_) throw EHttpAborted();
  // A verified release is the only one offered, and its signed MD5 decides: update.md5 is not
  // signed, and the publisher replaces it last, so for a moment it may still be the old one.
  TUpdateCheck check;
  check.release = FetchRelease();
  if (closeRequested_) throw EHttpAborted();
  if (check.release) {
    const TReleaseMeta& meta = check.release->release;
    remoteDigest = meta.entryMd5;
    LogStep("check: release serial " + std::to_string(meta.serial) + " verified under key set " +
            std::to_string(meta.keySet) + ", expires " + FormatUtcTime(meta.expires));
  }
  const std::string localDigest = GetMD5_File(targetExePath_);
  // Byte for byte: a trailing line break or upper-case digits mean the server's file is not
  // in the published form, and offering the update is the safe reading of that.
  const bool programDiffers = remoteDigest != localDigest;
  const bool updaterDiffers = check.release && NewUpdaterBuild(check.release->release);
  check.available = programDiffers || updaterDiffers;
  LogStep(programDiffers   ? "check: the program differs from the release"
          : updaterDiffers ? "check: the release carries a new build of this updater"
                           : "check: current");
  return check;
}

void TForm1::OfferUpdate(const TUpdateCheck& check) {
  RunCommand([&] { Offer(check); });
}

void TForm1::Offer(const TUpdateCheck& check) {
  const TTexts& t = Texts();
  if (window_->MessageBox(t.newVersion, t.information, kMbYesNo | kMbIconQuestion) == kIdYes) {
    DownloadAndInstall(check.release);
  }
}

void TForm1::LogStep(const std::string& text) {
  if (settings_.logSteps && settings_.log) settings_.log(text);
}

void TForm1::LogFailure(const std::exception_ptr& failure) {
  if (settings_.log) settings_.log("failed: " + FailureText(failure));
}

std::string FailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    return AnsiToUtf8(e.Message());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string TForm1::FetchSmall(const std::string& url, int64_t maxBytes) {
  return FetchSmall(url, maxBytes, settings_.digestDeadline);
}

std::string TForm1::FetchSmall(const std::string& url, int64_t maxBytes,
                               std::chrono::milliseconds deadline) {
  HttpClient2.MaxBodyBytes = maxBytes;
  HttpClient2.Deadline = deadline;
  return HttpClient2.Get(url);
}

std::optional<TVerifiedUpdate> TForm1::FetchRelease() {
  if (!VerifiesReleases()) return std::nullopt;
  const std::string text = FetchSmall(ReleaseMetaUrl(), static_cast<int64_t>(kMaxReleaseMetaBytes));
  if (closeRequested_) throw EHttpAborted();
  // However many key sets there are to walk, and however slowly each arrives, the walk as a whole
  // keeps to one deadline.
  const auto walkEnd = std::chrono::steady_clock::now() + settings_.keySetDeadline;
  const TKeySetFetch fetchKeySet = [&](uint64_t version) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        walkEnd - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      throw EReleaseRefused("the key sets did not arrive within their deadline");
    }
    std::string keySet = FetchSmall(KeySetUrl(version), static_cast<int64_t>(kMaxKeySetBytes),
                                    std::min(left, settings_.digestDeadline));
    if (closeRequested_) throw EHttpAborted();
    return keySet;
  };
  const int64_t now = settings_.utcNow ? settings_.utcNow() : UtcNow();
  return VerifyUpdate(text, trust_, ReadTrustState(targetExePath_), fetchKeySet, now);
}

std::string TForm1::GetMD5(const std::string& text) {
  return ::lumen::GetMD5(text);
}

std::string TForm1::GetMD5_File(const std::string& fileName) {
  return ::lumen::GetMD5_File(fileName);
}

void TForm1::HttpClient1Work(TComponent*, TWorkMode, int32_t AWorkCount) {
  const TTexts& t = Texts();
  window_->SetProgressPosition("ProgressBar1", AWorkCount);
  window_->SetCaption(
      "Label4", std::to_string(AWorkCount) + t.bytesOf + std::to_string(downloadTotal_) + t.bytes);
  window_->ProcessMessages();
}

void TForm1::HttpClient1WorkBegin(TComponent*, TWorkMode, int32_t AWorkCountMax) {
  window_->SetProgressPosition("ProgressBar1", 0);
  window_->SetProgressRange("ProgressBar1", 0, AWorkCountMax);
  downloadTotal_ = AWorkCountMax;
  window_->ProcessMessages();
}

void TForm1::HttpClient1WorkEnd(TComponent*, TWorkMode) {
  window_->SetProgressPosition("ProgressBar1", 0);
  window_->SetCaption("Label4", Texts().done);
  window_->ProcessMessages();
}

void TForm1::OnClick(const std::string& control) {
  if (control == "Button1") {
    Button1Click(this);
  } else if (control == "Button2") {
    Button2Click(this);
  }
}

bool TForm1::OnCloseQuery() {
  if (!commandRunning_) return true;
  // The window cannot go while a handler below still uses it: stop the transfer now and let the
  // command close the window when it has unwound.
  closeRequested_ = true;
  HttpClient1.Abort();
  HttpClient2.Abort();
  return false;
}

void TForm1::RunCommand(const std::function<void()>& command) {
  // Buttons are disabled meanwhile, so only a nested message loop could get here twice; one
  // command at a time keeps a client from being asked for a second transfer inside its first.
  if (commandRunning_) return;
  commandRunning_ = true;
  closeRequested_ = false;
  struct TCommandScope {
    TForm1& form;
    ~TCommandScope() {
      form.commandRunning_ = false;
      if (!form.closeRequested_) form.SetButtonsEnabled(true);
    }
  } scope{*this};
  SetButtonsEnabled(false);

  std::exception_ptr failure;
  try {
    command();
  } catch (...) {
    failure = std::current_exception();
  }
  if (closeRequested_) {
    window_->Close();
    return;
  }
  if (failure) {
    // Whatever went wrong, the user gets the same single warning; details are not shown, but
    // they go to the log, where whoever looks after the machine can find them.
    LogFailure(failure);
    const TTexts& t = Texts();
    window_->MessageBox(t.unavailable, t.attention, kMbOk | kMbIconWarning);
  }
}

void TForm1::SetButtonsEnabled(bool enabled) {
  window_->SetEnabled("Button1", enabled);
  window_->SetEnabled("Button2", enabled);
}

}  // namespace lumen
