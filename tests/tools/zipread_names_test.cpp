// zipread and names anyone can write into an archive: line breaks, tabs, terminal escape
// sequences, a NUL inside the stored name, a lone surrogate, a backslash, bytes that are not
// UTF-8. Each must be listed on a line of its own, in a form that extract takes back, and each
// entry must be reachable by its listing line number as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zip_builder.h"
#include "tests/tools/tool_runner.h"

namespace lumen::test {
namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  if (start < text.size()) parts.push_back(text.substr(start) + "<no separator after>");
  return parts;
}

// Bytes a terminal acts on: C0 controls but tab and line feed, DEL, and C1 controls as UTF-8.
bool HasTerminalControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;
    }
  }
  return false;
}

std::string Save(const ScratchDir& folder, const std::string& name, const ZipBuilder& builder) {
  const Bytes bytes = builder.Build().bytes;
  WriteTextFile(folder / name, std::string(bytes.begin(), bytes.end()));
  return folder / name;
}

struct HostileName {
  const char* what;
  std::string stored;      // the name bytes in the headers
  uint16_t flags = 0;      // 0x0800: the writer says the name is UTF-8
  std::u16string unicode;  // when set, the name in our Unicode name block
  std::string shown;       // what the listing must show
};

const std::vector<HostileName>& HostileNames() {
  static const std::vector<HostileName> names = {
      {"line break", "two\nlines.txt", 0, {}, "two%0Alines.txt"},
      {"CR LF", "cr\r\nlf.txt", 0, {}, "cr%0D%0Alf.txt"},
      {"tab", "tab\there.txt", 0, {}, "tab%09here.txt"},
      {"a fake listing line",
       "a\t8\t1\t1\t00000000\t-\nfake.exe",
       0,
       {},
       "a%098%091%091%0900000000%09-%0Afake.exe"},
      {"ESC sequences", "\x1b[2J\x1b[31mred.txt", 0, {}, "%1B[2J%1B[31mred.txt"},
      {"NUL inside the stored name", std::string("evil.exe\0.txt", 13), 0, {}, "evil.exe%00.txt"},
      {"DEL and a C1 control",
       "del\x7f\xc2\x9b"
       "2J.txt",
       0x0800,
       {},
       "del%7F%9B2J.txt"},
      {"right-to-left override", "rlo\xe2\x80\xaetxt.exe", 0x0800, {}, "rlo%u202Etxt.exe"},
      {"lone surrogate in the Unicode name block", "lone.txt", 0, u"lone\xD800.txt",
       "lone%uD800.txt"},
      {"surrogate pair in the Unicode name block", "pair.txt", 0, u"pair\xD83D\xDE00.txt",
       "pair\xF0\x9F\x98\x80.txt"},
      // "\n" and "\t" after a backslash are no escapes: "\" stays the Windows separator.
      {"backslashes", "dir\\new\\tab.txt", 0, {}, "dir\\new\\tab.txt"},
      {"percent sign", "100%.txt", 0, {}, "100%25.txt"},
      // Not UTF-8, so read as Windows-1251, where 0x98 has no character.
      {"bytes that are not UTF-8", "caf\xe9\x98.txt", 0x0800, {}, "caf\xd0\xb9\xef\xbf\xbd.txt"},
  };
  return names;
}

std::string ContentOf(size_t i) {
  return "content of entry " + std::to_string(i + 1) + "\n";
}

class ZipreadNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZipBuilder builder;
    for (size_t i = 0; i < HostileNames().size(); ++i) {
      const HostileName& name = HostileNames()[i];
      ZipEntry& entry = builder.AddStored(name.stored, ContentOf(i));
      entry.flags = name.flags;
      if (!name.unicode.empty()) entry.centralExtra = UnicodeNameBlock(name.unicode);
    }
    // The name a listing cut at the NUL used to show, with content of its own.
    builder.AddStored("evil.exe", "the decoy");
    archive_ = Save(folder_, "hostile.zip", builder);
  }

  ScratchDir folder_;
  std::string archive_;
};

TEST_F(ZipreadNamesTest, ListShowsEveryNameEscapedOnALineOfItsOwn) {
  const TRunResult listed = Zipread({"list", archive_});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_FALSE(HasTerminalControls(listed.out)) << listed.out;
  const std::vector<std::string> lines = Split(listed.out, '\n');
  ASSERT_EQ(lines.size(), HostileNames().size() + 1) << listed.out;
  for (size_t i = 0; i < HostileNames().size(); ++i) {
    SCOPED_TRACE(HostileNames()[i].what);
    const std::vector<std::string> fields = Split(lines[i] + "\t", '\t');
    ASSERT_EQ(fields.size(), 6u) << lines[i];
    EXPECT_EQ(fields[0], HostileNames()[i].shown);
    EXPECT_EQ(fields[2], std::to_string(ContentOf(i).size()));
  }
  EXPECT_EQ(lines.back().rfind("evil.exe\t", 0), 0u) << lines.back();

  const TRunResult tested = Zipread({"test", archive_});
  EXPECT_EQ(tested.exitCode, 0) << tested.err;
  EXPECT_FALSE(HasTerminalControls(tested.out)) << tested.out;
  const std::vector<std::string> verdicts = Split(tested.out, '\n');
  ASSERT_EQ(verdicts.size(), HostileNames().size() + 1) << tested.out;
  for (size_t i = 0; i < HostileNames().size(); ++i) {
    EXPECT_EQ(verdicts[i], HostileNames()[i].shown + "\tok");
  }
}

TEST_F(ZipreadNamesTest, EveryEntryExtractsByTheListedTextAndByItsLineNumber) {
  for (size_t i = 0; i < HostileNames().size(); ++i) {
    SCOPED_TRACE(HostileNames()[i].what);
    const TRunResult byName = Zipread({"extract", archive_, "--", HostileNames()[i].shown});
    EXPECT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_EQ(byName.out, ContentOf(i));
    const TRunResult byNumber = Zipread({"extract", archive_, "-i", std::to_string(i + 1)});
    EXPECT_EQ(byNumber.exitCode, 0) << byNumber.err;
    EXPECT_EQ(byNumber.out, ContentOf(i));
  }
  // Hex digits of an escape may be in either case, as letters of a name may.
  const TRunResult lower = Zipread({"extract", archive_, "LONE%ud800.TXT"});
  EXPECT_EQ(lower.out, "content of entry 9\n") << lower.err;
  const TRunResult decoy = Zipread({"extract", archive_, "evil.exe"});
  EXPECT_EQ(decoy.out, "the decoy") << decoy.err;
}

TEST_F(ZipreadNamesTest, FailuresShowNamesEscapedOnOneLine) {
  ZipBuilder builder;
  builder.AddStored("bad\nname\x1b[0m.txt", "damaged").crc32 ^= 1;
  const std::string damaged = Save(folder_, "damaged.zip", builder);
  const TRunResult tested = Zipread({"test", damaged});
  EXPECT_EQ(tested.exitCode, 1);
  const std::vector<std::string> lines = Split(tested.out, '\n');
  ASSERT_EQ(lines.size(), 1u) << tested.out;
  EXPECT_EQ(lines[0].rfind("bad%0Aname%1B[0m.txt\t", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("check sum"), std::string::npos) << lines[0];

  // A name given raw on the command line is shown escaped when nothing matches it.
  const TRunResult missing = Zipread({"extract", archive_, "no\nsuch\x1b]0;title\a"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "zipread: File \"no%0Asuch%1B]0;title%07\" not found - Native error: 00015\n");
  const TRunResult beyond = Zipread({"extract", archive_, "-i", "99"});
  EXPECT_EQ(beyond.exitCode, 1);
  EXPECT_EQ(beyond.err, "zipread: no entry 99; the archive has 14\n");
}

}  // namespace
}  // namespace lumen::test
