// The update window driven through the scripted toolkit, with its real HTTP clients talking to
// a loopback server: the update check and its failures, downloads on the progress display, and
// closing during a command.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "platform/codepage.h"
#include "platform/scripted_toolkit.h"
#include "platform/stream.h"
#include "tests/app/form_fixture.h"
#include "tests/support/posix/file_watch.h"
#include "tests/support/posix/loopback_server.h"
#include "tests/support/update_paths.h"

namespace lumen {
namespace {

using test::A;
using test::kDigestPath;
using test::kExeBytes;
using test::kExeDigest;
using test::TBodyMode;
using test::TFileOpenWatch;
using test::TLoopbackServer;
using test::TRefusingPort;
using test::TReply;

// The icon flags and the answer are part of each comparison, so the same text shown with other
// flags, or closed with another answer, does not match.
const TShownBox kBoxA{A("Для вашей программы обновлений нет."), A("Информация"), 0x40, kIdOk};
const TShownBox kBoxC{A("Сервис не доступен, попробуйте позже."), A("Внимание"), 0x30, kIdOk};
// The box records the answer the test queued, so the offer is built per case: `BoxB(kIdNo)` is the
// offer that was declined.
TShownBox BoxB(int answer) {
  return {A("Доступно новая версия программы!") + "\n" + A("Установить сейчас?"), A("Информация"),
          0x24, answer};
}

// Each test gets its own loopback server and a form pointed at it; a test that needs another host
// calls `MakeForm` again, which replaces the form.
class Form1Test : public test::FormFixture {
 protected:
  void SetUp() override {
    FormFixture::SetUp();
    // The form is made only after the fixture's own set-up has run.
    MakeForm(server.Host());
  }
  // Presses the check button as the user would and returns the boxes it showed.
  std::vector<TShownBox> Check() {
    // Clearing first makes `Events()` and `Boxes()` describe this press alone, which the loops
    // below rely on when they check several times on one form.
    toolkit.ClearEvents();
    // `Click` reports whether the press reached the button; a disabled button yields false, as the
    // test of presses during a check shows.
    EXPECT_TRUE(toolkit.Click("Button1"));
    return toolkit.Boxes();
  }
  // Nothing the check did may show on the window's status line or bar.
  void ExpectStatusUntouched() {
    for (const TScriptEvent& e : toolkit.Events()) {
      EXPECT_FALSE(e.kind == TScriptEventKind::Caption) << e.control << " " << e.text;
      EXPECT_FALSE(e.kind == TScriptEventKind::ProgressRange ||
                   e.kind == TScriptEventKind::ProgressPosition);
    }
  }
  // The command disabled both buttons first and enabled them again last.
  void ExpectButtonsDisabledThroughout() {
    // Exactly four enable changes: the two buttons off (value 0), then the two on again (value 1),
    // with no other event before the first or after the last.
    const auto enables = toolkit.Events(TScriptEventKind::Enabled);
    ASSERT_EQ(enables.size(), 4u);
    EXPECT_EQ(toolkit.Events().front().kind, TScriptEventKind::Enabled);
    EXPECT_EQ(toolkit.Events().back().kind, TScriptEventKind::Enabled);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(enables[i].value, i < 2 ? 0 : 1);
    EXPECT_TRUE(toolkit.Control("Button1").enabled);
    EXPECT_TRUE(toolkit.Control("Button2").enabled);
  }

  TLoopbackServer server;
};

TEST_F(Form1Test, EqualDigestsSayThereIsNoUpdate) {
  server.ServeText(kDigestPath, kExeDigest);
  toolkit.QueueBoxAnswer(kIdOk);
  EXPECT_EQ(Check(), std::vector<TShownBox>{kBoxA});
  ExpectButtonsDisabledThroughout();
  ExpectStatusUntouched();

  // The check made one request only, for the digest, with the expected headers.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kDigestPath);
  EXPECT_EQ(requests[0].Header("Accept"), "text/html, */*");
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mozilla/3.0 (compatible; Lumen Courier Updater)");
}

TEST_F(Form1Test, DifferentDigestsOfferTheUpdateAndNoChangesNothing) {
  const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
  // Each of these differs from the local digest by at least one byte, and each is treated as a
  // different release, down to a trailing line end, a leading space or an empty body.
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
    // The controls are captured before the check, so declining can be shown to leave every control
    // exactly as it was.
    const auto before = toolkit.Controls();
    toolkit.QueueBoxAnswer(kIdNo);
    EXPECT_EQ(Check(), std::vector<TShownBox>{BoxB(kIdNo)});
    EXPECT_EQ(toolkit.Controls(), before);
    ExpectStatusUntouched();
    ExpectButtonsDisabledThroughout();
  }
  // A total of 0 shows that declining never started the archive download.
  EXPECT_EQ(form->DownloadTotal(), 0);
}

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
  // Connections to this port are refused, which gives the cases that have no server a host that
  // answers at once.
  TRefusingPort refusing;
  // The redirect target serves a valid digest, so following the redirect would have succeeded; the
  // zero count at the end is what shows it was not followed.
  server.ServeText("/moved/update.md5", kExeDigest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh form for each case, pointed at either the live server or the refusing port.
    MakeForm(c.serverUp ? server.Host() : refusing.Host());
    server.Serve(kDigestPath, c.reply);
    // The local file is written or removed on every pass, because an earlier case may have removed
    // it.
    if (c.exeExists) {
      test::WriteTextFile(exePath, kExeBytes);
    } else {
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
    // The watch records whether the local program was opened, so the server-down case can show
    // that it was never read.
    TFileOpenWatch watch(exePath);
    toolkit.QueueBoxAnswer(kIdOk);
    EXPECT_EQ(Check(), std::vector<TShownBox>{c.box});
    EXPECT_EQ(watch.Opened(), c.read);
  }
}

TEST_F(Form1Test, DownloadsThroughTheFirstClientDriveTheDisplay) {
  // 524288 bytes is the count each case expects to see on the status line.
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
      // A body that breaks off makes `Get` throw, yet the display below must still end as it does
      // after a complete transfer.
      EXPECT_THROW(form->HttpClient1.Get(form->ArchiveUrl(), stream), EHttpError);
    } else {
      form->HttpClient1.Get(form->ArchiveUrl(), stream);
    }
    const auto history = toolkit.CaptionHistory("Label4");
    ASSERT_GE(history.size(), 2u);
    // The entry before the last is the final count, in the form "received байт из announced байт";
    // a chunked reply announces no length and shows 0.
    EXPECT_EQ(history[history.size() - 2], c.lastCount);
    EXPECT_EQ(history.back(), A("Готово."));
    // The bar is back at 0, and messages were let through at least three times while the transfer
    // ran.
    EXPECT_EQ(toolkit.Control("ProgressBar1").progressPosition, 0);
    EXPECT_GE(toolkit.ProcessMessagesCount(), 3u);
  }
}

TEST_F(Form1Test, ButtonsCannotBePressedWhileTheCheckRuns) {
  server.ServeText(kDigestPath, kExeDigest);
  std::vector<bool> delivered;
  // `OnWork` fires in the middle of the transfer, so these presses arrive while the check is
  // running; both must come back undelivered.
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
    // The close is asked for during the transfer; false means the window did not close at once but
    // after the aborted command had ended, and without a warning box.
    closedAtOnce.push_back(toolkit.UserClose());
  };
  EXPECT_EQ(Check(), std::vector<TShownBox>{});
  EXPECT_EQ(closedAtOnce, std::vector<bool>{false});
  EXPECT_TRUE(toolkit.Closed());
  EXPECT_FALSE(form->CommandRunning());
  EXPECT_FALSE(form->HttpClient2.Busy());
}

}  // namespace
}  // namespace lumen
