// The updater's runs without a person at the window, through the program's own entry: the exit
// code of --check, --install and --background against a current, an outdated and an unreachable
// server, the running program closed only on request, a staged rollout taken only by its share of
// installations, and the log line each run leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/installation_id.h"
#include "app/update_log.h"
#include "app/updater_run.h"
#include "digest/md5.h"
#include "platform/scripted_toolkit.h"
#include "tests/app/posix/install_fixture.h"
#include "tests/support/posix/loopback_server.h"
#include "tests/support/signed_release.h"
#include "tests/support/update_paths.h"

namespace lumen::test {
namespace {

using namespace std::chrono_literals;

// The window toolkit of a run is the test's scripted one, which outlives the run.
class TBorrowedToolkit : public IToolkit {
 public:
  // Forwards every call to the scripted toolkit it holds by reference. The run can own and destroy
  // this wrapper while the fixture keeps the toolkit and the boxes it recorded for the checks that
  // follow.
  explicit TBorrowedToolkit(IToolkit& inner) : inner_(inner) {}
  std::unique_ptr<IWindow> CreateForm(const TFormSpec& spec, IFormEvents& events) override {
    return inner_.CreateForm(spec, events);
  }
  void Run() override { inner_.Run(); }
  void RunWith(const std::function<void()>& first) override { inner_.RunWith(first); }
  bool PasswordPrompt(const std::string& caption, const std::string& label,
                      std::string& password) override {
    return inner_.PasswordPrompt(caption, label, password);
  }

 private:
  // Not owned. The fixture's toolkit must outlive each run that borrows it.
  IToolkit& inner_;
};

struct TRunOutcome {
  int code = -1;
  // Everything the run passed to its out and err callbacks, appended in the order it was written.
  std::string out;
  std::string err;
  int windows = 0;  // window toolkits the run made
};

// A run of the program's entry in `sandbox`'s folder against the server at `host`; a window it
// opens is made on `windows`.
TRunOutcome RunInSandbox(const TUpdateSandbox& sandbox, IToolkit& windows,
                         const std::vector<std::string>& args, const std::string& host,
                         TTrustAnchor trust = {}, std::chrono::milliseconds closeTimeout = 10s) {
  // The callbacks below write into outcome by reference, so none of them may be called after
  // RunInSandbox returns.
  TRunOutcome outcome;
  TRunEnvironment environment;
  // Each window toolkit the run asks for is counted, and each is a fresh wrapper around the same
  // scripted toolkit. Boxes from every window therefore land in one list.
  environment.makeWindowToolkit = [&] {
    ++outcome.windows;
    return std::make_unique<TBorrowedToolkit>(windows);
  };
  environment.out = [&](const std::string& text) { outcome.out += text; };
  environment.err = [&](const std::string& text) { outcome.err += text; };
  TForm1Settings& settings = environment.settings;
  settings.updateServerHost = host;
  settings.ownExePath = sandbox.UpdaterPath();
  // The close timeout limits how long an install waits for the running program to go. The busy
  // cases pass 500ms so that an ignoring companion fails fast.
  settings.companionCloseTimeout = closeTimeout;
  settings.trust = std::move(trust);
  // Runs reach the test's loopback servers with the http scheme.
  settings.updateScheme = "http";
  outcome.code = RunUpdater(args, std::move(environment));
  return outcome;
}

// What the runs share: the sandbox with release 1.0 installed, and a run of the program's entry
// pointed at a server and the sandbox.
class UnattendedRun : public UpdateTest {
 protected:
  // Every test starts from release 1.0 installed, which ExpectUnchanged compares against.
  UnattendedRun() { sandbox.InstallTarget(TUpdateSandbox::Program("1.0")); }

  TRunOutcome Run(const std::vector<std::string>& args, const std::string& host,
                  TTrustAnchor trust = {}) {
    return RunInSandbox(sandbox, toolkit, args, host, std::move(trust));
  }

  // A missing log file reads as empty text, so a test can assert that a run wrote nothing.
  std::string Log() const {
    const std::string path = sandbox / kUpdateLogFileName;
    return std::filesystem::exists(path) ? ReadTextFile(path) : std::string();
  }
  // The outcome line of the last run.
  std::string LastOutcome() const {
    const std::string log = Log();
    // rfind picks the last outcome line, so earlier runs in the same sandbox, as in the rollout
    // loops, cannot mask the newest one.
    const size_t at = log.rfind(" outcome: ");
    if (at == std::string::npos) return "<none>";
    // The label " outcome: " is 10 characters, so the text starts at at + 10. With no line feed
    // after it, find returns npos and substr keeps the rest of the log. For "x outcome:
    // current\n", at is 1, the line feed is at 18, and the count is 18 - 1 - 10 = 7, giving
    // "current".
    return log.substr(at + 10, log.find('\n', at) - at - 10);
  }
  void ExpectUnchanged() {
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"))
        << "the installed program changed";
    // The streamed message is built only when the expectation fails, that is when Leftovers has an
    // element, so front() is never called on an empty list.
    EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
    EXPECT_TRUE(sandbox.Starts().empty()) << "a program was started";
  }
};

// ---- --check and --background against the three kinds of server ----

enum class TServerKind { Current, Outdated, Unreachable };

struct CheckRunCase {
  const char* name;
  TServerKind server;
  const char* mode;
  int code;
  const char* outcome;  // the start of the log's outcome line
  bool window;          // the offer's window was made
};

// Makes gtest print each parameter as its case name rather than as raw bytes.
void PrintTo(const CheckRunCase& c, std::ostream* os) {
  *os << c.name;
}

class UnattendedCheck : public UnattendedRun, public ::testing::WithParamInterface<CheckRunCase> {};

TEST_P(UnattendedCheck, ExitsWithTheVerdictAndLogsIt) {
  const CheckRunCase& c = GetParam();
  TScopedNoDisplay noDisplay;
  TLoopbackServer server;
  TRefusingPort refusing;
  server.ServeText(kDigestPath, c.server == TServerKind::Current
                                    ? GetMD5(TUpdateSandbox::Program("1.0"))
                                    : "00000000000000000000000000000000");
  // The archive is served in every case, so the zero request count checked below shows that no
  // check mode downloads it.
  server.Serve(kArchivePath, {.body = TUpdateSandbox::ReleaseArchive("2.0")});
  // The offer a background run shows in its window is declined.
  if (c.window) toolkit.QueueBoxAnswer(kIdNo);

  // The Unreachable kind points the run at refusing's host. The loopback server still serves both
  // paths but is never asked.
  const TRunOutcome run =
      Run({c.mode}, c.server == TServerKind::Unreachable ? refusing.Host() : server.Host());

  EXPECT_EQ(run.code, c.code);
  EXPECT_EQ(run.windows, c.window ? 1 : 0);
  // Only the start is compared, because a failed outcome goes on with its reason after "failed: ".
  EXPECT_TRUE(LastOutcome().starts_with(c.outcome)) << Log();
  // Each run logs its mode on a line of its own, e.g. " run: --background".
  EXPECT_NE(Log().find(std::string(" run: ") + c.mode + "\n"), std::string::npos) << Log();
  // Only a check that could not be completed, and was not a background one, says so.
  const bool complains = c.server == TServerKind::Unreachable && c.code != kExitOk;
  // err is empty exactly when no complaint is due. CheckUnreachable must print something, while
  // BackgroundUnreachable fails quietly with kExitOk.
  EXPECT_EQ(run.err.empty(), !complains) << run.err;
  if (c.window) {
    // The assertion stops the test on a wrong box count before Boxes()[0] is indexed.
    ASSERT_EQ(toolkit.Boxes().size(), 1u);
    EXPECT_EQ(toolkit.Boxes()[0].text,
              Utf8ToAnsi("Доступно новая версия программы!\nУстановить сейчас?"));
  } else {
    EXPECT_TRUE(toolkit.Boxes().empty());
  }
  EXPECT_EQ(server.RequestCount(kArchivePath), 0u);
  ExpectUnchanged();
}

// Background runs exit kExitOk whatever the server does, with the verdict only in the log. Only
// --check maps current, available and failed to three different codes.
INSTANTIATE_TEST_SUITE_P(
    Servers, UnattendedCheck,
    ::testing::Values(CheckRunCase{"CheckCurrent", TServerKind::Current, "--check", kExitOk,
                                   "current", false},
                      CheckRunCase{"CheckOutdated", TServerKind::Outdated, "--check",
                                   kExitAvailable, "a release is available", false},
                      CheckRunCase{"CheckUnreachable", TServerKind::Unreachable, "--check",
                                   kExitFailed, "failed: ", false},
                      CheckRunCase{"BackgroundCurrent", TServerKind::Current, "--background",
                                   kExitOk, "current, nothing shown", false},
                      CheckRunCase{"BackgroundOutdated", TServerKind::Outdated, "--background",
                                   kExitOk, "offering the release in the window", true},
                      CheckRunCase{"BackgroundUnreachable", TServerKind::Unreachable,
                                   "--background", kExitOk, "failed: ", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnattendedRun, BackgroundOfferAcceptedInstallsAsTheWindowDoes) {
  TScopedNoDisplay noDisplay;
  TLoopbackServer server;
  server.ServeText(kDigestPath, "00000000000000000000000000000000");
  server.Serve(kArchivePath, {.body = TUpdateSandbox::ReleaseArchive("2.0")});
  // The Yes answer is queued before the run, since the run shows its box by itself during
  // RunUpdater.
  toolkit.QueueBoxAnswer(kIdYes);

  const TRunOutcome run = Run({"--background"}, server.Host());

  EXPECT_EQ(run.code, kExitOk);
  EXPECT_EQ(run.windows, 1);
  EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("2.0"));
  // A person said Yes in the window: the new program starts as after the window's own offer.
  ASSERT_TRUE(sandbox.WaitForStarts(1));
  EXPECT_EQ(sandbox.Starts(), std::vector<std::string>{"2.0 0"});
  EXPECT_TRUE(toolkit.Closed());
  EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
  // As with Leftovers, front() is reached only when the list has an element.
  EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
}

// ---- --install ----

TEST_F(UnattendedRun, InstallReplacesTheProgramWithoutStartingIt) {
  TScopedNoDisplay noDisplay;
  TLoopbackServer server;
  server.ServeText(kDigestPath, "00000000000000000000000000000000");
  server.Serve(kArchivePath, {.body = TUpdateSandbox::ReleaseArchive("2.0")});

  const TRunOutcome run = Run({"--install"}, server.Host());

  EXPECT_EQ(run.code, kExitInstalled) << run.err;
  EXPECT_EQ(run.windows, 0);
  EXPECT_TRUE(toolkit.Boxes().empty());
  EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("2.0"));
  EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
  EXPECT_EQ(LastOutcome(), "installed");
  // Each stage leaves its own log line, so after a run it is clear how far it got.
  for (const char* step : {" check: ", " download: ", " install: "}) {
    EXPECT_NE(Log().find(step), std::string::npos) << step << " in\n" << Log();
  }
  // It was not running, so nobody asked for it to be started.
  EXPECT_FALSE(sandbox.WaitForStarts(1, std::chrono::seconds(2)));
}

TEST_F(UnattendedRun, InstallOfTheCurrentProgramFetchesNothing) {
  TScopedNoDisplay noDisplay;
  TLoopbackServer server;
  // Serving the installed program's own MD5 makes the server current, so the install ends at the
  // check.
  server.ServeText(kDigestPath, GetMD5(TUpdateSandbox::Program("1.0")));
  server.Serve(kArchivePath, {.body = TUpdateSandbox::ReleaseArchive("2.0")});

  const TRunOutcome run = Run({"--install"}, server.Host());

  EXPECT_EQ(run.code, kExitCurrent);
  EXPECT_EQ(server.RequestCount(kArchivePath), 0u);
  EXPECT_EQ(LastOutcome(), "current, nothing to install");
  ExpectUnchanged();
}

TEST_F(UnattendedRun, InstallOfABrokenArchiveFailsAndChangesNothing) {
  TScopedNoDisplay noDisplay;
  TLoopbackServer server;
  server.ServeText(kDigestPath, "00000000000000000000000000000000");
  // An HTML page in place of the archive must fail the install before anything is replaced.
  server.Serve(kArchivePath, {.body = "<html>Service temporarily unavailable</html>"});

  const TRunOutcome run = Run({"--install"}, server.Host());

  EXPECT_EQ(run.code, kExitFailed);
  EXPECT_FALSE(run.err.empty());
  EXPECT_TRUE(LastOutcome().starts_with("failed: ")) << Log();
  ExpectUnchanged();
}

TEST_F(UnattendedRun, BadCommandLineExitsWithUsageAndTouchesNothing) {
  TRefusingPort refusing;
  // --now is not an option, so the run stops at parsing: it gives the usage code and a message on
  // err, and writes no log file.
  const TRunOutcome run = Run({"--install", "--now"}, refusing.Host());
  EXPECT_EQ(run.code, kExitUsage);
  EXPECT_NE(run.err.find("unknown option --now"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Exit status:"), std::string::npos);
  EXPECT_TRUE(Log().empty());

  // --help is not an error. It exits kExitOk, prints exactly CommandLineHelp() on out and leaves
  // err empty.
  const TRunOutcome help = Run({"--help"}, refusing.Host());
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_EQ(help.out, CommandLineHelp());
  EXPECT_TRUE(help.err.empty());
}

// ---- --install while the program runs ----

struct BusyCase {
  const char* name;
  std::vector<std::string> args;
  TestWindowSpec::OnClose onClose;
  bool closeRequested;
  int code;
};

void PrintTo(const BusyCase& c, std::ostream* os) {
  *os << c.name;
}

class UnattendedBusy : public CompanionTest, public ::testing::WithParamInterface<BusyCase> {
 protected:
  UnattendedBusy() { server_.Serve(kDigestPath, TRawReply::Complete(std::string(32, '0'))); }
};

TEST_P(UnattendedBusy, ClosesTheProgramOnlyWhenToldAndInstallsOnlyOnceItIsGone) {
  const BusyCase& c = GetParam();
  TestWindowProcess companion(Titled("Lumen_courier", c.onClose));
  // Short, so that a companion that ignores the request costs the test little.
  const TRunOutcome run = RunInSandbox(sandbox, toolkit, c.args, server_.Host(), {}, 500ms);

  EXPECT_EQ(run.code, c.code);
  EXPECT_EQ(run.windows, 0);
  EXPECT_EQ(companion.CloseRequestArrived(c.closeRequested ? 10 : 0), c.closeRequested);
  EXPECT_TRUE(toolkit.Boxes().empty());
  // Only ToldAndItCloses installs. The two busy cases fall through to the checks after the return.
  if (c.code == kExitInstalled) {
    EXPECT_TRUE(companion.ExitedCleanly());
    // Closed on request, so started again.
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("2.0"));
    ASSERT_TRUE(sandbox.WaitForStarts(1));
    EXPECT_EQ(sandbox.Starts(), std::vector<std::string>{"2.0 0"});
    return;
  }
  // A busy run says on err that nothing was changed and logs a "busy: " outcome.
  EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
  EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"));
  EXPECT_TRUE(sandbox.Starts().empty());
  // The log is read directly here and must exist, since a busy run still writes its outcome.
  const std::string log = ReadTextFile(sandbox / kUpdateLogFileName);
  EXPECT_NE(log.find(" outcome: busy: "), std::string::npos) << log;
}

// NotToldToClose and ToldButItNeverCloses both end with kExitBusy. They differ only in whether a
// close request reaches the companion.
INSTANTIATE_TEST_SUITE_P(Programs, UnattendedBusy,
                         ::testing::Values(BusyCase{"NotToldToClose",
                                                    {"--install"},
                                                    TestWindowSpec::OnClose::kDestroy,
                                                    false,
                                                    kExitBusy},
                                           BusyCase{"ToldAndItCloses",
                                                    {"--install", "--close-program"},
                                                    TestWindowSpec::OnClose::kDestroy,
                                                    true,
                                                    kExitInstalled},
                                           BusyCase{"ToldButItNeverCloses",
                                                    {"--install", "--close-program"},
                                                    TestWindowSpec::OnClose::kIgnore,
                                                    true,
                                                    kExitBusy}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a staged rollout ----

// Release 2.0, signed, rolled out to a share of installations; release 1.0 is installed.
class RolloutRun : public UnattendedRun {
 protected:
  // Publishes 2.0 at the given share: the signed archive under its release name, its digest, the
  // metadata carrying the percent, and key set 1.
  void Publish(uint32_t percent) {
    const std::string archive = TUpdateSandbox::ReleaseArchive("2.0");
    TReleaseMeta fields = publisher.Describe(archive, TUpdateSandbox::Program("2.0"), 7);
    fields.rolloutPercent = percent;
    const TSignedRelease release = publisher.Release(archive, fields);
    server.Serve(kUpdateFolder + release.archiveName, {.body = release.archive});
    server.ServeText(kDigestPath, release.digest);
    server.ServeText(kMetaPath, release.meta);
    server.ServeText(kUpdateFolder + "keyset.1", publisher.KeySet(1));
  }

  // Installation `i` of a fleet: its own identifier beside the program.
  void BecomeInstallation(int i) {
    // Four %08x fields give 32 hex digits, plus the terminating null.
    char id[33];
    // The unsigned arithmetic wraps modulo 2^32, and the last field adds i to a constant, so each
    // i gets its own identifier.
    std::snprintf(id, sizeof id, "%08x%08x%08x%08x", i * 2654435761u, i ^ 0x5bd1e995u,
                  i * 40503u + 7u, 0xc0ffeeu + static_cast<unsigned>(i));
    // Rewriting the file before each run turns the same sandbox into another installation.
    WriteTextFile(sandbox / kInstallationIdFileName, std::string(id) + "\n");
  }

  // How many of `count` installations a background check offers the release to.
  int OfferedInBackground(int count) {
    int offered = 0;
    for (int i = 0; i < count; ++i) {
      BecomeInstallation(i);
      // Each pass is a --check, whose exit code tells offered (kExitAvailable) from not offered
      // (kExitOk).
      const TRunOutcome run = Run({"--check"}, server.Host(), publisher.Anchor());
      // Any other code, such as a failed check, fails the test and counts as not offered.
      EXPECT_TRUE(run.code == kExitOk || run.code == kExitAvailable) << run.err;
      if (run.code == kExitAvailable) ++offered;
    }
    return offered;
  }

  TScopedNoDisplay noDisplay;
  TTestPublisher publisher;
  TLoopbackServer server;
};

TEST_F(RolloutRun, AThirdOfTheFleetGetsA30PercentReleaseAndEveryoneWhoAsks) {
  Publish(30);
  const int offered = OfferedInBackground(1000);
  // 30% of 1000 is 300. The band of 50 either way allows for how the identifiers happen to fall.
  EXPECT_GE(offered, 250);
  EXPECT_LE(offered, 350);
  EXPECT_NE(Log().find("rollout: the release goes to 30% of installations"), std::string::npos);

  // A person who checks in the window is always offered it, whatever the bucket.
  int asked = 0;
  for (int i = 0; i < 1000; ++i) {
    BecomeInstallation(i);
    MakeForm(server.Host(), 10s, publisher.Anchor());
    // No is queued before each click, so every offer is declined and 1.0 stays, as ExpectUnchanged
    // checks at the end.
    toolkit.QueueBoxAnswer(kIdNo);
    toolkit.Click("Button1");
    // A box counts only when this click added exactly one. The list reaching i + 1 on every pass
    // therefore means every installation was offered.
    if (toolkit.Boxes().size() == static_cast<size_t>(asked + 1)) ++asked;
  }
  EXPECT_EQ(asked, 1000);
  EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
  for (const TShownBox& box : toolkit.Boxes()) {
    EXPECT_EQ(box.text, Utf8ToAnsi("Доступно новая версия программы!\nУстановить сейчас?"));
  }
  ExpectUnchanged();
}

TEST_F(RolloutRun, APausedReleaseReachesNobodyInTheBackground) {
  // A 0% share is a paused release: no --check offers it, --install treats the program as current,
  // and --background opens no window.
  Publish(0);
  EXPECT_EQ(OfferedInBackground(200), 0);
  BecomeInstallation(1);
  EXPECT_EQ(Run({"--install"}, server.Host(), publisher.Anchor()).code, kExitCurrent);
  EXPECT_EQ(Run({"--background"}, server.Host(), publisher.Anchor()).windows, 0);
  EXPECT_NE(Log().find("rollout: the release goes to 0% of installations; this one is not"),
            std::string::npos);
  ExpectUnchanged();
}

TEST_F(RolloutRun, AnInstallationWhoseIdentifierCannotBeKeptWaitsForTheWholeRollout) {
  Publish(99);
  // A folder where the identifier's file belongs: it can be neither read nor made.
  std::filesystem::create_directory(sandbox / kInstallationIdFileName);
  // Without an identifier that can be kept, the installation is left out even at 99%, so the check
  // exits kExitOk.
  EXPECT_EQ(Run({"--check"}, server.Host(), publisher.Anchor()).code, kExitOk);
  EXPECT_NE(Log().find("rollout: no identifier of this installation can be kept"),
            std::string::npos)
      << Log();
  std::filesystem::remove(sandbox / kInstallationIdFileName);
  // With the folder gone and the share at 100, the same installation is offered the release.
  Publish(100);
  EXPECT_EQ(Run({"--check"}, server.Host(), publisher.Anchor()).code, kExitAvailable);
}

}  // namespace
}  // namespace lumen::test
