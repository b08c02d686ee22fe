// publish-release run as a program: the pair it writes reads back through zipread as the updater
// would read it, a republish replaces the pair, and every refusal leaves the folder as it was.
// The check mode is held against pairs and version-1 statements damaged in each way the updater
// would mishandle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "release/signer.h"
#include "release/statement.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/posix/info_zip.h"
#include "tests/tools/posix/publish_release_fixture.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

// `text` with the first `from` replaced.
std::string Edited(std::string text, const std::string& from, const std::string& to) {
  // Records a failure when `from` is absent but still returns the text unchanged, so the calling
  // test carries on and reports its other results.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each build is published unsigned into the same folder, then read back three ways: zipread's
// listing, zipread's extraction and the tool's own --check.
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
    // zlib-independent MD5 of the build, in lower-case hex as update.md5 must hold it.
    const std::string md5 = ReferenceMd5Hex(c.bytes);
    const TRunResult published = Publish({"--unsigned", exe, out_});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    // The tool prints the digest it wrote on standard output.
    EXPECT_NE(published.out.find(md5), std::string::npos) << published.out;

    // Exactly the two files: no temporary or leftover names beside the pair.
    EXPECT_EQ(scratch_.List(out_), (std::vector<std::string>{kZip, kMd5}));
    EXPECT_EQ(ReadTextFile(out_ + "/" + kMd5), md5);
    const std::string archive = out_ + "/" + kZip;
    // One local header and one central header with the name, and the end record.
    const uint64_t packed = ReadTextFile(archive).size() - (30 + 46 + 2 * 17 + 22);
    const TRunResult listed = RunProgram(ToolPath("zipread"), {"list", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // zipread's listing line: name, method 8 (deflate), uncompressed size, compressed size, CRC-32
    // in hex, then "-".
    EXPECT_EQ(listed.out, std::string(kExe) + "\t8\t" + std::to_string(c.bytes.size()) + "\t" +
                              std::to_string(packed) + "\t" + ReferenceCrc32Hex(c.bytes) + "\t-\n");
    const TRunResult extracted = RunProgram(ToolPath("zipread"), {"extract", archive, kExe});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both buffers, which reach
    // several megabytes in the largest case.
    EXPECT_TRUE(extracted.out == c.bytes) << "extracted bytes differ";

    const TRunResult checked = Check(out_);
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    // A passing check prints "ok", a tab and the digest it checked.
    EXPECT_EQ(checked.out, "ok\t" + md5 + "\n");
  }
}

TEST_F(PublishReleaseTest, PublishedFilesAreReadableByTheWebServer) {
  ASSERT_EQ(Publish({"--unsigned", Input("a.exe", "first build"), out_}).exitCode, 0);
  // umask can only be read by setting it, so it is set to 0 and restored at once. The files must
  // then have 0666 minus the mask, for example 0644 under a mask of 022.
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
  // The fields are local time. tm_mon counts from 0, so 2 is March, and tm_isdst -1 lets mktime
  // decide whether daylight saving applies.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 14;
  local.tm_min = 7;
  local.tm_sec = 22;
  local.tm_isdst = -1;
  const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
  // Sets both the access time and the modification time to that moment, at whole seconds.
  ASSERT_EQ(::utimensat(AT_FDCWD, exe.c_str(), times, 0), 0);
  ASSERT_EQ(Publish({"--unsigned", exe, out_}).exitCode, 0);

  const std::string zip = ReadTextFile(out_ + "/" + kZip);
  auto u16 = [&zip](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1])
                                                                     << 8);
  };
  // DOS time packs hour<<11 | minute<<5 | second/2, giving 28672 + 224 + 11 = 28907. DOS date
  // packs (year-1980)<<9 | month<<5 | day with a 1-based month, giving 22528 + 96 + 5 = 22629.
  const unsigned dosTime = 14 << 11 | 7 << 5 | 22 / 2;
  const unsigned dosDate = (2024 - 1980) << 9 | 3 << 5 | 5;
  // The single central header, with its 17-byte name, ends where the 22-byte end record begins.
  const size_t central = zip.size() - 22 - (46 + 17);
  // The time and date sit at offsets 10 and 12 of the local header and at offsets 12 and 14 of the
  // central header.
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
  // tm_mon 10 is November, which becomes month 11 in the DOS date below.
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
  // DOS time keeps seconds in two-second units, so 59 seconds is stored as 29: 47104 + 1888 + 29 =
  // 49021. The date is 23040 + 352 + 30 = 23422.
  entry.modTime = 23 << 11 | 59 << 5 | 58 / 2;
  entry.modDate = (2025 - 1980) << 9 | 11 << 5 | 30;
  // Apart from the time and date, every field keeps the defaults that ZipBuilder and
  // TZipEntryFields give. The tool's archive must match that build byte for byte.
  const test::Bytes bytes = expected.Build().bytes;
  EXPECT_TRUE(ReadTextFile(out_ + "/" + kZip) == std::string(bytes.begin(), bytes.end()));
}

TEST_F(PublishReleaseTest, RepublishingReplacesThePair) {
  ASSERT_EQ(Publish({"--unsigned", Input("a.exe", TextOf(5000)), out_}).exitCode, 0);
  const std::string second = NoiseOf(4000, 5);
  const TRunResult r = Publish({"--unsigned", Input("b.exe", second), out_});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The second publish replaces both files rather than adding new names beside them.
  EXPECT_EQ(scratch_.List(out_), (std::vector<std::string>{kZip, kMd5}));
  EXPECT_EQ(ReadTextFile(out_ + "/" + kMd5), ReferenceMd5Hex(second));
  const TRunResult extracted =
      RunProgram(ToolPath("zipread"), {"extract", out_ + "/" + kZip, kExe});
  // The extracted entry is the second build, so the archive was replaced along with the digest.
  EXPECT_TRUE(extracted.out == second);
}

TEST_F(PublishReleaseTest, RefusalsLeaveThePreviousPairAsItWas) {
  ASSERT_EQ(Publish({"--unsigned", Input("good.exe", TextOf(7000)), out_}).exitCode, 0);
  // Snapshot holds every name and its bytes, so any added, removed or changed file shows up in the
  // comparison.
  const std::map<std::string, std::string> before = Snapshot(out_);
  const std::string empty = Input("empty.exe", "");
  const std::string plainFile = Input("plain", "x");
  // A folder whose name ends in .exe, which the tool must refuse as an executable.
  std::filesystem::create_directory(root_ + "/folder.exe");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  // Each case gives arguments that must fail with status 1 and a fragment of text that standard
  // error must contain.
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
    // Taken after every case, so each refusal on its own must leave the earlier pair untouched.
    EXPECT_EQ(Snapshot(out_), before);
  }
}

TEST_F(PublishReleaseTest, AFailedSecondRenamePutsThePreviousArchiveBack) {
  // A folder where update.md5 should go makes renaming the new digest into place fail after the
  // new archive is already in place.
  const std::string old = TextOf(6000);
  ASSERT_EQ(Publish({"--unsigned", Input("old.exe", old), out_}).exitCode, 0);
  std::filesystem::remove(out_ + "/" + kMd5);
  // A directory with something inside it stands where the digest goes, so renaming the new digest
  // over it fails.
  std::filesystem::create_directories(out_ + "/" + kMd5 + "/blocker");
  const std::map<std::string, std::string> before = Snapshot(out_);

  const TRunResult r = Publish({"--unsigned", Input("new.exe", NoiseOf(5000, 11)), out_});
  EXPECT_EQ(r.exitCode, 1);
  // The archive already renamed into place must be put back, and the message must say so.
  EXPECT_NE(r.err.find("previous files are unchanged"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(out_), before);

  // Without an earlier archive, the new one is taken away again.
  std::filesystem::remove(out_ + "/" + kZip);
  const TRunResult fresh = Publish({"--unsigned", Input("new.exe", NoiseOf(5000, 11)), out_});
  EXPECT_EQ(fresh.exitCode, 1);
  // With no earlier archive to restore, only the blocking folder remains.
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
    // Cleared each time so the staging folder, and the archive made from it, hold only this one
    // entry.
    std::filesystem::remove_all(staging);
    return ReadTextFile(ZipWithInfoZip(staging, "made.zip", {{entry, content}}, options));
  };
  std::string flipped = goodZip;
  // Data starts after the 30-byte local header and the 17-byte name, at offset 47. Byte 40 of the
  // deflate stream is flipped with 0x55.
  flipped[30 + 17 + 40] ^= 0x55;  // inside the deflate data
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    std::optional<std::string> zip;  // nullopt: the file is absent
    std::optional<std::string> digest;
    std::string reason;  // empty: the pair passes
  };
  // A nullopt file is left unwritten. An empty reason means the pair must pass; any other reason
  // is a fragment expected on standard error.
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
      // A passing pair prints "ok", a tab and the digest exactly as the file held it.
      EXPECT_EQ(r.out, "ok\t" + *c.digest + "\n");
      continue;
    }
    // A refusal gives status 1, writes nothing on standard output and names its reason on standard
    // error.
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
      {"--refresh", out_},
      {"--refresh", "--unsigned", out_},
      {"--refresh", "--key", exe, "--key-id", "a", exe, out_},
      {"--refresh", "--key", exe, "--key-id", "a", "--new-series", "--keyset", exe, out_},
      {"--key", exe, "--key-id", "a", "--first-serial", "3", exe, out_},
      {"--key", exe, "--key-id", "a", "--new-series", exe, out_},
      {"--key", exe, "--key-id", "a", "--expires-in", "0", exe, out_},
      {"--key", exe, "--key-id", "a", "--expires-in", "07", exe, out_},
      {"--key", exe, "--key-id", "a", "--v1-key", exe, exe, out_},
      {"--key", exe, "--key-id", "a", "--key", exe, exe, out_},
      {"--key", exe, "--key-id", "a", "--state", exe, "--state", exe, exe, out_},
      {"--check", "--state", exe, "--key-pub", exe, "--key-id", "a", out_},
      {"--make-keyset", "--version", "1", out_},
      {"--make-keyset", "--version", "1", "--root-threshold", "1", "--root", "no-equals",
       "--release-threshold", "1", "--release", "a=b", out_},
      {"--sign-keyset", out_},
      {"--sign-keyset", "--sign", "a=b", "--version", "2", out_},
      {"--make-keyset", "--sign-keyset", "--sign", "a=b", out_},
  };
  for (const auto& args : cases) {
    // The trace shows only how many arguments the failing case had.
    SCOPED_TRACE(args.size());
    const TRunResult r = Publish(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  // None of the misuses wrote anything into the output folder.
  EXPECT_TRUE(scratch_.List(out_).empty());
  // The old form without a choice names the two ways to publish.
  const TRunResult old = Publish({exe, out_});
  EXPECT_EQ(old.exitCode, 2);
  EXPECT_NE(old.err.find("choose how to publish: --key"), std::string::npos) << old.err;
  EXPECT_NE(old.err.find("--unsigned"), std::string::npos) << old.err;
  EXPECT_TRUE(scratch_.List(out_).empty());

  const TRunResult help = Publish({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 only matches at the start, so this checks that the help text begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("usage: publish-release --key PRIVATE.pem", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--make-keyset"), std::string::npos) << help.out;
}

// Each way a published statement can disagree with the release, made from a good signed release
// by editing one thing; --check must name it.
TEST_F(PublishSignedReleaseTest, CheckNamesEachFaultOfTheVersionOneStatement) {
  const std::string kKeyId = "v1";
  const std::string build = TextOf(30000) + NoiseOf(5000, 1);
  // A new key series started from key set 1 that also writes the version-1 statement signed with
  // key v1.
  std::vector<std::string> withStatement = NewSeries();
  withStatement.insert(withStatement.end(),
                       {"--v1-key", Key(kKeyId).privatePath, "--v1-key-id", kKeyId});
  const TRunResult published = PublishSigned(Input("good.exe", build), withStatement);
  ASSERT_EQ(published.exitCode, 0) << published.err;
  // Checks against v1's public key under the given id. A different id makes the published key id
  // unknown to the check.
  auto CheckSigned = [&](const std::string& folder, const std::string& keyId) {
    return Publish({"--check", "--key-pub", Key(kKeyId).publicPath, "--key-id", keyId, folder});
  };
  const std::string zip = ReadTextFile(out_ + "/" + kZip);
  const std::string md5 = ReadTextFile(out_ + "/" + kMd5);
  const std::string sig = ReadTextFile(out_ + "/" + kSig);
  // The published statement parsed and verified against v1; it is the base that every resigned
  // case edits.
  const TReleaseStatement good = VerifyStatement(sig, {{kKeyId, Key(kKeyId).pair.publicKeyPem}});
  const TReleaseSigner signer(Key(kKeyId).pair.privateKeyPem);
  // The statement with changed fields, signed again: only the content is wrong.
  auto resigned = [&](auto change) {
    TReleaseStatement fields = good;
    change(fields);
    return StatementText(fields, signer.Sign(StatementBody(fields)));
  };
  std::string stamped = zip;
  // Flipping the lowest bit of byte 10 changes the archive's SHA-256 while the entry still
  // installs.
  stamped[10] ^= 0x01;  // the entry's modification time: the reader still installs the archive
  const std::string otherBuild = "another build";
  const std::string otherZip = root_ + "/other";
  std::filesystem::create_directory(otherZip);
  // A second build, published unsigned into its own folder, supplies an archive and digest that do
  // not match the statement.
  ASSERT_EQ(Publish({"--unsigned", Input("other.exe", otherBuild), otherZip}).exitCode, 0);
  const TKeyPairPem stranger = GenerateP256KeyPair();
  const TReleaseSigner strangerSigner(stranger.privateKeyPem);
  const std::string body = StatementBody(good);
  std::string crlf = sig;
  // Inserts a carriage return at the end of the line before archive-size, so that line ends in CR
  // LF.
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
      {"unknown key id", zip, md5, sig, "courier-2027", {"unknown key id \"v1\""}},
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
    // An empty statement is left out altogether, which gives the "is missing" case.
    if (!c.sig.empty()) WriteTextFile(folder + "/" + kSig, c.sig);
    // An empty key id runs --check without a key, which still compares the statement's hashes with
    // the files.
    ExpectRefusedNaming(c.keyId.empty() ? Check(folder) : CheckSigned(folder, c.keyId), c.reasons);
  }
}

}  // namespace
}  // namespace lumen::test
