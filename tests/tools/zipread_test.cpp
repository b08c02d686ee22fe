// zipread run as a program: its listing against the corpus manifest, extraction by the updater's
// lookup rules to a file and to standard output, testing with and without passwords, and the exit
// status of every kind of outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus_manifest.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

// The expected entries of a corpus archive, as its manifest lists them; the tests compare
// zipread's output lines against them in this order.
const std::vector<testing::ManifestEntry>& Entries(const std::string& archive) {
  return testing::ManifestFor(archive).entries;
}

// Builds one expected listing line of six tab-separated fields: name, method, size, compressed
// size, the manifest's CRC text, and "encrypted" or "-". For example, an unencrypted "a.txt" with
// method 8, size 10 and compressed size 7 gives "a.txt\t8\t10\t7\t<crc>\t-".
std::string ListLine(const testing::ManifestEntry& e) {
  return e.nameGuess + "\t" + std::to_string(e.method) + "\t" + std::to_string(e.size) + "\t" +
         std::to_string(e.compressedSize) + "\t" + e.crc32 + "\t" +
         (e.encrypted ? "encrypted" : "-");
}

// Archives whose names every reader decodes alike: plain, stored, encrypted both ways, with a
// prefix (offsets adjusted or not), Zip64 records, UTF-8 names, folder entries, an entry "-".
const char* const kCorpusArchives[] = {
    "generated/izip-deflate.zip",        "generated/izip-stored.zip",
    "generated/izip-zipcrypto.zip",      "generated/7z-aes256-deflate.zip",
    "generated/7z-zipcrypto.zip",        "generated/izip-sfx-adjusted.exe",
    "generated/izip-sfx-unadjusted.exe", "generated/izip-force-zip64.zip",
    "generated/izip-stdin.zip",          "generated/7z-utf8-flag.zip",
    "generated/py-utf8-comment.zip",     "generated/izip-deflate-dirs.zip",
    "generated/izip-streamed-dd.zip",    "generated/bsdtar-zipcrypto.zip",
};

// Each test below runs once for each path in kCorpusArchives, which GetParam returns relative to
// the corpus folder.
class ZipreadCorpusTest : public ::testing::TestWithParam<const char*> {};

// A clean listing writes nothing to standard error. OutputLines marks a last line that lacks its
// line end, so a missing final newline also fails the comparison.
TEST_P(ZipreadCorpusTest, ListShowsTheCentralDirectoryLineByLine) {
  const std::vector<testing::ManifestEntry>& entries = Entries(GetParam());
  std::vector<std::string> expected;
  for (const testing::ManifestEntry& e : entries) expected.push_back(ListLine(e));
  const TRunResult r = Zipread({"list", CorpusPath(GetParam())});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(OutputLines(r.out), expected);
}

TEST_P(ZipreadCorpusTest, EveryIntactEntryExtractsToStandardOutputWithItsDigest) {
  for (const testing::ManifestEntry& e : Entries(GetParam())) {
    // Folders and entries the manifest has no digest for are skipped, so only entries with known
    // content are extracted.
    if (e.isDir || !e.md5) continue;
    SCOPED_TRACE(e.nameGuess);
    // Passing "--" keeps a name such as "-" from being read as an option.
    const TRunResult r =
        Zipread({"extract", CorpusPath(GetParam()), "-p", "secret", "--", e.nameGuess});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The length is checked apart from the digest, so truncated or padded output shows as a size
    // mismatch and not only as a differing hash.
    EXPECT_EQ(r.out.size(), e.size);
    EXPECT_EQ(ReferenceMd5Hex(r.out), *e.md5);
  }
}

// Every manifest entry, folders included, must appear as "name\tok". The password "secret" is also
// given to unencrypted archives, and they must still pass.
TEST_P(ZipreadCorpusTest, TestWithThePasswordPassesEveryEntry) {
  std::vector<std::string> expected;
  for (const testing::ManifestEntry& e : Entries(GetParam()))
    expected.push_back(e.nameGuess + "\tok");
  const TRunResult r = Zipread({"test", CorpusPath(GetParam()), "-p", "secret"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(OutputLines(r.out), expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ZipreadCorpusTest, ::testing::ValuesIn(kCorpusArchives));

TEST(ZipreadEncryptedTest, WithoutTheRightPasswordEveryEncryptedEntryFailsAndNothingIsWritten) {
  struct Case {
    const char* archive;
    std::vector<std::string> passwordArgs;
    const char* verdict;
  };
  // "Secret" differs from the real password only in letter case, so the last case expects
  // passwords to be compared with case.
  const Case cases[] = {
      {"generated/izip-zipcrypto.zip", {}, "encrypted; give the password with -p"},
      {"generated/izip-zipcrypto.zip", {"-p", "wrong"}, "wrong password"},
      {"generated/7z-aes256-deflate.zip", {}, "encrypted; give the password with -p"},
      {"generated/7z-aes256-deflate.zip", {"-p", "Secret"}, "wrong password"},
  };
  const ScratchDir folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + (c.passwordArgs.empty() ? " without -p" : " wrong -p"));
    const std::vector<testing::ManifestEntry>& entries = Entries(c.archive);
    std::vector<std::string> testArgs = {"test", CorpusPath(c.archive)};
    // The password options, which are empty in the no-password cases, are appended after the other
    // arguments.
    testArgs.insert(testArgs.end(), c.passwordArgs.begin(), c.passwordArgs.end());
    const TRunResult tested = Zipread(testArgs);
    EXPECT_EQ(tested.exitCode, 1);
    std::vector<std::string> expected;
    for (const testing::ManifestEntry& e : entries)
      expected.push_back(e.nameGuess + "\t" + c.verdict);
    EXPECT_EQ(OutputLines(tested.out), expected);

    const std::string target = folder / "out.bin";
    // Takes the manifest's second entry, so each archive here must list at least two. The target
    // is shared by all cases, so a file left by any one case would also fail the later checks.
    std::vector<std::string> extractArgs = {"extract", CorpusPath(c.archive), entries[1].nameGuess,
                                            "-o", target};
    extractArgs.insert(extractArgs.end(), c.passwordArgs.begin(), c.passwordArgs.end());
    const TRunResult extracted = Zipread(extractArgs);
    EXPECT_EQ(extracted.exitCode, 1);
    EXPECT_NE(extracted.err.find(c.verdict), std::string::npos) << extracted.err;
    // The file must not exist at all: a failed extraction may not leave a partial or empty file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

// The name on the command line is found as the updater finds its entry: exact regardless of
// letter case first, then with "\" read as "/", then as a mask within one folder.
TEST(ZipreadLookupTest, NamesAreFoundByTheUpdatersRules) {
  struct Case {
    const char* archive;
    const char* name;
    const char* foundEntry;  // nullptr: nothing found
  };
  // The cases cover, in order, a case-insensitive exact match, "\" read as "/", and masks, where
  // "*.*" finds readme.txt. A bare "notes.txt" misses the entry inside docs/sub, a trailing space
  // is not trimmed, and letter case folds for Cyrillic names too.
  const Case cases[] = {
      {"generated/izip-deflate.zip", "README.TXT", "readme.txt"},
      {"generated/izip-deflate.zip", "docs\\sub\\notes.txt", "docs/sub/notes.txt"},
      {"generated/izip-deflate.zip", "*.BIN", "random.bin"},
      {"generated/izip-deflate.zip", "docs/sub/*", "docs/sub/notes.txt"},
      {"generated/izip-deflate.zip", "*.*", "readme.txt"},
      {"generated/izip-deflate.zip", "notes.txt", nullptr},
      {"generated/izip-deflate.zip", "readme.txt ", nullptr},
      {"generated/7z-utf8-flag.zip", "UNI/ПРИВЕТ.TXT", "uni/Привет.txt"},
      {"generated/7z-utf8-flag.zip", "uni/七个房间.txt", "uni/七个房间.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.name);
    const TRunResult r = Zipread({"extract", CorpusPath(c.archive), c.name});
    if (c.foundEntry == nullptr) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      // A miss must write nothing to standard output and must name the requested text in quotes in
      // the error.
      EXPECT_NE(r.err.find(std::string("\"") + c.name + "\" not found"), std::string::npos)
          << r.err;
      continue;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The output is checked against the manifest digest of the entry with the expected name. If no
    // manifest entry has that name, only the exit status is checked.
    for (const testing::ManifestEntry& e : Entries(c.archive)) {
      if (e.nameGuess == c.foundEntry) {
        EXPECT_EQ(ReferenceMd5Hex(r.out), e.md5.value_or(""));
      }
    }
  }
}

// Each test gets its own scratch folder, and Path gives a file name inside it.
class ZipreadFolderTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_ / name; }

  ScratchDir scratch_;
};

TEST_F(ZipreadFolderTest, DamagedEntriesFailOnTheirOwnAndLeaveNoOutputFile) {
  // In the stored copy readme.txt is damaged; the other entries are intact.
  const std::string damaged = CorpusPath("generated/damaged/izip-stored.bad-crc.zip");
  const TRunResult tested = Zipread({"test", damaged});
  EXPECT_EQ(tested.exitCode, 1);
  const std::vector<std::string> lines = OutputLines(tested.out);
  // All four entries are reported in manifest order. Only readme.txt's line differs from
  // "name\tok", and it must mention the check sum.
  ASSERT_EQ(lines.size(), 4u) << tested.out;
  EXPECT_EQ(lines[0].rfind("readme.txt\t", 0), 0u);
  EXPECT_NE(lines[0], "readme.txt\tok");
  EXPECT_NE(lines[0].find("check sum"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "random.bin\tok");
  EXPECT_EQ(lines[2], "empty.txt\tok");
  EXPECT_EQ(lines[3], "tiny.txt\tok");

  // The second archive damages the deflated data instead of the declared CRC, yet its failure is
  // still expected to mention the check sum.
  for (const char* archive : {"generated/damaged/izip-stored.bad-crc.zip",
                              "generated/damaged/izip-deflate.corrupt-deflate-data.zip"}) {
    SCOPED_TRACE(archive);
    const std::string target = Path("readme.txt");
    const TRunResult toFile = Zipread({"extract", CorpusPath(archive), "readme.txt", "-o", target});
    EXPECT_EQ(toFile.exitCode, 1);
    EXPECT_NE(toFile.err.find("check sum"), std::string::npos) << toFile.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    const TRunResult toStdout = Zipread({"extract", CorpusPath(archive), "readme.txt"});
    EXPECT_EQ(toStdout.exitCode, 1);
    // Even when extracting to standard output, no bytes of the damaged entry may appear.
    EXPECT_EQ(toStdout.out, "");
  }
}

// Two entries whose names differ only in letter case: a lookup by name reaches only the later
// one, as the updater's does, while test still examines each, so damage in the hidden one shows.
TEST_F(ZipreadFolderTest, TestReachesEntriesThatALaterEntryOfTheSameNameHides) {
  ZipBuilder builder;
  // XOR with 1 flips the lowest bit of the declared CRC, so this first copy fails its check while
  // its data stays readable.
  builder.AddStored("Setup.EXE", "hidden first copy").crc32 ^= 1;  // damaged
  builder.AddDeflated("setup.exe", TextOf(5000));
  const std::string archive = Path("shadowed.zip");
  const Bytes bytes = builder.Build().bytes;
  WriteTextFile(archive, std::string(bytes.begin(), bytes.end()));

  const TRunResult listed = Zipread({"list", archive});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(OutputLines(listed.out).size(), 2u) << listed.out;

  // Even "Setup.EXE", the exact name of the first copy, must reach the later deflated copy.
  for (const char* name : {"Setup.EXE", "SETUP.exe"}) {
    const TRunResult extracted = Zipread({"extract", archive, name});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(extracted.out, TextOf(5000)) << name;
  }

  // test walks every entry instead of looking names up, so the hidden damaged copy is reported on
  // the first line and the exit status is 1.
  const TRunResult tested = Zipread({"test", archive});
  EXPECT_EQ(tested.exitCode, 1);
  const std::vector<std::string> lines = OutputLines(tested.out);
  ASSERT_EQ(lines.size(), 2u) << tested.out;
  EXPECT_NE(lines[0].find("check sum"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "setup.exe\tok");
}

TEST_F(ZipreadFolderTest, ExitStatusTellsSuccessFailureAndBadUsageApart) {
  // A file that is not an archive must make list and test end with status 1, not with a usage
  // error.
  WriteTextFile(Path("page.html"), "<html>Service unavailable</html>");
  const std::string good = CorpusPath("generated/izip-deflate.zip");
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Status 1 means a well-formed run that failed, such as "-i 99" naming an entry beyond the
  // archive. Status 2 means bad usage, including "-i 0", an index as large as 99999999999,
  // repeated or conflicting options, and names with malformed "%" escapes. "-i 1" may also come
  // before the archive path.
  const Case cases[] = {
      {{"list", good}, 0},
      {{"test", good}, 0},
      {{"extract", good, "tiny.txt"}, 0},
      {{"extract", good, "tiny.txt", "-o", Path("tiny")}, 0},
      {{"extract", good, "-i", "4", "-o", Path("fourth")}, 0},
      {{"extract", "-i", "1", good}, 0},
      {{"--help"}, 0},
      {{"list", Path("missing.zip")}, 1},
      {{"list", Path("page.html")}, 1},
      {{"test", Path("page.html")}, 1},
      {{"list", scratch_.Path()}, 1},
      {{"extract", good, "missing.txt"}, 1},
      {{"extract", good, "-i", "99"}, 1},
      {{"extract", good, "tiny.txt", "-o", Path("no/such/folder/tiny")}, 1},
      {{}, 2},
      {{"unpack", good}, 2},
      {{"list"}, 2},
      {{"list", good, good}, 2},
      {{"list", good, "-p", "x"}, 2},
      {{"extract", good}, 2},
      {{"extract", good, "a", "b"}, 2},
      {{"extract", good, "tiny.txt", "-o"}, 2},
      {{"extract", good, "tiny.txt", "-o", "x", "-o", "y"}, 2},
      {{"test", good, "-o", "x"}, 2},
      {{"test", good, "--verbose"}, 2},
      {{"extract", good, "-i"}, 2},
      {{"extract", good, "-i", "0"}, 2},
      {{"extract", good, "-i", "x1"}, 2},
      {{"extract", good, "-i", "99999999999"}, 2},
      {{"extract", good, "-i", "1", "-i", "2"}, 2},
      {{"extract", good, "tiny.txt", "-i", "1"}, 2},
      {{"list", good, "-i", "1"}, 2},
      {{"test", good, "-i", "1"}, 2},
      {{"extract", good, "50%"}, 2},
      {{"extract", good, "%zz.txt"}, 2},
      {{"extract", good, "%u12.txt"}, 2},
  };
  for (const Case& c : cases) {
    // Joins the arguments, each followed by a space, only to label the trace.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const TRunResult r = Zipread(c.args);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    // Every success keeps standard error empty and every failure writes to it. A usage error also
    // writes nothing to standard output and prints "usage:".
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err, "");
    }
    if (c.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace lumen::test
