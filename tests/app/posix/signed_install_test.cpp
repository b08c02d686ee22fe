// Updates with a release key: only what the publisher signed is installed. A statement that is
// missing, too large, endless, malformed, signed by another key or edited, a digest that is not
// the signed one, an older release, an archive or a program that is not the signed one: each
// ends in the one warning, with the program and its folder as they were, the companion never
// asked to close, the archive never opened when the archive is at fault, and never more bytes
// taken than the statement allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "digest/md5.h"
#include "release/crypto.h"
#include "release/installed_release.h"
#include "tests/app/posix/install_fixture.h"
#include "tests/support/posix/raw_http_server.h"
#include "tests/support/signed_release.h"

namespace lumen::test {
namespace {

using namespace std::chrono_literals;

const std::string kDigestPath = "/quorvale/update.md5";
const std::string kArchivePath = "/quorvale/Lumen_Courier.zip";
const std::string kStatementPath = "/quorvale/Lumen_Courier.zip.sig";
constexpr uint64_t kSerial = 7;

// The server publishes release 2.0, signed, as serial 7; release 1.0 is installed and its
// companion window is open on the private X server.
class SignedUpdateTest : public CompanionTest {
 protected:
  SignedUpdateTest() { Publish(release); }

  void Publish(const TSignedRelease& published) {
    server_.Serve(kArchivePath, TRawReply::Complete(published.archive));
    server_.Serve(kDigestPath, TRawReply::Complete(published.digest));
    server_.Serve(kStatementPath, TRawReply::Complete(published.statement));
  }

  // A window that knows the publisher's key, and records what it does with the archive and how
  // many bytes its transfers kept.
  TForm1& MakeSignedForm() {
    TForm1& made = MakeForm(server_.Host(), 10s, {publisher.Key()});
    made.ZipArchiver1.AfterOpen = [this](TZABaseArchiver&) { ++archiveOpens; };
    Count(made.HttpClient1, archiveBytes);
    Count(made.HttpClient2, smallFileBytes);
    return made;
  }

  // The largest running total the client reported: what its sink holds at most.
  static void Count(THttpClient& client, int32_t& largest) {
    client.OnWork = [&largest, inner = client.OnWork](TComponent* sender, TWorkMode mode,
                                                      int32_t count) {
      largest = std::max(largest, count);
      if (inner) inner(sender, mode, count);
    };
  }

  std::optional<std::string> SerialFile() const {
    const std::string path = InstalledSerialPath(sandbox.TargetPath());
    if (!std::filesystem::exists(path)) return std::nullopt;
    return ReadTextFile(path);
  }

  // The one warning; the program, the recorded serial and the folder as they were; the companion
  // not asked to close; the archive never taken when the archive was at fault.
  void ExpectRefused(TestWindowProcess& companion, const std::optional<std::string>& serial,
                     bool archiveAtFault) {
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});
    EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"));
    EXPECT_EQ(SerialFile(), serial);
    std::vector<std::string> leftovers = sandbox.Leftovers();
    std::erase(leftovers, "Lumen_Courier.exe.release");
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    EXPECT_FALSE(toolkit.Closed());
    EXPECT_TRUE(sandbox.Starts().empty());
    EXPECT_FALSE(companion.CloseRequestArrived(0));
    ExpectArchiveClosed();
    if (archiveAtFault) {
      EXPECT_EQ(archiveOpens, 0) << "the reader saw bytes nobody signed";
    }
    EXPECT_LE(archiveBytes, static_cast<int64_t>(release.archive.size()));
    EXPECT_LE(smallFileBytes, static_cast<int64_t>(kMaxStatementBytes));
  }

  TTestPublisher publisher;
  const std::string program = TUpdateSandbox::Program("2.0");
  const TSignedRelease release =
      publisher.Release(TUpdateSandbox::ReleaseArchive("2.0"), program, kSerial);
  int archiveOpens = 0;
  int32_t archiveBytes = 0;
  int32_t smallFileBytes = 0;
};

// ---- the statement, for the check and the update alike ----

struct StatementFault {
  const char* name;
  std::function<void(TUpdateSandbox&, TRawHttpServer&, const TSignedRelease&)> arrange;
  bool checkOnly = false;  // the update does not read the digest
};

void PrintTo(const StatementFault& c, std::ostream* os) {
  *os << c.name;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the statement");
  return text.replace(at, from.size(), to);
}

// Serves `body` whole at `path`, with its length.
void ServeAt(TRawHttpServer& server, const std::string& path, std::string body) {
  server.Serve(path, TRawReply::Complete(std::move(body)));
}

void ServeStatement(TRawHttpServer& server, std::string text) {
  ServeAt(server, kStatementPath, std::move(text));
}

std::vector<StatementFault> StatementFaults() {
  using S = TUpdateSandbox;
  using R = TSignedRelease;
  return {
      {"NotFound",
       [](S&, TRawHttpServer& server, const R&) {
         server.Serve(kStatementPath, TRawReply::Complete("not here", 404));
       }},
      {"Empty", [](S&, TRawHttpServer& server, const R&) { ServeStatement(server, ""); }},
      {"LongerThan4KiB",
       [](S&, TRawHttpServer& server, const R& r) {
         ServeStatement(server, r.statement + std::string(kMaxStatementBytes, '\n'));
       }},
      {"Endless",
       [](S&, TRawHttpServer& server, const R& r) {
         server.Serve(kStatementPath, TRawReply::Endless(r.statement));
       }},
      {"CarriageReturns",
       [](S&, TRawHttpServer& server, const R& r) {
         std::string text;
         for (const char c : r.statement)
           text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         ServeStatement(server, text);
       }},
      {"UnknownKeyId",
       [](S&, TRawHttpServer& server, const R& r) {
         const TTestPublisher stranger("someone-else");
         TReleaseStatement fields = r.fields;
         fields.keyId = "someone-else";
         ServeStatement(server, stranger.Sign(fields));
       }},
      {"SignedByAnotherKeyOfTheSameId",
       [](S&, TRawHttpServer& server, const R& r) {
         ServeStatement(server, TTestPublisher(r.fields.keyId).Sign(r.fields));
       }},
      {"SerialEditedAfterSigning",
       [](S&, TRawHttpServer& server, const R& r) {
         ServeStatement(server, Replaced(r.statement, "serial 7\n", "serial 8\n"));
       }},
      {"ArchiveHashEditedAfterSigning",
       [](S&, TRawHttpServer& server, const R& r) {
         const std::string hash = Sha256Hex(r.fields.archiveSha256);
         ServeStatement(server, Replaced(r.statement, hash, Sha256Hex(Sha256("other"))));
       }},
      {"OlderThanTheInstalledRelease",
       [](S& sandbox, TRawHttpServer&, const R&) {
         WriteInstalledSerial(sandbox.TargetPath(), kSerial + 1);
       }},
      {"DigestIsNotTheSignedOne",
       [](S&, TRawHttpServer& server, const R&) {
         server.Serve(kDigestPath, TRawReply::Complete(GetMD5(TUpdateSandbox::Program("3.0"))));
       },
       true},
  };
}

// Each fault with each command that meets it.
std::vector<std::tuple<StatementFault, const char*>> StatementFaultsByCommand() {
  std::vector<std::tuple<StatementFault, const char*>> cases;
  for (const StatementFault& fault : StatementFaults()) {
    cases.emplace_back(fault, "Button1");
    if (!fault.checkOnly) cases.emplace_back(fault, "Button2");
  }
  return cases;
}

class StatementFaultTest
    : public SignedUpdateTest,
      public ::testing::WithParamInterface<std::tuple<StatementFault, const char*>> {};

TEST_P(StatementFaultTest, WarnsBeforeTheArchiveIsFetched) {
  const auto& [fault, button] = GetParam();
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  fault.arrange(sandbox, server_, release);
  const std::optional<std::string> serial = SerialFile();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click(button);
  ExpectRefused(companion, serial, true);
  EXPECT_EQ(server_.Requests(kArchivePath), 0u);
  EXPECT_EQ(server_.Requests(kStatementPath), 1u);
}

INSTANTIATE_TEST_SUITE_P(Statements, StatementFaultTest,
                         ::testing::ValuesIn(StatementFaultsByCommand()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

// ---- the archive and the program in it, against a statement that verifies ----

struct ArchiveFault {
  const char* name;
  std::function<void(TRawHttpServer&, const TTestPublisher&, const TSignedRelease&)> arrange;
  bool archiveAtFault = true;  // else the archive is the signed one and may be opened
};

void PrintTo(const ArchiveFault& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ArchiveFault> ArchiveFaults() {
  using P = TTestPublisher;
  using R = TSignedRelease;
  return {
      {"OneBitFlipped",
       [](TRawHttpServer& server, const P&, const R& r) {
         std::string archive = r.archive;
         archive[archive.size() / 2] ^= 0x10;
         ServeAt(server, kArchivePath, archive);
       }},
      {"LongerThanSigned", [](TRawHttpServer& server, const P&,
                              const R& r) { ServeAt(server, kArchivePath, r.archive + "x"); }},
      {"LongerThanSignedWithoutLength",
       [](TRawHttpServer& server, const P&, const R& r) {
         server.Serve(kArchivePath, TRawReply::Chunked(r.archive + std::string(5000, 'x'), 1000));
       }},
      {"EndlessWithoutLength",
       [](TRawHttpServer& server, const P&, const R& r) {
         server.Serve(kArchivePath, TRawReply::Endless(r.archive));
       }},
      {"ShorterThanSigned",
       [](TRawHttpServer& server, const P&, const R& r) {
         ServeAt(server, kArchivePath, r.archive.substr(0, r.archive.size() - 1));
       }},
      {"AnotherArchiveOfTheSameSize",
       [](TRawHttpServer& server, const P&, const R& r) {
         std::string other = TUpdateSandbox::ReleaseArchive("3.0");
         other.resize(r.archive.size(), '\0');
         ServeAt(server, kArchivePath, other);
       }},
      {"ProgramIsNotTheSignedOne",
       [](TRawHttpServer& server, const P& publisher, const R& r) {
         TReleaseStatement fields = r.fields;
         fields.entrySha256 = Sha256(TUpdateSandbox::Program("3.0"));
         ServeStatement(server, publisher.Sign(fields));
       },
       false},
      {"ProgramIsNotOfTheSignedSize",
       [](TRawHttpServer& server, const P& publisher, const R& r) {
         TReleaseStatement fields = r.fields;
         fields.entrySize += 1;
         ServeStatement(server, publisher.Sign(fields));
       },
       false},
  };
}

class ArchiveFaultTest : public SignedUpdateTest,
                         public ::testing::WithParamInterface<ArchiveFault> {};

TEST_P(ArchiveFaultTest, WarnsWithoutAskingTheCompanionToClose) {
  const ArchiveFault& c = GetParam();
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  c.arrange(server_, publisher, release);
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");
  ExpectRefused(companion, std::nullopt, c.archiveAtFault);
  EXPECT_EQ(server_.Requests(kArchivePath), 1u);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveFaultTest, ::testing::ValuesIn(ArchiveFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- signed releases that install ----

// Installs through the check's question, closing the companion; the serial is recorded.
TEST_F(SignedUpdateTest, InstallsASignedReleaseAndRecordsItsSerial) {
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdYes);  // the new version: install it
  toolkit.QueueBoxAnswer(kIdYes);  // the companion: close it
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 2u);
  EXPECT_EQ(toolkit.Boxes()[1].text, kBoxDText);
  EXPECT_TRUE(companion.CloseRequestArrived(0));
  EXPECT_EQ(SerialFile(), std::optional<std::string>("7\n"));
  EXPECT_EQ(archiveOpens, 1);
  EXPECT_EQ(archiveBytes, static_cast<int64_t>(release.archive.size()));
  std::filesystem::remove(InstalledSerialPath(sandbox.TargetPath()));
  ExpectInstalled("2.0");
}

// After release 7, a signed release 6 is refused; release 7 again is taken (it repairs a damaged
// program).
TEST_F(SignedUpdateTest, AnOlderSignedReleaseIsRefusedAfterANewerOne) {
  TScopedNoDisplay noDisplay;
  MakeSignedForm();
  toolkit.Click("Button2");
  ASSERT_TRUE(sandbox.WaitForStarts(1));
  ASSERT_EQ(SerialFile(), std::optional<std::string>("7\n"));

  const std::string older = TUpdateSandbox::Program("1.5");
  Publish(publisher.Release(TUpdateSandbox::ReleaseArchive("1.5"), older, kSerial - 1));
  for (const char* button : {"Button1", "Button2"}) {
    toolkit.ClearEvents();
    MakeSignedForm();
    toolkit.QueueBoxAnswer(kIdOk);
    toolkit.Click(button);
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC}) << button;
    EXPECT_TRUE(sandbox.TargetBytes() == program) << button;
    EXPECT_EQ(SerialFile(), std::optional<std::string>("7\n")) << button;
    EXPECT_EQ(server_.Requests(kArchivePath), 1u) << button;
  }

  sandbox.InstallTarget("damaged");
  Publish(release);
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.Click("Button2");
  EXPECT_TRUE(toolkit.Boxes().empty());
  EXPECT_TRUE(sandbox.TargetBytes() == program);
  EXPECT_EQ(SerialFile(), std::optional<std::string>("7\n"));
}

// With an empty key list the statement is not even asked for: the update is as without keys.
TEST_F(SignedUpdateTest, WithoutKeysNoStatementIsFetched) {
  TScopedNoDisplay noDisplay;
  server_.Serve(kStatementPath, TRawReply::Complete("not a statement"));
  MakeForm(server_.Host());
  toolkit.Click("Button2");
  ExpectInstalled("2.0");
  EXPECT_EQ(server_.Requests(kStatementPath), 0u);
}

}  // namespace
}  // namespace lumen::test
