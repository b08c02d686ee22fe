// The installation's identifier: made once and then the same on every call, a kept one used as
// it is, a damaged one replaced, and none at all where it can be neither read nor kept.
#include "app/installation_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::WriteTextFile;

bool IsIdentifier(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

TEST(InstallationId, IsMadeOnceAndThenStaysTheSame) {
  ScratchDir dir;
  const std::string program = dir / "lumen-updater";
  // What a run killed while writing the identifier left: it goes when the identifier is made.
  WriteTextFile(dir / ".lumen-updater.id.Ab12Cd", "0123");

  const std::optional<std::string> first = InstallationId(program);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(IsIdentifier(*first)) << *first;
  EXPECT_EQ(ReadTextFile(dir / "lumen-updater.id"), *first + "\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"lumen-updater.id"});
  for (int call = 0; call < 3; ++call) EXPECT_EQ(InstallationId(program), first);
  // Another program in the same folder is the same installation.
  EXPECT_EQ(InstallationId(dir / "other-program"), first);

  // Another installation draws its own.
  ScratchDir elsewhere;
  const std::optional<std::string> other = InstallationId(elsewhere / "lumen-updater");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *first);
}

TEST(InstallationId, AKeptIdentifierIsUsedAsItIs) {
  ScratchDir dir;
  const std::string kept = "00ff00ff00ff00ff0123456789abcdef\n";
  WriteTextFile(dir / "lumen-updater.id", kept);
  EXPECT_EQ(InstallationId(dir / "lumen-updater"), "00ff00ff00ff00ff0123456789abcdef");
  EXPECT_EQ(ReadTextFile(dir / "lumen-updater.id"), kept);
}

TEST(InstallationId, AnythingButOneIdentifierLineIsReplaced) {
  const std::string valid = "0123456789abcdef0123456789abcdef";
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"no line feed", valid},
      {"carriage return", valid + "\r\n"},
      {"upper case", "0123456789ABCDEF0123456789ABCDEF\n"},
      {"one digit short", valid.substr(1) + "\n"},
      {"one digit more", valid + "0\n"},
      {"a second line", valid + "\n" + valid + "\n"},
      {"not hex", "0123456789abcdef0123456789abcdeg\n"},
      {"a line feed first", "\n" + valid},
      {"zero bytes", std::string(33, '\0')},
      {"long", valid + "\n" + std::string(100000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteTextFile(dir / "lumen-updater.id", c.contents);
    const std::optional<std::string> id = InstallationId(dir / "lumen-updater");
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(IsIdentifier(*id)) << *id;
    EXPECT_EQ(ReadTextFile(dir / "lumen-updater.id"), *id + "\n");
    EXPECT_EQ(InstallationId(dir / "lumen-updater"), id);
  }
}

TEST(InstallationId, NoneWhereItCanNeitherBeReadNorKept) {
  ScratchDir dir;
  // A folder under the identifier's name, which must stay as it is.
  std::filesystem::create_directory(dir / "lumen-updater.id");
  WriteTextFile(dir / "lumen-updater.id/inside", "someone's");
  EXPECT_EQ(InstallationId(dir / "lumen-updater"), std::nullopt);
  EXPECT_EQ(ReadTextFile(dir / "lumen-updater.id/inside"), "someone's");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"lumen-updater.id"});

  // A folder that is not there.
  EXPECT_EQ(InstallationId(dir / "missing/lumen-updater"), std::nullopt);
  // A file where the folder should be.
  WriteTextFile(dir / "plain", "x");
  EXPECT_EQ(InstallationId(dir / "plain/lumen-updater"), std::nullopt);
  EXPECT_EQ(ReadTextFile(dir / "plain"), "x");
}

}  // namespace
}  // namespace lumen
