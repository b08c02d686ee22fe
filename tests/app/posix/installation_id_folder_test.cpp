// The installation's identifier where Linux's own file kinds and permissions are in the way: a
// folder nobody may write into, and a FIFO under the identifier's name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/installation_id.h"
#include "tests/support/posix/update_sandbox.h"
#include "tests/support/scratch_dir.h"

namespace lumen {
namespace {

using test::ReadTextFile;
using test::ScratchDir;
using test::TFifoWatchdog;
using test::TScopedPermissionChecks;
using test::WriteTextFile;

// The folder made read-only for as long as this lives, and held to it even as root.
class TIdReadOnlyFolder {
 public:
  // Mode 0555 takes write permission from everyone. A failed chmod throws, so no case can run
  // against a folder that is still writable.
  explicit TIdReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
    if (::chmod(folder_.c_str(), 0555) != 0) throw std::runtime_error("chmod " + folder_);
  }
  // Restores a writable mode on the way out, since without write permission on the folder its
  // entries could not be removed afterwards. The chmod result is ignored here.
  ~TIdReadOnlyFolder() { ::chmod(folder_.c_str(), 0755); }
  // Copies are deleted so that exactly one object restores the folder's mode.
  TIdReadOnlyFolder(const TIdReadOnlyFolder&) = delete;
  TIdReadOnlyFolder& operator=(const TIdReadOnlyFolder&) = delete;

 private:
  std::string folder_;
  TScopedPermissionChecks checks_;
};

// Each case shows that the identifier lives in the ".id" file next to the given base name. A
// read-only folder yields the kept identifier without its newline, or nullopt when the file is
// absent or damaged. In every case the folder's contents stay byte for byte as they were.
TEST(InstallationIdOnLinux, AReadOnlyFolderKeepsOnlyWhatIsThere) {
  const std::string valid = "fedcba9876543210fedcba9876543210";
  const struct {
    const char* name;
    std::optional<std::string> contents;
    std::optional<std::string> id;
  } cases[] = {
      {"nothing kept", std::nullopt, std::nullopt},
      {"a kept identifier", valid + "\n", valid},
      {"a damaged identifier", "damaged\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels a failing expectation with the case that produced it, since all three run in one
    // test.
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.contents) WriteTextFile(dir / "lumen-updater.id", *c.contents);
    std::optional<std::string> id;
    {
      const TIdReadOnlyFolder readOnly(dir.Path());
      id = InstallationId(dir / "lumen-updater");
    }
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(dir.List(), c.contents ? std::vector<std::string>{"lumen-updater.id"}
                                     : std::vector<std::string>{});
    if (c.contents) {
      EXPECT_EQ(ReadTextFile(dir / "lumen-updater.id"), *c.contents);
    }
  }
}

// The watchdog bounds a blocked call to about two seconds. A nonzero ReadersReleased count is read
// as InstallationId having waited on the FIFO; the identifier must come back empty instead.
TEST(InstallationIdOnLinux, AFifoUnderTheNameIsNeitherWaitedOnNorReplaced) {
  ScratchDir dir;
  const std::string fifo = dir / "lumen-updater.id";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  TFifoWatchdog watchdog(fifo, std::chrono::seconds(2));
  EXPECT_EQ(InstallationId(dir / "lumen-updater"), std::nullopt);
  EXPECT_EQ(watchdog.ReadersReleased(), 0);
  struct stat st {};
  // lstat examines the name itself without following links. This confirms the FIFO was neither
  // replaced by a regular file nor joined by a new one.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.List(), std::vector<std::string>{"lumen-updater.id"});
}

}  // namespace
}  // namespace lumen
