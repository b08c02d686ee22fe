// Updates with root keys: only what the publisher signed is installed. Metadata that is missing,
// too large, endless, malformed, signed by a key outside the key set or edited, a key set that does
// not chain to the trusted roots, an expired or older release, an archive or a program that is not
// the signed one: each ends in the one warning, with the program and its folder as they were, the
// companion never asked to close, the archive never opened when the archive is at fault, and never
// more bytes taken than the metadata allows.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "release/text_fields.h"
#include "release/trust_state.h"
#include "release/utc_time.h"
#include "tests/app/posix/install_fixture.h"
#include "tests/support/posix/raw_http_server.h"
#include "tests/support/signed_release.h"
#include "tests/support/update_paths.h"

namespace lumen::test {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSerial = 7;

std::string KeySetPath(uint64_t version) {
  return kUpdateFolder + "keyset." + std::to_string(version);
}

// The server publishes release 2.0, signed, as serial 7 under key set 1; release 1.0 is installed
// and its companion window is open on the private X server.
class SignedUpdateTest : public CompanionTest {
 protected:
  SignedUpdateTest() {
    ServeKeySets();
    Publish(release);
  }

  void ServeKeySets() {
    for (uint64_t version = 1; version <= publisher.KeySetVersion(); ++version) {
      server_.Serve(KeySetPath(version), TRawReply::Complete(publisher.KeySet(version)));
    }
  }
  void Publish(const TSignedRelease& published) {
    server_.Serve(ArchivePath(published), TRawReply::Complete(published.archive));
    server_.Serve(kDigestPath, TRawReply::Complete(published.digest));
    server_.Serve(kMetaPath, TRawReply::Complete(published.meta));
  }
  std::string ArchivePath(const TSignedRelease& published) const {
    return kUpdateFolder + published.archiveName;
  }

  // A window that trusts the publisher's roots, and records what it does with the archive and how
  // many bytes its transfers kept.
  TForm1& MakeSignedForm() { return MakeSignedForm(publisher.Anchor()); }
  TForm1& MakeSignedForm(const TTrustAnchor& anchor) {
    TForm1& made = MakeForm(server_.Host(), 10s, anchor);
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

  std::optional<std::string> StateFile() const {
    const std::string path = TrustStatePath(sandbox.TargetPath());
    if (!std::filesystem::exists(path)) return std::nullopt;
    return ReadTextFile(path);
  }
  std::optional<uint64_t> StoredSerial() const {
    const std::optional<TTrustState> state = ReadTrustState(sandbox.TargetPath());
    return state ? std::optional<uint64_t>(state->serial) : std::nullopt;
  }

  // The one warning; the program, the trusted state and the folder as they were; the companion
  // not asked to close; the archive never taken when the archive was at fault.
  void ExpectRefused(TestWindowProcess& companion, const std::optional<std::string>& state,
                     bool archiveAtFault) {
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});
    EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"));
    EXPECT_EQ(StateFile(), state);
    std::vector<std::string> leftovers = sandbox.Leftovers();
    std::erase(leftovers, "Lumen_Courier.exe.trust");
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    EXPECT_FALSE(toolkit.Closed());
    EXPECT_TRUE(sandbox.Starts().empty());
    EXPECT_FALSE(companion.CloseRequestArrived(0));
    ExpectArchiveClosed();
    if (archiveAtFault) {
      EXPECT_EQ(archiveOpens, 0) << "the reader saw bytes nobody signed";
    }
    EXPECT_LE(archiveBytes, static_cast<int64_t>(release.archive.size()));
    EXPECT_LE(smallFileBytes, static_cast<int64_t>(kMaxKeySetBytes));
  }

  TTestPublisher publisher;
  const std::string program = TUpdateSandbox::Program("2.0");
  const TSignedRelease release =
      publisher.Release(TUpdateSandbox::ReleaseArchive("2.0"), program, kSerial);
  int archiveOpens = 0;
  int32_t archiveBytes = 0;
  int32_t smallFileBytes = 0;
};

// ---- the metadata and the key sets, for the check and the update alike ----

struct MetaFault {
  const char* name;
  std::function<void(TUpdateSandbox&, TRawHttpServer&, TTestPublisher&, const TSignedRelease&)>
      arrange;
};

void PrintTo(const MetaFault& c, std::ostream* os) {
  *os << c.name;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the metadata");
  return text.replace(at, from.size(), to);
}

// Serves `body` whole at `path`, with its length.
void ServeAt(TRawHttpServer& server, const std::string& path, std::string body) {
  server.Serve(path, TRawReply::Complete(std::move(body)));
}

void ServeMeta(TRawHttpServer& server, std::string text) {
  ServeAt(server, kMetaPath, std::move(text));
}

std::vector<MetaFault> MetaFaults() {
  using S = TUpdateSandbox;
  using H = TRawHttpServer;
  using P = TTestPublisher;
  using R = TSignedRelease;
  return {
      {"NotFound", [](S&, H& server, P&,
                      const R&) { server.Serve(kMetaPath, TRawReply::Complete("not here", 404)); }},
      {"Empty", [](S&, H& server, P&, const R&) { ServeMeta(server, ""); }},
      {"LongerThanItsLimit",
       [](S&, H& server, P&, const R& r) {
         ServeMeta(server, r.meta + std::string(kMaxReleaseMetaBytes, '\n'));
       }},
      {"Endless",
       [](S&, H& server, P&, const R& r) { server.Serve(kMetaPath, TRawReply::Endless(r.meta)); }},
      {"CarriageReturns",
       [](S&, H& server, P&, const R& r) {
         std::string text;
         for (const char c : r.meta) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
         ServeMeta(server, text);
       }},
      {"SignedByAKeyOutsideTheKeySet",
       [](S&, H& server, P& p, const R& r) {
         ServeMeta(server, p.SignWith(r.fields, {MakeTestKey("release-1")}));
       }},
      {"SerialEditedAfterSigning",
       [](S&, H& server, P&, const R& r) {
         ServeMeta(server, Replaced(r.meta, "serial 7\n", "serial 8\n"));
       }},
      {"ArchiveHashEditedAfterSigning",
       [](S&, H& server, P&, const R& r) {
         const std::string hash = Sha256Hex(r.fields.archiveSha256);
         ServeMeta(server, Replaced(r.meta, hash, Sha256Hex(Sha256("other"))));
       }},
      {"Expired",
       [](S&, H& server, P& p, const R& r) {
         TReleaseMeta fields = r.fields;
         fields.expires = UtcNow() - kClockSkewSeconds - 60;
         ServeMeta(server, p.Sign(fields));
       }},
      {"OlderThanTheInstalledRelease",
       [](S& sandbox, H&, P& p, const R&) {
         WriteTrustState(sandbox.TargetPath(), TrustStateFromKeySet(p.KeySet(1), kSerial + 1));
       }},
      {"KeySetMissing",
       [](S&, H& server, P&, const R&) {
         server.Serve(KeySetPath(1), TRawReply::Complete("not here", 404));
       }},
      {"KeySetOfOtherRoots",
       [](S&, H& server, P&, const R& r) {
         // A whole publisher of someone else's, serving under the same names.
         TTestPublisher forger;
         ServeAt(server, KeySetPath(1), forger.KeySet(1));
         ServeMeta(server, forger.Sign(r.fields));
       }},
  };
}

// Each fault with each command.
std::vector<std::tuple<MetaFault, const char*>> MetaFaultsByCommand() {
  std::vector<std::tuple<MetaFault, const char*>> cases;
  for (const MetaFault& fault : MetaFaults()) {
    cases.emplace_back(fault, "Button1");
    cases.emplace_back(fault, "Button2");
  }
  return cases;
}

class MetaFaultTest : public SignedUpdateTest,
                      public ::testing::WithParamInterface<std::tuple<MetaFault, const char*>> {};

TEST_P(MetaFaultTest, WarnsBeforeTheArchiveIsFetched) {
  const auto& [fault, button] = GetParam();
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  fault.arrange(sandbox, server_, publisher, release);
  const std::optional<std::string> state = StateFile();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click(button);
  ExpectRefused(companion, state, true);
  EXPECT_EQ(server_.Requests(ArchivePath(release)), 0u);
  EXPECT_EQ(server_.Requests(kMetaPath), 1u);
}

INSTANTIATE_TEST_SUITE_P(Metadata, MetaFaultTest, ::testing::ValuesIn(MetaFaultsByCommand()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param);
                         });

// ---- the archive and the program in it, against metadata that verifies ----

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
  auto at = [](const R& r) { return kUpdateFolder + r.archiveName; };
  return {
      {"OneBitFlipped",
       [at](TRawHttpServer& server, const P&, const R& r) {
         std::string archive = r.archive;
         archive[archive.size() / 2] ^= 0x10;
         ServeAt(server, at(r), archive);
       }},
      {"LongerThanSigned", [at](TRawHttpServer& server, const P&,
                                const R& r) { ServeAt(server, at(r), r.archive + "x"); }},
      {"LongerThanSignedWithoutLength",
       [at](TRawHttpServer& server, const P&, const R& r) {
         server.Serve(at(r), TRawReply::Chunked(r.archive + std::string(5000, 'x'), 1000));
       }},
      {"EndlessWithoutLength",
       [at](TRawHttpServer& server, const P&, const R& r) {
         server.Serve(at(r), TRawReply::Endless(r.archive));
       }},
      {"ShorterThanSigned",
       [at](TRawHttpServer& server, const P&, const R& r) {
         ServeAt(server, at(r), r.archive.substr(0, r.archive.size() - 1));
       }},
      {"AnotherArchiveOfTheSameSize",
       [at](TRawHttpServer& server, const P&, const R& r) {
         std::string other = TUpdateSandbox::ReleaseArchive("3.0");
         other.resize(r.archive.size(), '\0');
         ServeAt(server, at(r), other);
       }},
      {"ProgramIsNotTheSignedOne",
       [](TRawHttpServer& server, const P& publisher, const R& r) {
         TReleaseMeta fields = r.fields;
         fields.entrySha256 = Sha256(TUpdateSandbox::Program("3.0"));
         ServeMeta(server, publisher.Sign(fields));
       },
       false},
      {"ProgramIsNotOfTheSignedSize",
       [](TRawHttpServer& server, const P& publisher, const R& r) {
         TReleaseMeta fields = r.fields;
         fields.entrySize += 1;
         ServeMeta(server, publisher.Sign(fields));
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
  EXPECT_EQ(server_.Requests(ArchivePath(release)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveFaultTest, ::testing::ValuesIn(ArchiveFaults()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- signed releases that install ----

// Installs through the check's question, closing the companion; the state is recorded, readable
// by everyone and written by its owner only.
TEST_F(SignedUpdateTest, InstallsASignedReleaseAndRecordsItsState) {
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdYes);  // the new version: install it
  toolkit.QueueBoxAnswer(kIdYes);  // the companion: close it
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 2u);
  EXPECT_EQ(toolkit.Boxes()[1].text, kBoxDText);
  EXPECT_TRUE(companion.CloseRequestArrived(0));
  EXPECT_EQ(StoredSerial(), std::optional<uint64_t>(kSerial));
  struct stat st {};
  ASSERT_EQ(::stat(TrustStatePath(sandbox.TargetPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(archiveOpens, 1);
  EXPECT_EQ(archiveBytes, static_cast<int64_t>(release.archive.size()));
  // The check's verification is the one the update it leads to installs: nothing is fetched twice.
  EXPECT_EQ(server_.Requests(KeySetPath(1)), 1u);
  EXPECT_EQ(server_.Requests(kMetaPath), 1u);
  std::filesystem::remove(TrustStatePath(sandbox.TargetPath()));
  ExpectInstalled("2.0");
}

// The signed MD5 decides the check, not update.md5: the publisher replaces update.md5 last, and
// nobody signs it.
TEST_F(SignedUpdateTest, TheSignedDigestDecidesTheCheck) {
  TScopedNoDisplay noDisplay;
  server_.Serve(kDigestPath, TRawReply::Complete(GetMD5(TUpdateSandbox::Program("1.0"))));
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdNo);
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 1u);
  EXPECT_EQ(toolkit.Boxes()[0].flags & 0x0F, 0x04u) << "the offer (Yes/No), not \"no updates\"";

  sandbox.InstallTarget(program);
  server_.Serve(kDigestPath, TRawReply::Complete(GetMD5(TUpdateSandbox::Program("3.0"))));
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  ASSERT_EQ(toolkit.Boxes().size(), 1u);
  EXPECT_EQ(toolkit.Boxes()[0].text, Utf8ToAnsi("Для вашей программы обновлений нет."));
}

// After release 7, a signed release 6 is refused; release 7 again is taken (it repairs a damaged
// program).
TEST_F(SignedUpdateTest, AnOlderSignedReleaseIsRefusedAfterANewerOne) {
  TScopedNoDisplay noDisplay;
  MakeSignedForm();
  toolkit.Click("Button2");
  ASSERT_TRUE(sandbox.WaitForStarts(1));
  ASSERT_EQ(StoredSerial(), std::optional<uint64_t>(kSerial));
  const std::optional<std::string> state = StateFile();

  const TSignedRelease older = publisher.Release(TUpdateSandbox::ReleaseArchive("1.5"),
                                                 TUpdateSandbox::Program("1.5"), kSerial - 1);
  Publish(older);
  for (const char* button : {"Button1", "Button2"}) {
    toolkit.ClearEvents();
    MakeSignedForm();
    toolkit.QueueBoxAnswer(kIdOk);
    toolkit.Click(button);
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC}) << button;
    EXPECT_TRUE(sandbox.TargetBytes() == program) << button;
    EXPECT_EQ(StateFile(), state) << button;
    EXPECT_EQ(server_.Requests(ArchivePath(older)), 0u) << button;
  }

  sandbox.InstallTarget("damaged");
  Publish(release);
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.Click("Button2");
  EXPECT_TRUE(toolkit.Boxes().empty());
  EXPECT_TRUE(sandbox.TargetBytes() == program);
  EXPECT_EQ(StateFile(), state);
}

// A release key leaks; a release it signs at serial 2^63-1 is installed. The publisher's roots
// sign key set 2 without that key, and the publisher's next genuine release, serial 8, installs
// over the forgery; a release the revoked key signs is refused from then on.
TEST_F(SignedUpdateTest, RecoversFromALeakedReleaseKey) {
  TScopedNoDisplay noDisplay;
  const TTestKey leaked = publisher.Current().releaseKeys[0];
  const std::string hostile = TUpdateSandbox::Program("hostile");
  Publish(publisher.Release(TUpdateSandbox::ReleaseArchive("hostile"), hostile, kMaxReleaseNumber));
  MakeSignedForm();
  toolkit.Click("Button2");
  ASSERT_TRUE(sandbox.TargetBytes() == hostile);
  ASSERT_EQ(StoredSerial(), std::optional<uint64_t>(kMaxReleaseNumber));

  publisher.Rotate({publisher.Current().roots, 1, {MakeTestKey("release-2")}, 1, 0});
  ServeKeySets();
  const TSignedRelease genuine =
      publisher.Release(TUpdateSandbox::ReleaseArchive("2.0"), program, kSerial + 1);
  Publish(genuine);
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.Click("Button2");
  EXPECT_TRUE(toolkit.Boxes().empty());
  EXPECT_TRUE(sandbox.TargetBytes() == program);
  EXPECT_EQ(StoredSerial(), std::optional<uint64_t>(kSerial + 1));

  TReleaseMeta byLeaked =
      publisher.Describe(TUpdateSandbox::ReleaseArchive("hostile"), hostile, kMaxReleaseNumber);
  TSignedRelease revoked = publisher.Release(TUpdateSandbox::ReleaseArchive("hostile"), byLeaked);
  revoked.meta = publisher.SignWith(byLeaked, {leaked});
  Publish(revoked);
  const size_t fetchedBefore = server_.Requests(ArchivePath(revoked));
  toolkit.ClearEvents();
  MakeSignedForm();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");
  EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});
  EXPECT_TRUE(sandbox.TargetBytes() == program);
  EXPECT_EQ(server_.Requests(ArchivePath(revoked)), fetchedBefore);
}

// A deleted, damaged or foreign state is no state: the floor built into the updater still holds,
// and a release at or above it installs.
TEST_F(SignedUpdateTest, WithoutItsStateTheBuiltInFloorStillHolds) {
  TScopedNoDisplay noDisplay;
  TTrustAnchor anchor = publisher.Anchor();
  anchor.minSerial = kSerial;
  const TSignedRelease older = publisher.Release(TUpdateSandbox::ReleaseArchive("1.5"),
                                                 TUpdateSandbox::Program("1.5"), kSerial - 1);
  for (const char* state : {"", "lumen-courier-trust 1\nserial 9\nkeyset AAAA\n"}) {
    SCOPED_TRACE(state);
    if (*state == '\0') {
      std::filesystem::remove(TrustStatePath(sandbox.TargetPath()));
    } else {
      WriteTextFile(TrustStatePath(sandbox.TargetPath()), state);
    }
    Publish(older);
    toolkit.ClearEvents();
    MakeSignedForm(anchor);
    toolkit.QueueBoxAnswer(kIdOk);
    toolkit.Click("Button2");
    EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});
    EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"));
  }
  Publish(release);
  toolkit.ClearEvents();
  MakeSignedForm(anchor);
  toolkit.Click("Button2");
  EXPECT_TRUE(toolkit.Boxes().empty());
  EXPECT_TRUE(sandbox.TargetBytes() == program);
  EXPECT_EQ(StoredSerial(), std::optional<uint64_t>(kSerial));
}

// The staged program is rewritten while the user is asked to close the companion: the check right
// before the rename finds it, nothing is installed and the state is not moved on.
TEST_F(SignedUpdateTest, AStagedProgramChangedAfterItsCheckIsNotInstalled) {
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  MakeSignedForm();
  int rewritten = 0;
  toolkit.OnMessageBox = [&](const std::string& text) {
    if (text != kBoxDText) return;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Folder())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".Lumen_Courier.exe.") && name.size() == 25) {
        WriteTextFile(entry.path().string(), TUpdateSandbox::Program("evil"));
        ++rewritten;
      }
    }
  };
  toolkit.QueueBoxAnswer(kIdYes);  // the companion: close it
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");
  toolkit.OnMessageBox = nullptr;
  ASSERT_EQ(rewritten, 1);
  ASSERT_EQ(toolkit.Boxes().size(), 2u);
  EXPECT_EQ(toolkit.Boxes()[1], kBoxC);
  EXPECT_TRUE(sandbox.TargetBytes() == TUpdateSandbox::Program("1.0"));
  EXPECT_EQ(StateFile(), std::nullopt);
  EXPECT_TRUE(sandbox.Starts().empty());
}

// Without root keys neither the metadata nor a key set is asked for: the update is as unsigned,
// and the window says so in its caption.
TEST_F(SignedUpdateTest, WithoutRootKeysNothingSignedIsFetched) {
  TScopedNoDisplay noDisplay;
  server_.Serve(kMetaPath, TRawReply::Complete("not metadata"));
  server_.Serve(kUpdateFolder + "Lumen_Courier.zip", TRawReply::Complete(release.archive));
  MakeForm(server_.Host());
  EXPECT_EQ(toolkit.FormSpec().caption, Utf8ToAnsi("Модуль обновления (без проверки подписи)"));
  toolkit.Click("Button2");
  ExpectInstalled("2.0");
  EXPECT_EQ(server_.Requests(kMetaPath), 0u);
  EXPECT_EQ(server_.Requests(KeySetPath(1)), 0u);
}

}  // namespace
}  // namespace lumen::test
