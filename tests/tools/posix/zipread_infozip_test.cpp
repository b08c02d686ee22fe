// zipread on archives Info-ZIP zip makes at test time: listing, extraction to a file and to
// standard output, and passwords in the updater's code page.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/tools/posix/info_zip.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

class ZipreadInfoZipTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_ / name; }

  // An archive written by Info-ZIP zip in the test's folder.
  std::string ZipWithInfoZip(const std::string& archiveName,
                             const std::vector<std::pair<std::string, std::string>>& files,
                             const std::vector<std::string>& options = {}) {
    return test::ZipWithInfoZip(scratch_.Path(), archiveName, files, options);
  }

  ScratchDir scratch_;
};

TEST_F(ZipreadInfoZipTest, InfoZipArchiveListsAndExtractsToFileAndStandardOutput) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"text file.txt", TextOf(50000)},
      {"sub/noise.bin", NoiseOf(70000, 7)},
      {"sub/one.txt", "1"},
  };
  const std::string archive = ZipWithInfoZip("made.zip", files);

  const TRunResult listed = Zipread({"list", archive});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> lines = OutputLines(listed.out);
  ASSERT_EQ(lines.size(), files.size()) << listed.out;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = lines[i].find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(lines[i].substr(start, tab - start));
    }
    fields.push_back(lines[i].substr(start));
    ASSERT_EQ(fields.size(), 6u) << lines[i];
    EXPECT_EQ(fields[0], files[i].first);
    EXPECT_TRUE(fields[1] == "8" || fields[1] == "0") << fields[1];
    EXPECT_EQ(fields[2], std::to_string(files[i].second.size()));
    EXPECT_EQ(fields[4], ReferenceCrc32Hex(files[i].second));
    EXPECT_EQ(fields[5], "-");
  }
  // Text this compressible is always deflated.
  EXPECT_EQ(lines[0].rfind("text file.txt\t8\t", 0), 0u) << lines[0];

  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const TRunResult toStdout = Zipread({"extract", archive, name});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(toStdout.out, content);
    const std::string target = Path("extracted.bin");
    const TRunResult toFile = Zipread({"extract", archive, name, "-o", target});
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(ReadTextFile(target), content);
  }
}

TEST_F(ZipreadInfoZipTest, InfoZipEncryptedArchiveNeedsItsPassword) {
  const std::string content = TextOf(30000);
  const std::string archive =
      ZipWithInfoZip("locked.zip", {{"a.txt", content}, {"b.txt", "bee"}}, {"-P", "pa55 word"});

  const TRunResult without = Zipread({"test", archive});
  EXPECT_EQ(without.exitCode, 1);
  EXPECT_EQ(without.out,
            "a.txt\tencrypted; give the password with -p\n"
            "b.txt\tencrypted; give the password with -p\n");

  const TRunResult with = Zipread({"test", archive, "-p", "pa55 word"});
  EXPECT_EQ(with.exitCode, 0) << with.err;
  EXPECT_EQ(with.out, "a.txt\tok\nb.txt\tok\n");

  const TRunResult extracted = Zipread({"extract", "-p", "pa55 word", archive, "A.TXT"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(extracted.out, content);
}

// The updater's password prompt delivers Windows-1251 text, so a password typed as UTF-8 must
// reach the cipher as those bytes, and the UTF-8 bytes themselves must not open the archive.
TEST_F(ZipreadInfoZipTest, PasswordsReachTheCipherInTheUpdatersCodePage) {
  const std::string cp1251 = "\xEF\xE0\xF0\xEE\xEB\xFC";  // "пароль" in Windows-1251
  const std::string archive = ZipWithInfoZip("cyrillic.zip", {{"a.txt", "alpha"}}, {"-P", cp1251});
  const TRunResult right = Zipread({"test", archive, "-p", "пароль"});
  EXPECT_EQ(right.exitCode, 0) << right.out << right.err;
  EXPECT_EQ(right.out, "a.txt\tok\n");

  const std::string utf8Archive =
      ZipWithInfoZip("utf8-password.zip", {{"b.txt", "beta"}}, {"-P", "пароль"});
  const TRunResult utf8 = Zipread({"test", utf8Archive, "-p", "пароль"});
  // The traditional cipher's one check byte lets about one wrong password in 256 through to the
  // CRC check, so the refusal may name either.
  EXPECT_EQ(utf8.exitCode, 1);
  EXPECT_NE(utf8.out, "b.txt\tok\n");
}

}  // namespace
}  // namespace lumen::test
