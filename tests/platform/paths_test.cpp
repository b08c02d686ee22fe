// The folder part of Windows and POSIX paths.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace lumen {
namespace {

// Each case pairs a path with its folder. Backslash and slash both count as separators. A drive
// colon counts too, as in "D:updater.exe". A colon after a digit, or inside a POSIX name, cuts
// nothing. Bytes above 0x7F pass through unchanged.
TEST(ExtractFilePath, CutsAfterTheLastSeparatorAndKeepsIt) {
  struct Case {
    std::string path, folder;
  } cases[] = {
      {"C:\\Tools\\updater.exe", "C:\\Tools\\"},
      {"D:\\updater.exe", "D:\\"},
      {"D:updater.exe", "D:"},
      {"\\\\server\\share\\updater.exe", "\\\\server\\share\\"},
      {"C:\\Tools/sub\\x", "C:\\Tools/sub\\"},
      {"/opt/lumen/lumen-updater", "/opt/lumen/"},
      {"/lumen-updater", "/"},
      {"/srv/a:b/updater", "/srv/a:b/"},
      {"/srv/dir/a:b", "/srv/dir/"},
      {"1:odd", ""},
      {"updater", ""},
      {"", ""},
      {"/opt/lumen/", "/opt/lumen/"},
      {"/opt/\xcf\xf0\xee\xe3/x", "/opt/\xcf\xf0\xee\xe3/"},
  };
  // The path goes with any failure, so the broken case is named.
  for (const Case& c : cases) EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace lumen
