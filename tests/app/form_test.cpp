// The update window driven through the scripted toolkit, with its real HTTP clients talking to
// a loopback server: layout, start-up values, the update check and its failures, the progress
// display, and closing during a command.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/release_keys.h"
#include "app/unit1.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/scripted_toolkit.h"
#include "platform/stream.h"
#include "tests/support/file_watch.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::ScratchDir;
using test::TBodyMode;
using test::TFileOpenWatch;
using test::TLoopbackServer;
using test::TRefusingPort;
using test::TReply;

// The companion executable's bytes and their well-known MD5.
const std::string kExeBytes = "abc";
// The digest the server serves when a test wants the local and remote files to match.
const std::string kExeDigest = "900150983cd24fb0d6963f7d28e17f72";
// The server path the check asks for; the archive lives beside it, at /quorvale/Lumen_Courier.zip.
const std::string kDigestPath = "/quorvale/update.md5";

// Converts the UTF-8 literals into the encoding the window's captions and boxes are compared in.
std::string A(const char* utf8) {
  return Utf8ToAnsi(utf8);
}

// The boxes a check can show. kBoxA appears after equal digests, and kBoxC after every failure.
const TShownBox kBoxA{A("Для вашей программы обновлений нет."), A("Информация"), 0x40, kIdOk};
const TShownBox kBoxC{A("Сервис не доступен, попробуйте позже."), A("Внимание"), 0x30, kIdOk};
// BoxB offers the update. It takes the scripted answer because a shown box records the reply it
// received.
TShownBox BoxB(int answer) {
  return {A("Доступно новая версия программы!") + "\n" + A("Установить сейчас?"), A("Информация"),
          0x24, answer};
}

// Each test gets a scratch folder with the companion file, a scripted toolkit, a loopback server
// and a window pointed at that server.
class Form1Test : public testing::Test {
 protected:
  void SetUp() override {
    test::WriteTextFile(exePath, kExeBytes);
    MakeForm(server.Host());
  }
  // The window is destroyed first, so whatever it does then is recorded before the checks. Every
  // queued box answer must have been used: an answer queued for a box that never appeared fails
  // here.
  void TearDown() override {
    form.reset();
    EXPECT_EQ(toolkit.Violations(), std::vector<std::string>{});
    EXPECT_EQ(toolkit.PendingBoxAnswers(), 0u);
  }
  void MakeForm(const std::string& host) {
    // Resetting first means the old window is gone before the new one is built, so only one window
    // is alive on the toolkit at a time.
    form.reset();
    // No keys and plain http, whatever the build has: the behaviours without signed releases.
    form =
        std::make_unique<TForm1>(toolkit, TForm1Settings{.updateServerHost = host,
                                                         .ownExePath = dir / "lumen-updater",
                                                         .releaseKeys = std::vector<TReleaseKey>{},
                                                         .updateScheme = "http"});
  }
  // Presses the check button as the user would and returns the boxes it showed.
  std::vector<TShownBox> Check() {
    // Clearing the events first means the checks below see only this click.
    toolkit.ClearEvents();
    // Click reports whether the click was delivered; ButtonsCannotBePressedWhileTheCheckRuns
    // expects false while the buttons are disabled.
    EXPECT_TRUE(toolkit.Click("Button1"));
    return toolkit.Boxes();
  }
  // Nothing the check did may show on the window's status line or bar.
  void ExpectStatusUntouched() {
    // Any Caption event fails the test, as does any change to the progress range or position.
    for (const TScriptEvent& e : toolkit.Events()) {
      EXPECT_FALSE(e.kind == TScriptEventKind::Caption) << e.control << " " << e.text;
      EXPECT_FALSE(e.kind == TScriptEventKind::ProgressRange ||
                   e.kind == TScriptEventKind::ProgressPosition);
    }
  }
  // The command disabled both buttons first and enabled them again last.
  void ExpectButtonsDisabledThroughout() {
    // The check must produce exactly four Enabled events: two with value 0, then two with value 1.
    // Being first and last in the whole log, they bracket everything else the command did.
    const auto enables = toolkit.Events(TScriptEventKind::Enabled);
    ASSERT_EQ(enables.size(), 4u);
    EXPECT_EQ(toolkit.Events().front().kind, TScriptEventKind::Enabled);
    EXPECT_EQ(toolkit.Events().back().kind, TScriptEventKind::Enabled);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(enables[i].value, i < 2 ? 0 : 1);
    EXPECT_TRUE(toolkit.Control("Button1").enabled);
    EXPECT_TRUE(toolkit.Control("Button2").enabled);
  }

  // dir must be declared before exePath, whose initialiser uses it, since members are built in
  // declaration order.
  ScratchDir dir;
  std::string exePath = dir / "Lumen_Courier.exe";
  TScriptedToolkit toolkit;
  // Each test sets the replies with Serve or ServeText and reads back the requests it received.
  TLoopbackServer server;
  std::unique_ptr<TForm1> form;
};

TEST_F(Form1Test, BuildsTheWindowAsDesigned) {
  const TFormSpec& spec = toolkit.FormSpec();
  EXPECT_EQ(spec.caption, A("Модуль обновления"));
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
  // An ASSERT, so the loop below never indexes past spec.controls.
  ASSERT_EQ(spec.controls.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TControlSpec& c = spec.controls[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.kind, r.kind);
    // The four numbers are compared as one vector, so a failure shows the whole rectangle.
    EXPECT_EQ((std::vector<int>{c.left, c.top, c.width, c.height}),
              (std::vector<int>{r.left, r.top, r.width, r.height}));
    EXPECT_EQ(c.caption, r.caption);
    EXPECT_EQ(c.tabOrder, r.tabOrder);
    EXPECT_EQ(c.autoSize, r.autoSize);
  }

  // What FormCreate leaves: the archive address shown, nothing downloaded yet.
  const std::string archiveUrl = "http://" + server.Host() + "/quorvale/Lumen_Courier.zip";
  EXPECT_EQ(toolkit.Control("Label2").caption, archiveUrl);
  EXPECT_EQ(form->ArchiveUrl(), archiveUrl);
  EXPECT_EQ(form->DigestUrl(), "http://" + server.Host() + kDigestPath);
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

TEST_F(Form1Test, CompanionPathIsBesideTheUpdater) {
  struct Case {
    std::string own, target;
  } cases[] = {
      {"C:\\Tools\\updater.exe", "C:\\Tools\\Lumen_Courier.exe"},
      {"D:\\updater.exe", "D:\\Lumen_Courier.exe"},
      {"/opt/lumen/lumen-updater", "/opt/lumen/Lumen_Courier.exe"},
  };
  for (const Case& c : cases) {
    // The two-field settings give the host and the updater's own path. The target is the same
    // folder plus "Lumen_Courier.exe", for both backslash and slash paths.
    TForm1 other(toolkit, {server.Host(), c.own});
    EXPECT_EQ(other.TargetExePath(), c.target) << c.own;
  }
}

TEST_F(Form1Test, DefaultsComeFromTheBuildAndTheRunningProgram) {
  // Built with no settings, so host, scheme, path and keys come from the build macros and the
  // running executable.
  TForm1 other(toolkit);
  EXPECT_EQ(other.UpdateServerHost(), LUMEN_UPDATE_HOST);
  EXPECT_EQ(other.DigestUrl(),
            std::string(LUMEN_UPDATE_SCHEME) + "://" + LUMEN_UPDATE_HOST + kDigestPath);
  EXPECT_EQ(other.TargetExePath(), ExtractFilePath(OwnExecutablePath()) + "Lumen_Courier.exe");
  // Releases are verified exactly when the build has keys; nothing at run time turns it off.
  EXPECT_EQ(other.VerifiesReleases(), !BuiltInReleaseKeys().empty());
  // The limits: the archive's maximum from the build, the digest's size and deadline, and for
  // both transfers the connection limit and the minimum rate over a minute.
  EXPECT_EQ(other.HttpClient1.MaxBodyBytes, LUMEN_MAX_ARCHIVE_BYTES);
  // The digest transfer is capped at 64 bytes.
  EXPECT_EQ(other.HttpClient2.MaxBodyBytes, 64);
  EXPECT_EQ(other.HttpClient1.Deadline, std::chrono::milliseconds(0));
  EXPECT_EQ(other.HttpClient2.Deadline, std::chrono::seconds(30));
  for (const THttpClient* client : {&other.HttpClient1, &other.HttpClient2}) {
    EXPECT_EQ(client->ConnectTimeout, std::chrono::seconds(30));
    EXPECT_EQ(client->StallTimeout, std::chrono::seconds(60));
    EXPECT_EQ(client->MinimumRate, 1024);
  }
}

// Equal digests give exactly one request and box kBoxA; the archive is never fetched.
TEST_F(Form1Test, EqualDigestsSayThereIsNoUpdate) {
  server.ServeText(kDigestPath, kExeDigest);
  toolkit.QueueBoxAnswer(kIdOk);
  EXPECT_EQ(Check(), std::vector<TShownBox>{kBoxA});
  ExpectButtonsDisabledThroughout();
  ExpectStatusUntouched();

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kDigestPath);
  // Both headers are compared byte for byte.
  EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Lumen Courier Updater)");
}

// The comparison is exact. Another digest, a trailing newline, a leading space, uppercase hex, an
// empty body or one missing digit all count as different and offer the update. Answering No
// changes no control and downloads nothing.
TEST_F(Form1Test, DifferentDigestsOfferTheUpdateAndNoChangesNothing) {
  const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
  const std::string cases[] = {
      "d41d8cd98f00b204e9800998ecf8427e",  // another release
      kExeDigest + "\n",                   // saved with a trailing newline
      kExeDigest + "\r\n",
      " " + kExeDigest,
      upper,
      "",                        // empty body
      kExeDigest.substr(0, 31),  // one digit short
  };
  for (const std::string& remote : cases) {
    SCOPED_TRACE("remote digest \"" + remote + "\"");
    server.ServeText(kDigestPath, remote);
    // A snapshot of every control, compared after the check to show that the No answer left the
    // window as it was.
    const auto before = toolkit.Controls();
    toolkit.QueueBoxAnswer(kIdNo);
    EXPECT_EQ(Check(), std::vector<TShownBox>{BoxB(kIdNo)});
    EXPECT_EQ(toolkit.Controls(), before);
    ExpectStatusUntouched();
    ExpectButtonsDisabledThroughout();
  }
  EXPECT_EQ(form->DownloadTotal(), 0);
}

// A status other than success, a redirect, a body cut short, a refused connection and a missing
// local file each give kBoxC exactly once, with the buttons and status handled as in the other
// checks.
TEST_F(Form1Test, EveryFailureGivesOneWarning) {
  struct Case {
    const char* name;
    TReply reply;
    bool serverUp;
    bool exeExists;
  } cases[] = {
      {"not found", {.status = 404, .body = "missing"}, true, true},
      {"redirect", {.status = 302, .headers = {{"Location", "/moved/update.md5"}}}, true, true},
      {"server error", {.status = 500}, true, true},
      {"closed mid-body",
       {.body = kExeDigest.substr(0, 10), .mode = TBodyMode::Close, .announcedLength = 32},
       true,
       true},
      {"refused connection", {}, false, true},
      {"refused connection, no local file", {}, false, false},
      {"local file missing", {.body = kExeDigest}, true, false},
  };
  // A host whose connections are refused, used for the server-down cases.
  TRefusingPort refusing;
  // Served so that a followed redirect would show up in RequestCount at the end.
  server.ServeText("/moved/update.md5", kExeDigest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, because the host is fixed when the window is built.
    MakeForm(c.serverUp ? server.Host() : refusing.Host());
    server.Serve(kDigestPath, c.reply);
    if (c.exeExists) {
      test::WriteTextFile(exePath, kExeBytes);
    } else {
      // For the missing-file cases; if the file is already gone, the failed remove is harmless.
      std::remove(exePath.c_str());
    }
    toolkit.QueueBoxAnswer(kIdOk);
    EXPECT_EQ(Check(), std::vector<TShownBox>{kBoxC});
    ExpectButtonsDisabledThroughout();
    ExpectStatusUntouched();
  }
  // A redirect is reported, never followed.
  EXPECT_EQ(server.RequestCount("/moved/update.md5"), 0u);
}

// The companion file is opened only once the digest has arrived: with the server down it is never
// read, and kBoxC still appears.
TEST_F(Form1Test, LocalFileIsReadOnlyAfterTheServerAnswered) {
  TRefusingPort refusing;
  struct Case {
    const char* name;
    bool serverUp;
    TShownBox box;
    bool read;
  } cases[] = {{"server down", false, kBoxC, false}, {"server up", true, kBoxA, true}};
  server.ServeText(kDigestPath, kExeDigest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeForm(c.serverUp ? server.Host() : refusing.Host());
    // Reports whether exePath was opened while this case ran.
    TFileOpenWatch watch(exePath);
    toolkit.QueueBoxAnswer(kIdOk);
    EXPECT_EQ(Check(), std::vector<TShownBox>{c.box});
    EXPECT_EQ(watch.Opened(), c.read);
  }
}

// Trace of the handlers. Begin with 524288 sets the bar maximum and the total but leaves Label4.
// Work shows the count against the total and moves the bar. End shows the finished caption and
// puts the bar back to 0, keeping maximum and total. Work after end still counts against the old
// total. Begin 0 zeroes the total but leaves the label. A negative count is shown as it is.
TEST_F(Form1Test, ProgressHandlersMoveTheBarAndTheByteCount) {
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
    // Exactly one of the three calls runs for each step.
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

// Real transfers through HttpClient1 show that its progress handlers are connected. A chunked
// reply leaves the total at 0. A reply that breaks off throws EHttpError, yet the end handler
// still runs: the finished caption comes last and the bar returns to 0.
TEST_F(Form1Test, DownloadsThroughTheFirstClientDriveTheDisplay) {
  std::string body(524288, 'z');
  struct Case {
    const char* name;
    TReply reply;
    bool fails;
    std::string lastCount;
  } cases[] = {
      {"complete", {.body = body}, false, A("524288 байт из 524288 байт")},
      {"no length announced",
       {.body = body, .mode = TBodyMode::Chunked},
       false,
       A("524288 байт из 0 байт")},
      {"breaks off",
       {.body = body.substr(0, 10240), .mode = TBodyMode::Close, .announcedLength = 524288},
       true,
       A("10240 байт из 524288 байт")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Serve("/quorvale/Lumen_Courier.zip", c.reply);
    toolkit.ClearEvents();
    TMemoryStream stream;
    if (c.fails) {
      EXPECT_THROW(form->HttpClient1.Get(form->ArchiveUrl(), stream), EHttpError);
    } else {
      form->HttpClient1.Get(form->ArchiveUrl(), stream);
    }
    const auto history = toolkit.CaptionHistory("Label4");
    ASSERT_GE(history.size(), 2u);
    // The caption just before the finished one is the final count of bytes received.
    EXPECT_EQ(history[history.size() - 2], c.lastCount);
    EXPECT_EQ(history.back(), A("Готово."));
    EXPECT_EQ(toolkit.Control("ProgressBar1").progressPosition, 0);
    // At least one message processing each for begin, one work step and end.
    EXPECT_GE(toolkit.ProcessMessagesCount(), 3u);
  }
}

TEST_F(Form1Test, ButtonsCannotBePressedWhileTheCheckRuns) {
  server.ServeText(kDigestPath, kExeDigest);
  std::vector<bool> delivered;
  // Replaces HttpClient2's progress handler, so that both buttons are clicked while the digest
  // transfer is under way.
  form->HttpClient2.OnWork = [&](TComponent*, TWorkMode, int32_t) {
    delivered.push_back(toolkit.Click("Button1"));
    delivered.push_back(toolkit.Click("Button2"));
  };
  toolkit.QueueBoxAnswer(kIdOk);
  EXPECT_EQ(Check(), std::vector<TShownBox>{kBoxA});
  EXPECT_EQ(delivered, (std::vector<bool>{false, false}));
}

TEST_F(Form1Test, ClosingDuringATransferAbortsItAndClosesWithoutAWarning) {
  // Without the abort this reply would hold the transfer until the server shuts down.
  server.Serve(kDigestPath, {.body = "9001", .mode = TBodyMode::Stall, .announcedLength = 32});
  std::vector<bool> closedAtOnce;
  form->HttpClient2.OnWork = [&](TComponent*, TWorkMode, int32_t) {
    // Records whether the close took effect at once. It must not: the close waits until the
    // transfer has been aborted.
    closedAtOnce.push_back(toolkit.UserClose());
  };
  // No answer is queued and no box is shown: closing ends the check without the failure warning.
  // Afterwards the window is closed, no command is running and the client is idle.
  EXPECT_EQ(Check(), std::vector<TShownBox>{});
  EXPECT_EQ(closedAtOnce, std::vector<bool>{false});
  EXPECT_TRUE(toolkit.Closed());
  EXPECT_FALSE(form->CommandRunning());
  EXPECT_FALSE(form->HttpClient2.Busy());
}

TEST_F(Form1Test, ClosingWhenIdleIsAllowed) {
  // With no command running, the close takes effect at once.
  EXPECT_TRUE(toolkit.UserClose());
  EXPECT_TRUE(toolkit.Closed());
}

}  // namespace
}  // namespace lumen
