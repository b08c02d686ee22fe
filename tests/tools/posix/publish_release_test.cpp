// publish-release run as a program: the pair it writes reads back through zipread as the updater
// would read it, a republish replaces the pair, and every refusal leaves the folder as it was.
// The check mode is held against pairs damaged in each way the updater would mishandle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "release/signer.h"
#include "release/statement.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/posix/info_zip.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

const char kZip[] = "Lumen_Courier.zip";
const char kMd5[] = "update.md5";
const char kExe[] = "Lumen_Courier.exe";
const char kSig[] = "Lumen_Courier.zip.sig";

std::string TextOf(size_t size) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += "record " + std::to_string(i % 89) + ";\n";
  s.resize(size);
  return s;
}

// `text` with the first `from` replaced.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class PublishReleaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.Path();
    out_ = root_ + "/out";
    std::filesystem::create_directory(out_);
  }

  std::string Input(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    WriteTextFile(path, bytes);
    return path;
  }
  TRunResult Publish(const std::vector<std::string>& args) {
    return RunProgram(ToolPath("publish-release"), args);
  }
  TRunResult Check(const std::string& folder) { return Publish({"--check", folder}); }
  // Every file of the folder with its bytes.
  std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : scratch_.List(folder)) {
      const std::string path = folder + "/" + name;
      files[name] = std::filesystem::is_directory(path) ? "<folder>" : ReadTextFile(path);
    }
    return files;
  }

  ScratchDir scratch_;
  std::string root_;
  std::string out_;
};

TEST_F(PublishReleaseTest, PublishedPairReadsBackAsTheUpdaterReadsIt) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"one byte", "M"},
      {"incompressible", NoiseOf(300000, 3)},
      // Larger than the reader's 1 MiB input chunk, so decoding spans several chunks.
      {"compressible, several chunks", TextOf(3 * 1024 * 1024 + 17)},
      {"mixed", TextOf(100000) + NoiseOf(100000, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string exe = Input("build.exe", c.bytes);
    const std::string md5 = ReferenceMd5Hex(c.bytes);
    const TRunResult published = Publish({"--unsigned", exe, out_});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find(md5), std::string::npos) << published.out;

    EXPECT_EQ(scratch_.List(out_), (std::vector<std::string>{kZip, kMd5}));
    EXPECT_EQ(ReadTextFile(out_ + "/" + kMd5), md5);
    const std::string archive = out_ + "/" + kZip;
    // One local header and one central header with the name, and the end record.
    const uint64_t packed = ReadTextFile(archive).size() - (30 + 46 + 2 * 17 + 22);
    const TRunResult listed = RunProgram(ToolPath("zipread"), {"list", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, std::string(kExe) + "\t8\t" + std::to_string(c.bytes.size()) + "\t" +
                              std::to_string(packed) + "\t" + ReferenceCrc32Hex(c.bytes) + "\t-\n");
    const TRunResult extracted = RunProgram(ToolPath("zipread"), {"extract", archive, kExe});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_TRUE(extracted.out == c.bytes) << "extracted bytes differ";

    const TRunResult checked = Check(out_);
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.out, "ok\t" + md5 + "\n");
  }
}

TEST_F(PublishReleaseTest, PublishedFilesAreReadableByTheWebServer) {
  ASSERT_EQ(Publish({"--unsigned", Input("a.exe", "first build"), out_}).exitCode, 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* name : {kZip, kMd5}) {
    struct stat st {};
    ASSERT_EQ(::stat((out_ + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
  }
}

// The entry carries the build's modification time in the DOS form, in both headers.
TEST_F(PublishReleaseTest, EntryIsStampedWithTheBuildsModificationTime) {
  const std::string exe = Input("stamped.exe", TextOf(3000));
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 22;
  local.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
  ASSERT_EQ(Publish({"--unsigned", exe, out_}).exitCode, 0);

  const std::string zip = ReadTextFile(out_ + "/" + kZip);
  auto u16 = [&zip](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1])
                                                                     << 8);
  };
  const unsigned dosTime = 14 << 11 | 7 << 5 | 22 / 2;
  const unsigned dosDate = (2024 - 1980) << 9 | 3 << 5 | 5;
  const size_t central = zip.size() - 22 - (46 + 17);
  EXPECT_EQ(u16(10), dosTime);
  EXPECT_EQ(u16(12), dosDate);
  EXPECT_EQ(u16(central + 12), dosTime);
  EXPECT_EQ(u16(central + 14), dosDate);
}

// The whole archive, byte for byte: one deflated entry (level 9), version 2.0 made by MS-DOS, no
// flags, extra fields or comments, the archive attribute, then the directory and the end record.
// Updaters in the field read exactly this form; a writer change must not alter it.
TEST_F(PublishReleaseTest, ArchiveIsTheOneEntryInThePlainestForm) {
  const std::string content = TextOf(20000) + NoiseOf(5000, 4);
  const std::string exe = Input("plain.exe", content);
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 10;
  local.tm_mday = 30;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
  ASSERT_EQ(Publish({"--unsigned", exe, out_}).exitCode, 0);

  test::ZipBuilder expected;
  test::ZipEntry& entry = expected.AddDeflated(kExe, content);
  entry.modTime = 23 << 11 | 59 << 5 | 58 / 2;
  entry.modDate = (2025 - 1980) << 9 | 11 << 5 | 30;
  const test::Bytes bytes = expected.Build().bytes;
  EXPECT_TRUE(ReadTextFile(out_ + "/" + kZip) == std::string(bytes.begin(), bytes.end()));
}

TEST_F(PublishReleaseTest, RepublishingReplacesThePair) {
  ASSERT_EQ(Publish({"--unsigned", Input("a.exe", TextOf(5000)), out_}).exitCode, 0);
  const std::string second = NoiseOf(4000, 5);
  const TRunResult r = Publish({"--unsigned", Input("b.exe", second), out_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(scratch_.List(out_), (std::vector<std::string>{kZip, kMd5}));
  EXPECT_EQ(ReadTextFile(out_ + "/" + kMd5), ReferenceMd5Hex(second));
  const TRunResult extracted =
      RunProgram(ToolPath("zipread"), {"extract", out_ + "/" + kZip, kExe});
  EXPECT_TRUE(extracted.out == second);
}

TEST_F(PublishReleaseTest, RefusalsLeaveThePreviousPairAsItWas) {
  ASSERT_EQ(Publish({"--unsigned", Input("good.exe", TextOf(7000)), out_}).exitCode, 0);
  const std::map<std::string, std::string> before = Snapshot(out_);
  const std::string empty = Input("empty.exe", "");
  const std::string plainFile = Input("plain", "x");
  std::filesystem::create_directory(root_ + "/folder.exe");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {"missing executable", {"--unsigned", root_ + "/missing.exe", out_}, "missing.exe"},
      {"empty executable", {"--unsigned", empty, out_}, "empty"},
      {"executable is a folder", {"--unsigned", root_ + "/folder.exe", out_}, "folder.exe"},
      {"missing output folder", {"--unsigned", Input("b.exe", "b"), root_ + "/nowhere"}, "nowhere"},
      {"output folder is a file", {"--unsigned", Input("c.exe", "c"), plainFile}, "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TRunResult r = Publish(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(out_), before);
  }
}

TEST_F(PublishReleaseTest, AFailedSecondRenamePutsThePreviousArchiveBack) {
  // A folder where update.md5 should go makes renaming the new digest into place fail after the
  // new archive is already in place.
  const std::string old = TextOf(6000);
  ASSERT_EQ(Publish({"--unsigned", Input("old.exe", old), out_}).exitCode, 0);
  std::filesystem::remove(out_ + "/" + kMd5);
  std::filesystem::create_directories(out_ + "/" + kMd5 + "/blocker");
  const std::map<std::string, std::string> before = Snapshot(out_);

  const TRunResult r = Publish({"--unsigned", Input("new.exe", NoiseOf(5000, 11)), out_});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("previous files are unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(out_), before);

  // Without an earlier archive, the new one is taken away again.
  std::filesystem::remove(out_ + "/" + kZip);
  const TRunResult fresh = Publish({"--unsigned", Input("new.exe", NoiseOf(5000, 11)), out_});
  EXPECT_EQ(fresh.exitCode, 1);
  EXPECT_EQ(scratch_.List(out_), std::vector<std::string>{kMd5});
}

// Pairs the updater would mishandle, each made by damaging or replacing one file of a good pair;
// and pairs made by another writer that the updater handles, which pass.
TEST_F(PublishReleaseTest, CheckRefusesEveryPairTheUpdaterWouldMishandle) {
  const std::string build = TextOf(20000) + NoiseOf(3000, 2);
  const std::string md5 = ReferenceMd5Hex(build);
  ASSERT_EQ(Publish({"--unsigned", Input("good.exe", build), out_}).exitCode, 0);
  const std::string goodZip = ReadTextFile(out_ + "/" + kZip);

  const std::string staging = root_ + "/staging";
  // An archive written by Info-ZIP zip holding the given file name and content.
  auto infoZip = [&](const std::string& entry, const std::string& content,
                     const std::vector<std::string>& options) {
    std::filesystem::remove_all(staging);
    return ReadTextFile(ZipWithInfoZip(staging, "made.zip", {{entry, content}}, options));
  };
  std::string flipped = goodZip;
  flipped[30 + 17 + 40] ^= 0x55;  // inside the deflate data
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::optional<std::string> zip;  // nullopt: the file is absent
    std::optional<std::string> digest;
    std::string reason;  // empty: the pair passes
  };
  const Case cases[] = {
      {"digest with a line break", goodZip, md5 + "\n", "after the digest"},
      {"digest with CR LF", goodZip, md5 + "\r\n", "a line break or spaces"},
      {"digest in upper case", goodZip, upper, "upper-case"},
      {"digest with a byte-order mark", goodZip, "\xEF\xBB\xBF" + md5, "exactly 32 hex digits"},
      {"digest cut short", goodZip, md5.substr(0, 31), "exactly 32 hex digits"},
      {"empty digest file", goodZip, "", "exactly 32 hex digits"},
      {"digest of another build", goodZip, ReferenceMd5Hex("another build"), "has MD5 " + md5},
      {"digest file missing", goodZip, std::nullopt, kMd5},
      {"archive missing", std::nullopt, md5, kZip},
      {"archive is an error page", "<html>502 Bad Gateway</html>", md5, "could not install"},
      {"damaged deflate data", flipped, md5, "could not install"},
      {"entry under another name", infoZip("Courier.exe", build, {}), md5, "not found"},
      {"encrypted entry", infoZip(kExe, build, {"-P", "pw"}), md5, "encrypted"},
      {"empty entry", infoZip(kExe, "", {}), ReferenceMd5Hex(""), "empty"},
      {"made by Info-ZIP", infoZip(kExe, build, {}), md5, ""},
      {"entry name in other letter case", infoZip("lumen_courier.EXE", build, {}), md5, ""},
  };
  const std::string folder = root_ + "/pair";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    if (c.zip) WriteTextFile(folder + "/" + kZip, *c.zip);
    if (c.digest) WriteTextFile(folder + "/" + kMd5, *c.digest);
    const TRunResult r = Check(folder);
    if (c.reason.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, "ok\t" + *c.digest + "\n");
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

TEST_F(PublishReleaseTest, BadUsageExitsWithTwo) {
  const std::string exe = Input("a.exe", "a");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {exe},
      {exe, out_, out_},
      {"--verify", out_},
      {"--check"},
      {"--unsigned", exe, out_, out_},
      {"--key", exe, exe, out_},
      {"--key-id", "a", exe, out_},
      {"--unsigned", "--key", exe, "--key-id", "a", exe, out_},
      {"--key-pub", exe, "--key-id", "a", exe, out_},
      {"--check", "--key-pub", exe, out_},
      {"--check", "--key", exe, "--key-id", "a", out_},
      {"--check", "--unsigned", out_},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const TRunResult r = Publish(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(scratch_.List(out_).empty());
  // The old form without a choice names the two ways to publish.
  const TRunResult old = Publish({exe, out_});
  EXPECT_EQ(old.exitCode, 2);
  EXPECT_NE(old.err.find("choose how to publish: --key"), std::string::npos) << old.err;
  EXPECT_NE(old.err.find("--unsigned"), std::string::npos) << old.err;
  EXPECT_TRUE(scratch_.List(out_).empty());
}

// Signed releases: a key pair written as files, the way a publisher keeps them.
class SignedPublishTest : public PublishReleaseTest {
 protected:
  void SetUp() override {
    PublishReleaseTest::SetUp();
    pair_ = GenerateP256KeyPair();
    WriteTextFile(key_, pair_.privateKeyPem);
    WriteTextFile(pub_, pair_.publicKeyPem);
  }
  TRunResult PublishSigned(const std::string& exe, const std::string& folder) {
    return Publish({"--key", key_, "--key-id", kKeyId, exe, folder});
  }
  TRunResult CheckSigned(const std::string& folder, const std::string& keyId = kKeyId) {
    return Publish({"--check", "--key-pub", pub_, "--key-id", keyId, folder});
  }
  TReleaseStatement Published(const std::string& folder) {
    return VerifyStatement(ReadTextFile(folder + "/" + kSig), {{kKeyId, pair_.publicKeyPem}});
  }

  static constexpr char kKeyId[] = "courier-2026";
  TKeyPairPem pair_;
  const std::string key_ = scratch_ / "release-key.pem";
  const std::string pub_ = scratch_ / "release-key.pub.pem";
};

TEST_F(SignedPublishTest, SignedReleaseChecksAndEachPublishTakesTheNextSerial) {
  const std::string build = TextOf(40000) + NoiseOf(20000, 4);
  const TRunResult first = PublishSigned(Input("a.exe", build), out_);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("serial 1"), std::string::npos) << first.out;
  EXPECT_EQ(scratch_.List(out_), (std::vector<std::string>{kZip, kSig, kMd5}));

  const TReleaseStatement statement = Published(out_);
  EXPECT_EQ(statement.keyId, kKeyId);
  EXPECT_EQ(statement.serial, 1u);
  EXPECT_EQ(statement.archiveSize, ReadTextFile(out_ + "/" + kZip).size());
  EXPECT_EQ(statement.archiveSha256, Sha256(ReadTextFile(out_ + "/" + kZip)));
  EXPECT_EQ(statement.entrySize, build.size());
  EXPECT_EQ(statement.entrySha256, Sha256(build));
  EXPECT_EQ(statement.entryMd5, ReferenceMd5Hex(build));

  const TRunResult checked = CheckSigned(out_);
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(checked.out, "ok\t" + ReferenceMd5Hex(build) + "\tserial 1\tkey " + kKeyId +
                             "\tsignature verified\n");
  const TRunResult unkeyed = Check(out_);
  EXPECT_EQ(unkeyed.exitCode, 0) << unkeyed.err;
  EXPECT_NE(unkeyed.out.find("signature not checked"), std::string::npos) << unkeyed.out;

  ASSERT_EQ(PublishSigned(Input("b.exe", NoiseOf(3000, 8)), out_).exitCode, 0);
  EXPECT_EQ(Published(out_).serial, 2u);
  // The same build again still moves the serial on: every publish is a new statement.
  ASSERT_EQ(PublishSigned(Input("b.exe", NoiseOf(3000, 8)), out_).exitCode, 0);
  EXPECT_EQ(Published(out_).serial, 3u);
  EXPECT_EQ(CheckSigned(out_).exitCode, 0);

  // An unsigned publish takes the statement away: it would no longer describe the archive.
  const TRunResult unsignedRun = Publish({"--unsigned", Input("c.exe", "c build"), out_});
  ASSERT_EQ(unsignedRun.exitCode, 0) << unsignedRun.err;
  EXPECT_NE(unsignedRun.err.find("removed"), std::string::npos) << unsignedRun.err;
  EXPECT_EQ(scratch_.List(out_), (std::vector<std::string>{kZip, kMd5}));
  EXPECT_EQ(Check(out_).out, "ok\t" + ReferenceMd5Hex("c build") + "\n");
  const TRunResult required = CheckSigned(out_);
  EXPECT_EQ(required.exitCode, 1);
  EXPECT_NE(required.err.find(std::string(kSig) + " is missing"), std::string::npos)
      << required.err;
}

TEST_F(SignedPublishTest, RefusedSignedPublishesLeaveThePublishedReleaseAsItWas) {
  ASSERT_EQ(PublishSigned(Input("a.exe", TextOf(9000)), out_).exitCode, 0);
  const std::string exe = Input("b.exe", NoiseOf(4000, 6));
  const std::string rsa = root_ + "/rsa.pem";
  const std::string p384 = root_ + "/p384.pem";
  ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "RSA", "-out", rsa}).exitCode, 0);
  ASSERT_EQ(RunProgram("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                   "ec_paramgen_curve:secp384r1", "-out", p384})
                .exitCode,
            0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> statement;  // replaces the published one first
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"RSA key", {"--key", rsa, "--key-id", kKeyId, exe, out_}, {}, "not an EC key"},
      {"P-384 key", {"--key", p384, "--key-id", kKeyId, exe, out_}, {}, "another curve"},
      {"public key given as the private one",
       {"--key", pub_, "--key-id", kKeyId, exe, out_},
       {},
       "signing key"},
      {"missing key file",
       {"--key", root_ + "/none.pem", "--key-id", kKeyId, exe, out_},
       {},
       "none.pem"},
      {"key id outside the format",
       {"--key", key_, "--key-id", "Courier", exe, out_},
       {},
       "key id"},
      // Restarting at serial 1 would make every updater that installed a later one refuse.
      {"unreadable previous statement",
       {"--key", key_, "--key-id", kKeyId, exe, out_},
       "lumen-courier-release 1\nkey x\nserial 05\n",
       "next serial is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.statement) WriteTextFile(out_ + "/" + kSig, *c.statement);
    const std::map<std::string, std::string> before = Snapshot(out_);
    const TRunResult r = Publish(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(out_), before);
  }
}

TEST_F(SignedPublishTest, AFailedLastRenamePutsThePreviousArchiveAndStatementBack) {
  ASSERT_EQ(PublishSigned(Input("old.exe", TextOf(6000)), out_).exitCode, 0);
  const std::string oldStatement = ReadTextFile(out_ + "/" + kSig);
  std::filesystem::remove(out_ + "/" + kMd5);
  std::filesystem::create_directories(out_ + "/" + kMd5 + "/blocker");
  const std::map<std::string, std::string> before = Snapshot(out_);
  const TRunResult r = PublishSigned(Input("new.exe", NoiseOf(5000, 12)), out_);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("previous files are unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(out_), before);

  // Without an earlier statement the new one is taken away again, like the archive.
  std::filesystem::remove(out_ + "/" + kSig);
  std::filesystem::remove(out_ + "/" + kZip);
  EXPECT_EQ(PublishSigned(Input("new.exe", NoiseOf(5000, 12)), out_).exitCode, 1);
  EXPECT_EQ(scratch_.List(out_), std::vector<std::string>{kMd5});
}

// Each way a published statement can disagree with the release, made from a good signed release
// by editing one thing; --check must name it.
TEST_F(SignedPublishTest, CheckNamesEachFaultOfTheStatement) {
  const std::string build = TextOf(30000) + NoiseOf(5000, 1);
  ASSERT_EQ(PublishSigned(Input("good.exe", build), out_).exitCode, 0);
  const std::string zip = ReadTextFile(out_ + "/" + kZip);
  const std::string md5 = ReadTextFile(out_ + "/" + kMd5);
  const std::string sig = ReadTextFile(out_ + "/" + kSig);
  const TReleaseStatement good = Published(out_);
  const TReleaseSigner signer(pair_.privateKeyPem);
  // The statement with changed fields, signed again: only the content is wrong.
  auto resigned = [&](auto change) {
    TReleaseStatement fields = good;
    change(fields);
    return StatementText(fields, signer.Sign(StatementBody(fields)));
  };
  std::string stamped = zip;
  stamped[10] ^= 0x01;  // the entry's modification time: the reader still installs the archive
  const std::string otherBuild = "another build";
  const std::string otherZip = root_ + "/other";
  std::filesystem::create_directory(otherZip);
  ASSERT_EQ(Publish({"--unsigned", Input("other.exe", otherBuild), otherZip}).exitCode, 0);
  const TKeyPairPem stranger = GenerateP256KeyPair();
  const TReleaseSigner strangerSigner(stranger.privateKeyPem);
  const std::string body = StatementBody(good);
  std::string crlf = sig;
  crlf.insert(crlf.find("\narchive-size"), "\r");

  struct Case {
    const char* what;
    std::string zip, md5, sig;
    std::string keyId;  // empty: --check without a key
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"serial edited",
       zip,
       md5,
       Edited(sig, "serial 1\n", "serial 9\n"),
       kKeyId,
       {"bad signature"}},
      {"archive-size wrong",
       zip,
       md5,
       resigned([](TReleaseStatement& f) { f.archiveSize += 1; }),
       kKeyId,
       {"archive-size"}},
      {"entry-size wrong",
       zip,
       md5,
       resigned([](TReleaseStatement& f) { f.entrySize -= 1; }),
       kKeyId,
       {"entry-size"}},
      {"entry hash wrong",
       zip,
       md5,
       resigned([](TReleaseStatement& f) { f.entrySha256[0] ^= 1; }),
       kKeyId,
       {"entry-sha256"}},
      {"entry-md5 differs from update.md5",
       zip,
       md5,
       resigned([&](TReleaseStatement& f) { f.entryMd5 = ReferenceMd5Hex(otherBuild); }),
       kKeyId,
       {"entry-md5", "differs from update.md5"}},
      {"one archive byte flipped", stamped, md5, sig, kKeyId, {"archive-sha256 is wrong"}},
      {"one archive byte flipped, no key", stamped, md5, sig, "", {"archive-sha256 is wrong"}},
      {"archive and update.md5 of another build",
       ReadTextFile(otherZip + "/" + kZip),
       ReferenceMd5Hex(otherBuild),
       sig,
       kKeyId,
       {"archive-size", "archive-sha256", "entry-size", "entry-sha256", "entry-md5"}},
      {"unknown key id", zip, md5, sig, "courier-2027", {"unknown key id \"courier-2026\""}},
      {"signed by another key",
       zip,
       md5,
       StatementText(good, strangerSigner.Sign(body)),
       kKeyId,
       {"bad signature"}},
      {"malformed line", zip, md5, crlf, kKeyId, {"malformed line 3"}},
      {"malformed line, no key", zip, md5, Edited(sig, "key ", "key  "), "", {"malformed line 2"}},
      {"missing statement", zip, md5, "", kKeyId, {std::string(kSig) + " is missing"}},
  };
  const std::string folder = root_ + "/case";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    WriteTextFile(folder + "/" + kZip, c.zip);
    WriteTextFile(folder + "/" + kMd5, c.md5);
    if (!c.sig.empty()) WriteTextFile(folder + "/" + kSig, c.sig);
    const TRunResult r = c.keyId.empty() ? Check(folder) : CheckSigned(folder, c.keyId);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    for (const std::string& reason : c.reasons) {
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace lumen::test
