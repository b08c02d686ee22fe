// The update window on the scripted toolkit where no server is needed: the layout it asks for,
// its start-up values and defaults, the progress display driven through its handlers, and
// closing when idle. Built for every platform.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/root_keys.h"
#include "app/unit1.h"
#include "platform/paths.h"
#include "tests/app/form_fixture.h"
#include "tests/support/update_paths.h"

namespace lumen {
namespace {

using test::A;
using test::kDigestPath;

// No request reaches a server in these tests; the name only shows in the addresses.
const std::string kHost = "updates.invalid:8470";

class FormWindowTest : public test::FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    MakeForm(kHost);
  }
};

TEST_F(FormWindowTest, BuildsTheWindowAsDesigned) {
  const TFormSpec& spec = toolkit.FormSpec();
  // The fixture's window has no root keys, and its caption says it installs unverified releases.
  EXPECT_EQ(spec.caption, A("Модуль обновления (без проверки подписи)"));
  EXPECT_EQ(spec.clientWidth, 369);
  EXPECT_EQ(spec.clientHeight, 119);
  struct Row {
    const char* name;
    TControlKind kind;
    int left, top, width, height;
    std::string caption;
    int tabOrder;
    bool autoSize;
  } rows[] = {
      {"Label1", TControlKind::Label, 8, 8, 52, 13, A("Источник:"), -1, true},
      {"Label2", TControlKind::Label, 64, 8, 297, 13, "", -1, false},
      {"Label3", TControlKind::Label, 8, 69, 59, 13, A("Загружено:"), -1, true},
      {"Label4", TControlKind::Label, 72, 69, 65, 13, A("Ожидание..."), -1, true},
      {"Button1", TControlKind::Button, 8, 32, 209, 25, A("Проверить наличие обновлений"), 0,
       false},
      {"Button2", TControlKind::Button, 224, 32, 137, 25, A("Обновить"), 1, false},
      {"ProgressBar1", TControlKind::ProgressBar, 8, 88, 353, 23, "", 2, false},
  };
  ASSERT_EQ(spec.controls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TControlSpec& c = spec.controls[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.kind, r.kind);
    EXPECT_EQ((std::vector<int>{c.left, c.top, c.width, c.height}),
              (std::vector<int>{r.left, r.top, r.width, r.height}));
    EXPECT_EQ(c.caption, r.caption);
    EXPECT_EQ(c.tabOrder, r.tabOrder);
    EXPECT_EQ(c.autoSize, r.autoSize);
  }

  // What FormCreate leaves: the archive address shown, nothing downloaded yet.
  const std::string archiveUrl = "http://" + kHost + "/quorvale/Lumen_Courier.zip";
  EXPECT_EQ(toolkit.Control("Label2").caption, archiveUrl);
  EXPECT_EQ(form->ArchiveUrl(), archiveUrl);
  EXPECT_EQ(form->DigestUrl(), "http://" + kHost + kDigestPath);
  EXPECT_EQ(toolkit.Control("Label4").caption, A("Ожидание..."));
  const TControlState& bar = toolkit.Control("ProgressBar1");
  EXPECT_EQ((std::vector<int32_t>{bar.progressMin, bar.progressMax, bar.progressPosition}),
            (std::vector<int32_t>{0, 100, 0}));
  EXPECT_EQ(form->TargetExePath(), exePath);
  EXPECT_EQ(form->ArchiveEntryName(), "Lumen_Courier.exe");
  EXPECT_EQ(form->DownloadTotal(), 0);
  EXPECT_EQ(form->Name(), "Form1");
  EXPECT_EQ(form->HttpClient1.Name(), "HttpClient1");
  EXPECT_EQ(form->HttpClient2.Name(), "HttpClient2");
  EXPECT_EQ(form->ZipArchiver1.Name(), "ZipArchiver1");
}

TEST_F(FormWindowTest, CompanionPathIsBesideTheUpdater) {
  struct Case {
    std::string own, target;
  } cases[] = {
      {"C:\\Tools\\updater.exe", "C:\\Tools\\Lumen_Courier.exe"},
      {"D:\\updater.exe", "D:\\Lumen_Courier.exe"},
      {"/opt/lumen/lumen-updater", "/opt/lumen/Lumen_Courier.exe"},
  };
  for (const Case& c : cases) {
    TForm1 other(toolkit, {kHost, c.own});
    EXPECT_EQ(other.TargetExePath(), c.target) << c.own;
  }
}

TEST_F(FormWindowTest, DefaultsComeFromTheBuildAndTheRunningProgram) {
  TForm1 other(toolkit);
  EXPECT_EQ(other.UpdateServerHost(), LUMEN_UPDATE_HOST);
  EXPECT_EQ(other.DigestUrl(),
            std::string(LUMEN_UPDATE_SCHEME) + "://" + LUMEN_UPDATE_HOST + kDigestPath);
  EXPECT_EQ(other.TargetExePath(), ExtractFilePath(OwnExecutablePath()) + "Lumen_Courier.exe");
  // Releases are verified exactly when the build has keys; nothing at run time turns it off.
  EXPECT_EQ(other.VerifiesReleases(), !BuiltInAnchorText().empty());
  // The limits: the archive's maximum from the build, the digest's size and deadline, and for
  // both transfers the connection limit and the minimum rate over a minute.
  EXPECT_EQ(other.HttpClient1.MaxBodyBytes, LUMEN_MAX_ARCHIVE_BYTES);
  EXPECT_EQ(other.HttpClient2.MaxBodyBytes, 64);
  EXPECT_EQ(other.HttpClient1.Deadline, std::chrono::milliseconds(0));
  EXPECT_EQ(other.HttpClient2.Deadline, std::chrono::seconds(30));
  for (const THttpClient* client : {&other.HttpClient1, &other.HttpClient2}) {
    EXPECT_EQ(client->ConnectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(client->StallTimeout, std::chrono::seconds(60));
    EXPECT_EQ(client->MinimumRate, 1024);
  }
}

TEST_F(FormWindowTest, ProgressHandlersMoveTheBarAndTheByteCount) {
  struct Step {
    const char* call;  // "begin", "work", "end"
    int32_t value;
    std::string label4;
    int32_t max, position, total;
  } steps[] = {
      {"begin", 524288, A("Ожидание..."), 524288, 0, 524288},
      {"work", 10240, A("10240 байт из 524288 байт"), 524288, 10240, 524288},
      {"work", 524288, A("524288 байт из 524288 байт"), 524288, 524288, 524288},
      {"end", 0, A("Готово."), 524288, 0, 524288},
      // The next download's first progress still counts against the last announced total.
      {"work", 4096, A("4096 байт из 524288 байт"), 524288, 4096, 524288},
      {"begin", 0, A("4096 байт из 524288 байт"), 0, 0, 0},
      {"work", 5120, A("5120 байт из 0 байт"), 0, 5120, 0},
      {"work", -1, A("-1 байт из 0 байт"), 0, -1, 0},
      {"end", 0, A("Готово."), 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.call) + " " + std::to_string(s.value));
    toolkit.ClearEvents();
    const std::string call = s.call;
    if (call == "begin") form->HttpClient1WorkBegin(&form->HttpClient1, TWorkMode::wmRead, s.value);
    if (call == "work") form->HttpClient1Work(&form->HttpClient1, TWorkMode::wmRead, s.value);
    if (call == "end") form->HttpClient1WorkEnd(&form->HttpClient1, TWorkMode::wmRead);
    const TControlState& bar = toolkit.Control("ProgressBar1");
    EXPECT_EQ(toolkit.Control("Label4").caption, s.label4);
    EXPECT_EQ(bar.progressMin, 0);
    EXPECT_EQ(bar.progressMax, s.max);
    EXPECT_EQ(bar.progressPosition, s.position);
    EXPECT_EQ(form->DownloadTotal(), s.total);
    // Each handler lets the window breathe once, after it has updated it.
    EXPECT_EQ(toolkit.ProcessMessagesCount(), 1u);
    EXPECT_EQ(toolkit.Events().back().kind, TScriptEventKind::ProcessMessages);
  }
}

TEST_F(FormWindowTest, ClosingWhenIdleIsAllowed) {
  EXPECT_TRUE(toolkit.UserClose());
  EXPECT_TRUE(toolkit.Closed());
}

}  // namespace
}  // namespace lumen
