// The signed update on Windows with the real programs: the test build of lumen-updater.exe that
// carries this build tree's root key, beside release 1.0 of the sample companion, and a folder on
// the Linux side that each case fills with what a publisher under that root serves. A release
// signed under key set 1 is installed, recorded and started; metadata that has expired, or a
// release below the serial the updater recorded, ends in the warning with the archive never
// fetched and nothing changed. A release that carries a build of the updater replaces the running
// updater too, through the new build started as its successor, whichever side of the hand-over
// is killed, and publish-release finds the build's root key in its bytes.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "release/crypto.h"
#include "release/key_set.h"
#include "release/release_meta.h"
#include "release/trust.h"
#include "release/trust_anchor.h"
#include "release/trust_state.h"
#include "release/utc_time.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/signed_release.h"
#include "tests/support/win32/test_process.h"
#include "tests/support/zip_builder.h"

namespace lumen {
namespace {

using namespace std::chrono_literals;

// Generous: a cold Wine starts programs slowly.
constexpr auto kStep = 60s;
constexpr int64_t kDay = 86400;

const std::string kServed = LUMEN_WIN32_RELEASE_FOLDER;
const std::string kMetaPath = "/quorvale/Lumen_Courier.release";

// How many times the server was asked for `path`.
int Requests(const std::string& path) {
  const std::vector<std::string> lines = test::ReadLines(LUMEN_WIN32_REQUEST_LOG);
  return static_cast<int>(std::count(lines.begin(), lines.end(), path));
}

// A folder with the signed updater and release 1.0 of the companion (not running: the updater
// then installs without asking to close it), and an empty served folder.
class SignedUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(LUMEN_WIN32_REQUEST_LOG);
    for (const auto& entry : std::filesystem::directory_iterator(kServed)) {
      std::filesystem::remove(entry.path());
    }
    std::filesystem::copy_file(LUMEN_WIN32_SIGNED_UPDATER, updater);
    std::filesystem::copy_file(LUMEN_WIN32_COMPANION_V1, target);
    test::ZipBuilder zip;
    zip.AddDeflated("Lumen_Courier.exe", newBuild);
    const test::Bytes bytes = zip.Build().bytes;
    archive.assign(bytes.begin(), bytes.end());
  }

  // What the publisher serves for `release`: the digest, the metadata, key set 1, the archive.
  void Publish(const test::TSignedRelease& release) {
    test::WriteTextFile(kServed + "/update.md5", release.digest);
    test::WriteTextFile(kServed + "/Lumen_Courier.release", release.meta);
    test::WriteTextFile(kServed + "/keyset.1", publisher.KeySet(1));
    test::WriteTextFile(kServed + "/" + release.archiveName, release.archive);
  }

  // Starts the updater, presses the check and returns the box it ends in, the offer or the
  // warning, with its caption and text: a case that expects one fails at once on the other.
  HWND Check(std::wstring& caption, std::wstring& text) {
    updaterProcess =
        std::make_unique<test::TTestProcess>(updater, std::vector<std::wstring>{}, folder.Path());
    window = test::AwaitWindow(L"Модуль обновления", kStep, updaterProcess->Id());
    if (window == nullptr) {
      ADD_FAILURE() << "the signed updater's window did not open";
      return nullptr;
    }
    if (!test::PressButton(window, L"Проверить наличие обновлений")) {
      ADD_FAILURE() << "no check button";
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStep;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const wchar_t* boxCaption : {L"Информация", L"Внимание"}) {
        if (const HWND box = test::AwaitWindow(boxCaption, 50ms, updaterProcess->Id())) {
          caption = boxCaption;
          text = test::BoxText(box);
          return box;
        }
      }
    }
    ADD_FAILURE() << "the check ended in no box";
    return nullptr;
  }

  // The publisher under this build tree's root: the key the signed updater was built with signs
  // key set 1, and a release key made for the run signs the releases.
  const test::TTestPublisher publisher{
      {{test::TestKeyFromPem("e2e-root", test::ReadTextFile(LUMEN_WIN32_ROOT_KEY))},
       1,
       {test::MakeTestKey("e2e-release")},
       1,
       0}};
  test::ScratchDir folder;
  const std::string updater = folder / "lumen-updater.exe";
  const std::string target = folder / "Lumen_Courier.exe";
  const std::string log = target + ".log";
  const std::string oldBuild = test::ReadTextFile(LUMEN_WIN32_COMPANION_V1);
  const std::string newBuild = test::ReadTextFile(LUMEN_WIN32_COMPANION_V2);
  std::string archive;
  std::unique_ptr<test::TTestProcess> updaterProcess;
  HWND window = nullptr;
};

TEST_F(SignedUpdateEndToEnd, InstallsAReleaseSignedUnderKeySetOneAndRecordsItsSerial) {
  const test::TSignedRelease release = publisher.Release(archive, newBuild, 3);
  Publish(release);
  std::wstring caption, text;
  const HWND offer = Check(caption, text);
  ASSERT_NE(offer, nullptr);
  ASSERT_EQ(caption, L"Информация") << "the check ended in the warning, not the offer";
  EXPECT_NE(text.find(L"Установить сейчас?"), std::wstring::npos);
  test::AnswerBox(offer, IDYES);

  EXPECT_EQ(updaterProcess->WaitExit(kStep), std::optional<DWORD>(0)) << "the updater stayed";
  EXPECT_TRUE(test::ReadTextFile(target) == newBuild) << "the new program is not in place";
  const std::optional<TTrustState> state = ReadTrustState(target);
  ASSERT_TRUE(state.has_value()) << "no trusted state was recorded";
  EXPECT_EQ(state->serial, 3u);
  EXPECT_EQ(state->keySetText, publisher.KeySet(1));
  EXPECT_EQ(Requests(kMetaPath), 1);
  EXPECT_EQ(Requests("/quorvale/keyset.1"), 1);
  EXPECT_EQ(Requests("/quorvale/" + release.archiveName), 1);

  // The updater started release 2.0 as the user starts it, and left nothing else behind.
  const std::optional<std::string> started = test::AwaitLine(log, "started 2.0", kStep);
  ASSERT_TRUE(started) << "the new program did not start";
  EXPECT_TRUE(started->starts_with("started 2.0 args=0 ")) << *started;
  EXPECT_EQ(folder.List(),
            (std::vector<std::string>{"Lumen_Courier.exe", "Lumen_Courier.exe.log",
                                      "Lumen_Courier.exe.trust", "lumen-updater.exe"}));
  const std::optional<TWindowHandle> running = FindTopLevelWindow("Lumen_courier");
  ASSERT_TRUE(running);
  EXPECT_TRUE(SendCloseAndWait(*running, kStep));
}

// The updater's successor: the process started from a staged file beside it, while it runs.
std::unique_ptr<void, decltype(&::CloseHandle)> FindSuccessor() {
  std::unique_ptr<void, decltype(&::CloseHandle)> none(nullptr, &::CloseHandle);
  const std::unique_ptr<void, decltype(&::CloseHandle)> snapshot(
      ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), &::CloseHandle);
  if (snapshot.get() == INVALID_HANDLE_VALUE) return none;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (std::wstring_view(entry.szExeFile).starts_with(L".lumen-updater.exe.")) {
      return {::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID),
              &::CloseHandle};
    }
  }
  return none;
}

// Waits until `path` holds exactly `bytes`, at most `timeout`.
bool AwaitContents(const std::string& path, const std::string& bytes,
                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) == bytes.size() && !error &&
        test::ReadTextFile(path) == bytes) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// The names in `folder` that start as a staged file of the updater does.
size_t StagedUpdaterFiles(const test::ScratchDir& folder) {
  const std::vector<std::string> names = folder.List();
  return static_cast<size_t>(std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with(".lumen-updater.exe.");
  }));
}

// Release 2.0 carrying a build of the updater: this updater's own bytes with a line after them,
// which Windows loads the same.
class SelfUpdateEndToEnd : public SignedUpdateEndToEnd {
 protected:
  void SetUp() override {
    SignedUpdateEndToEnd::SetUp();
    oldUpdater = test::ReadTextFile(updater);
    newUpdater = oldUpdater + "\r\n; the updater of release 2.0\r\n";
    test::ZipBuilder zip;
    zip.AddDeflated("Lumen_Courier.exe", newBuild);
    zip.AddDeflated(UpdaterEntryName(LUMEN_WIN32_UPDATER_PLATFORM), newUpdater);
    const test::Bytes bytes = zip.Build().bytes;
    const std::string carrying(bytes.begin(), bytes.end());
    TReleaseMeta fields = publisher.Describe(carrying, newBuild, 3);
    fields.updaters = {{LUMEN_WIN32_UPDATER_PLATFORM, newUpdater.size(), Sha256(newUpdater)}};
    Publish(publisher.Release(carrying, fields));
  }

  // Checks, accepts the offer and returns the box that says the updater replaced itself.
  HWND UpdateUntilReplacedIsSaid() {
    std::wstring caption, text;
    const HWND offer = Check(caption, text);
    if (offer == nullptr || caption != L"Информация") {
      ADD_FAILURE() << "the check ended in the warning, not the offer";
      return nullptr;
    }
    test::AnswerBox(offer, IDYES);
    if (!test::AwaitWindowGone(offer, kStep)) {
      ADD_FAILURE() << "the offer stayed";
      return nullptr;
    }
    const HWND said = test::AwaitWindow(L"Информация", kStep, updaterProcess->Id());
    if (said == nullptr) {
      const HWND warning = test::AwaitWindow(L"Внимание", 0ms, updaterProcess->Id());
      ADD_FAILURE() << "the updater did not say that it replaced itself"
                    << (warning != nullptr ? " but warned" : "");
      return nullptr;
    }
    EXPECT_EQ(test::BoxText(said), L"Модуль обновления обновлён.");
    return said;
  }

  void CloseNewProgram() {
    ASSERT_TRUE(test::AwaitLine(log, "started 2.0", kStep)) << "the new program did not start";
    if (const std::optional<TWindowHandle> running = FindTopLevelWindow("Lumen_courier")) {
      EXPECT_TRUE(SendCloseAndWait(*running, kStep));
    }
  }

  std::string oldUpdater;
  std::string newUpdater;
  const std::vector<std::string> installed = {"Lumen_Courier.exe", "Lumen_Courier.exe.log",
                                              "Lumen_Courier.exe.trust", "lumen-updater.exe"};
};

// The program is installed; the running updater starts the new build, already verified, from its
// staged file and says so, and while it is still on screen its own file is untouched. Once it has
// ended, the new build takes the name in one rename and is the updater from then on.
TEST_F(SelfUpdateEndToEnd, ReplacesItselfAfterTheProgramOnceItHasEnded) {
  // What publish-release reads out of a Windows build before it ships it: its own root key.
  const std::optional<TTrustAnchor> anchor = FindTrustAnchor(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(oldUpdater.data()), oldUpdater.size()));
  ASSERT_TRUE(anchor.has_value());
  ASSERT_EQ(anchor->roots.size(), 1u);
  EXPECT_EQ(PublicKeyBase64(anchor->roots[0].publicKeyPem),
            PublicKeyBase64(publisher.Anchor().roots[0].publicKeyPem));

  const HWND said = UpdateUntilReplacedIsSaid();
  ASSERT_NE(said, nullptr);
  EXPECT_TRUE(test::ReadTextFile(target) == newBuild) << "the new program is not in place";
  EXPECT_TRUE(test::ReadTextFile(updater) == oldUpdater) << "replaced while it still ran";
  EXPECT_EQ(StagedUpdaterFiles(folder), 1u);
  test::AnswerBox(said, IDOK);
  EXPECT_EQ(updaterProcess->WaitExit(kStep), std::optional<DWORD>(0)) << "the updater stayed";
  EXPECT_TRUE(AwaitContents(updater, newUpdater, kStep)) << "the new updater is not in place";
  CloseNewProgram();
  EXPECT_EQ(folder.List(), installed);

  // The new build runs, and with the program and itself current has nothing to offer.
  std::wstring caption, text;
  const HWND none = Check(caption, text);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(text, L"Для вашей программы обновлений нет.");
  test::AnswerBox(none, IDOK);
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(updaterProcess->WaitExit(kStep), std::optional<DWORD>(0));
  EXPECT_EQ(folder.List(), installed);
}

// Killed on either side of the hand-over, the folder keeps a working updater under its name. A
// successor killed before the old updater ends leaves the old one, which offers its own update
// again and clears the dead successor's file at its start; an old updater killed once it has
// started its successor is replaced all the same.
TEST_F(SelfUpdateEndToEnd, AKillOnEitherSideOfTheHandOverLeavesAWorkingUpdater) {
  const HWND said = UpdateUntilReplacedIsSaid();
  ASSERT_NE(said, nullptr);
  {
    const auto successor = FindSuccessor();
    ASSERT_NE(successor.get(), nullptr) << "no successor runs";
    ASSERT_TRUE(::TerminateProcess(successor.get(), 99));
    ASSERT_EQ(::WaitForSingleObject(successor.get(), 20000), WAIT_OBJECT_0);
  }
  test::AnswerBox(said, IDOK);
  EXPECT_EQ(updaterProcess->WaitExit(kStep), std::optional<DWORD>(0));
  CloseNewProgram();
  EXPECT_TRUE(test::ReadTextFile(updater) == oldUpdater);
  EXPECT_EQ(StagedUpdaterFiles(folder), 1u) << "the dead successor's file";

  // The old updater again: the program is current, the updater is not.
  const HWND again = UpdateUntilReplacedIsSaid();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(StagedUpdaterFiles(folder), 1u) << "only the new successor's file stays";
  updaterProcess.reset();
  EXPECT_TRUE(AwaitContents(updater, newUpdater, kStep)) << "the new updater is not in place";
  EXPECT_EQ(folder.List(), installed);
}

// Releases signed as properly as the installed one, each refused for one reason only.
struct TRefusal {
  const char* name;
  uint64_t recordedSerial;  // the trusted state beside the program; 0: none yet
  uint64_t offeredSerial;
  int64_t expiresIn;  // seconds from now
};

const TRefusal kRefusals[] = {
    // The hour allowed a clock that runs ahead, and ten minutes more.
    {"ExpiredMetadata", 0, 3, -(kClockSkewSeconds + 600)},
    // One below the floor the updater keeps: an older release cannot be slipped back in.
    {"SerialBelowTheRecordedOne", 5, 4, 7 * kDay},
};

void PrintTo(const TRefusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class SignedUpdateRefusal : public SignedUpdateEndToEnd,
                            public ::testing::WithParamInterface<TRefusal> {};

TEST_P(SignedUpdateRefusal, EndsInTheWarningWithoutFetchingTheArchive) {
  const TRefusal& refusal = GetParam();
  const std::string stateFile = TrustStatePath(target);
  if (refusal.recordedSerial != 0) {
    WriteTrustState(target, TrustStateFromKeySet(publisher.KeySet(1), refusal.recordedSerial));
  }
  const std::vector<std::string> files = folder.List();
  const std::string stateBefore =
      refusal.recordedSerial != 0 ? test::ReadTextFile(stateFile) : std::string();
  TReleaseMeta fields = publisher.Describe(archive, newBuild, refusal.offeredSerial);
  fields.expires = UtcNow() + refusal.expiresIn;
  const test::TSignedRelease release = publisher.Release(archive, fields);
  Publish(release);

  std::wstring caption, text;
  const HWND warning = Check(caption, text);
  ASSERT_NE(warning, nullptr);
  ASSERT_EQ(caption, L"Внимание") << "the release was offered";
  EXPECT_EQ(text, L"Сервис не доступен, попробуйте позже.");
  test::AnswerBox(warning, IDOK);
  EXPECT_TRUE(test::AwaitNoWindow(L"Внимание", kStep));

  EXPECT_EQ(Requests(kMetaPath), 1);
  EXPECT_EQ(Requests("/quorvale/" + release.archiveName), 0) << "the archive was fetched";
  EXPECT_TRUE(test::ReadTextFile(target) == oldBuild) << "the program was changed";
  // Nothing new beside the programs but the log, which keeps the reason of the refusal.
  std::vector<std::string> withLog = files;
  withLog.push_back("lumen-updater.log");
  std::sort(withLog.begin(), withLog.end());
  EXPECT_EQ(folder.List(), withLog);
  if (refusal.recordedSerial != 0) {
    EXPECT_EQ(test::ReadTextFile(stateFile), stateBefore) << "the trusted state was changed";
  }
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(updaterProcess->WaitExit(kStep), std::optional<DWORD>(0)) << "the updater stayed";
}

INSTANTIATE_TEST_SUITE_P(Releases, SignedUpdateRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<TRefusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumen
