// What a hostile or broken update server can do to the window: nothing beyond the one warning.
// A digest or an archive without end, or larger than the window takes, and a digest that
// trickles, end in box C with the installed program as it was; a server that keeps the window
// waiting cannot keep it from being closed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/app/posix/install_fixture.h"
#include "tests/support/posix/raw_http_server.h"

namespace lumen::test {
namespace {

using namespace std::chrono_literals;

// The largest archive the windows of these tests take; the release archive is far smaller.
constexpr int64_t kArchiveCap = 1 << 20;

TRawReply Trickle(std::string body, size_t piece, std::chrono::milliseconds pause) {
  TRawReply reply = TRawReply::Complete(std::move(body));
  reply.piece = piece;
  reply.pause = pause;
  return reply;
}

class DownloadLimitsTest : public UpdateTest {
 protected:
  void SetUp() override { sandbox.InstallTarget(installed); }

  TForm1& MakeLimitedForm(const std::string& host, std::chrono::milliseconds digestDeadline) {
    form =
        std::make_unique<TForm1>(toolkit, TForm1Settings{.updateServerHost = host,
                                                         .ownExePath = sandbox.UpdaterPath(),
                                                         .maxArchiveBytes = kArchiveCap,
                                                         .digestDeadline = digestDeadline,
                                                         .trust = TTrustAnchor{},
                                                         .updateScheme = "http"});
    return *form;
  }

  const std::string installed = TUpdateSandbox::Program("1.0");
};

struct DigestCase {
  const char* name;
  TRawReply reply;
  std::chrono::milliseconds deadline = 30s;
  bool taken = false;  // the digest reached the comparison, which then offered the update
};

void PrintTo(const DigestCase& c, std::ostream* os) {
  *os << c.name;
}

class DigestLimitTest : public DownloadLimitsTest,
                        public ::testing::WithParamInterface<DigestCase> {};

TEST_P(DigestLimitTest, OnlyASmallTimelyDigestIsCompared) {
  const DigestCase& c = GetParam();
  TRawHttpServer server(c.reply);
  MakeLimitedForm(server.Host(), c.deadline);
  toolkit.QueueBoxAnswer(c.taken ? kIdNo : kIdOk);
  toolkit.Click("Button1");
  if (c.taken) {
    ASSERT_EQ(toolkit.Boxes().size(), 1u);
    EXPECT_EQ(toolkit.Boxes()[0].flags, kMbYesNo | kMbIconQuestion);
    EXPECT_EQ(sandbox.TargetBytes(), installed);
    return;
  }
  ExpectFailedCleanly(installed);
  EXPECT_EQ(server.Requests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DigestLimitTest,
    ::testing::Values(
        DigestCase{"SixtyFourBytes", TRawReply::Complete(std::string(64, '0')), 30s, true},
        DigestCase{"SixtyFiveBytes", TRawReply::Complete(std::string(65, '0'))},
        DigestCase{"Endless", TRawReply::Endless(std::string(4096, '0'))},
        // Moves a byte every 50 ms, so only the deadline can end it before its 3.2 s are up.
        DigestCase{"TricklesPastTheDeadline", Trickle(std::string(64, '0'), 1, 50ms), 1s}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArchiveCase {
  const char* name;
  TRawReply reply;
  // The byte count the window showed last, before "Готово.": none for a refusal up front.
  std::optional<std::string> lastCount;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) {
  *os << c.name;
}

class ArchiveLimitTest : public DownloadLimitsTest,
                         public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveLimitTest, LargerThanTheMaximumIsRefusedAndTheNextUpdateWorks) {
  const ArchiveCase& c = GetParam();
  TScopedNoDisplay noDisplay;
  TRawHttpServer server(c.reply);
  MakeLimitedForm(server.Host(), 30s);
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");
  ExpectFailedCleanly(installed);
  const std::vector<std::string> status = toolkit.CaptionHistory("Label4");
  if (c.lastCount) {
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[status.size() - 2], *c.lastCount);
    EXPECT_EQ(status.back(), Utf8ToAnsi("Готово."));
  } else {
    EXPECT_EQ(status, std::vector<std::string>{});
  }

  server.Serve(TRawReply::Complete(TUpdateSandbox::ReleaseArchive("2.0")));
  toolkit.ClearEvents();
  toolkit.Click("Button2");
  ExpectInstalled("2.0");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ArchiveLimitTest,
    ::testing::Values(ArchiveCase{"Endless", TRawReply::Endless(std::string(4096, 'z')),
                                  std::to_string(kArchiveCap) + Utf8ToAnsi(" байт из 0 байт")},
                      ArchiveCase{"AnnouncesOneByteTooMany",
                                  TRawReply::Complete(std::string(kArchiveCap + 1, 'z')),
                                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The user closes the window while the server keeps the transfer waiting; the stall limit is
// far off, so only the window's own turns can end the transfer in time.
TEST_F(DownloadLimitsTest, ClosingWhileTheServerKeepsATransferWaitingAbortsIt) {
  TRawReply silent;
  silent.end = TRawEnd::Stall;
  struct Case {
    const char* name;
    const char* button;
    TRawReply reply;
  } cases[] = {
      {"CheckBeforeTheReply", "Button1", silent},
      {"CheckMidBody", "Button1", TRawReply::Short(std::string(10, '9'), 32, TRawEnd::Stall)},
      {"UpdateBeforeTheReply", "Button2", silent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRawHttpServer server(c.reply);
    TForm1& form = MakeLimitedForm(server.Host(), 30s);
    toolkit.ClearEvents();
    form.HttpClient1.StallTimeout = 5s;
    form.HttpClient2.StallTimeout = 5s;
    std::vector<bool> closedAtOnce;
    toolkit.OnProcessMessages = [&] {
      if (closedAtOnce.empty()) closedAtOnce.push_back(toolkit.UserClose());
    };
    toolkit.Click(c.button);
    toolkit.OnProcessMessages = nullptr;

    EXPECT_EQ(closedAtOnce, std::vector<bool>{false});
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{});
    EXPECT_TRUE(toolkit.Closed());
    EXPECT_FALSE(form.CommandRunning());
    EXPECT_FALSE(form.HttpClient1.Busy());
    EXPECT_FALSE(form.HttpClient2.Busy());
    EXPECT_EQ(sandbox.TargetBytes(), installed);
  }
}

}  // namespace
}  // namespace lumen::test
