// Releases and folders laid out to hurt: an entry that is empty, a link or a folder, a page that
// is no archive, all with the companion program running; the program's path made a link to
// someone else's file or a FIFO; the leftovers of a killed installation; and an entry so large
// that holding it in memory would show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/posix/install_fixture.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/posix/loopback_server.h"
#include "tests/support/posix/raw_http_server.h"
#include "tests/support/update_paths.h"
#include "tests/support/zip_builder.h"

namespace lumen::test {
namespace {

using namespace std::chrono_literals;

// "Made by" Unix, version 3.0, as Info-ZIP writes it; the mode then sits in the high 16 bits.
constexpr uint16_t kMadeOnUnix = 0x031E;

std::string Archive(const ZipBuilder& zip) {
  const ZipLayout layout = zip.Build();
  return std::string(layout.bytes.begin(), layout.bytes.end());
}

// The release program as one entry whose attributes the test sets.
std::string ReleaseWithAttributes(uint16_t madeBy, uint32_t attributes) {
  ZipBuilder zip;
  ZipEntry& entry = zip.AddDeflated("Lumen_Courier.exe", TUpdateSandbox::Program("2.0"));
  entry.versionMadeBy = madeBy;
  entry.externalAttributes = attributes;
  return Archive(zip);
}

// ---- what the server sends is no program: found out before the companion is disturbed ----

struct HostileRelease {
  const char* name;
  std::function<std::string()> body;
};

void PrintTo(const HostileRelease& c, std::ostream* os) {
  *os << c.name;
}

std::vector<HostileRelease> HostileReleases() {
  return {
      {"EmptyEntry",
       [] {
         ZipBuilder zip;
         zip.AddStored("Lumen_Courier.exe", "");
         return Archive(zip);
       }},
      {"SymbolicLinkEntryMadeByZip",
       [] {
         return InfoZipRelease(
             [](const ScratchDir& work) {
               if (::symlink("/bin/sh", (work / "Lumen_Courier.exe").c_str()) != 0) {
                 throw std::runtime_error("symlink");
               }
             },
             "--symlinks");
       }},
      {"FolderEntryMadeByZip",
       [] {
         return InfoZipRelease(
             [](const ScratchDir& work) {
               if (::mkdir((work / "Lumen_Courier.exe").c_str(), 0755) != 0) {
                 throw std::runtime_error("mkdir");
               }
             },
             "");
       }},
      // Each mark on its own, on an entry that holds a whole program.
      {"LinkByUnixMode", [] { return ReleaseWithAttributes(kMadeOnUnix, 0120777u << 16); }},
      {"FolderByUnixMode", [] { return ReleaseWithAttributes(kMadeOnUnix, 040755u << 16); }},
      {"FolderByDosAttribute", [] { return ReleaseWithAttributes(20, 0x10); }},
      {"FolderByTrailingSlash",
       [] {
         ZipBuilder zip;
         zip.AddDeflated("Lumen_Courier.exe/", TUpdateSandbox::Program("2.0"));
         return Archive(zip);
       }},
      {"HtmlPageWithStatus200",
       [] { return std::string("<!DOCTYPE html><html><body>Maintenance</body></html>"); }},
      {"ArchiveCutBeforeTheProgram",
       [] {
         const std::string good = TUpdateSandbox::ReleaseArchive("2.0");
         return good.substr(0, good.size() / 10);
       }},
      {"EntryFailsItsChecksum",
       [] {
         ZipBuilder zip;
         zip.AddDeflated("Lumen_Courier.exe", TUpdateSandbox::Program("2.0")).crc32 ^= 1;
         return Archive(zip);
       }},
  };
}

class HostileReleaseTest : public CompanionTest,
                           public ::testing::WithParamInterface<HostileRelease> {};

TEST_P(HostileReleaseTest, WarnsWithoutAskingTheCompanionToClose) {
  TestWindowProcess companion(Titled("Lumen_courier", TestWindowSpec::OnClose::kDestroy));
  server_.Serve(TRawReply::Complete(GetParam().body()));
  MakeForm(server_.Host());
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");

  // The one box is the warning: the question to close the companion never came.
  ExpectFailedCleanly(TUpdateSandbox::Program("1.0"));
  EXPECT_FALSE(companion.CloseRequestArrived(0));
}

INSTANTIATE_TEST_SUITE_P(Releases, HostileReleaseTest, ::testing::ValuesIn(HostileReleases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks must not turn away what Info-ZIP makes of an ordinary program on Unix (a mode with
// the regular-file type in the high bits).
TEST_F(UpdateTest, ProgramZippedOnUnixInstalls) {
  TScopedNoDisplay noDisplay;
  TRawHttpServer server(TRawReply::Complete(InfoZipRelease(
      [](const ScratchDir& work) {
        WriteTextFile(work / "Lumen_Courier.exe", TUpdateSandbox::Program("2.0"));
        ::chmod((work / "Lumen_Courier.exe").c_str(), 0755);
      },
      "")));
  sandbox.InstallTarget(TUpdateSandbox::Program("1.0"));
  MakeForm(server.Host());
  toolkit.Click("Button2");
  ExpectInstalled("2.0");
}

// ---- the program's path is a link: the link goes, what it points to stays ----

struct LinkAtPath {
  const char* name;
  bool targetExists;
};

void PrintTo(const LinkAtPath& c, std::ostream* os) {
  *os << c.name;
}

class LinkAtPathTest : public UpdateTest, public ::testing::WithParamInterface<LinkAtPath> {};

TEST_P(LinkAtPathTest, LinkIsReplacedByTheProgramAndItsTargetKept) {
  TScopedNoDisplay noDisplay;
  // Another user's file, as someone with write access to the folder would plant a link to it.
  ScratchDir elsewhere;
  const std::string victim = elsewhere / "authorized_keys";
  const std::string victimBytes = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBq victim@host\n";
  if (GetParam().targetExists) {
    WriteTextFile(victim, victimBytes);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  }
  ASSERT_EQ(::symlink(victim.c_str(), sandbox.TargetPath().c_str()), 0);
  TRawHttpServer server(TRawReply::Complete(TUpdateSandbox::ReleaseArchive("2.0")));
  MakeForm(server.Host());
  toolkit.Click("Button2");

  ExpectInstalled("2.0");
  struct stat st {};
  ASSERT_EQ(::lstat(sandbox.TargetPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (GetParam().targetExists) {
    EXPECT_EQ(ReadTextFile(victim), victimBytes);
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(elsewhere.List(), GetParam().targetExists ? std::vector<std::string>{"authorized_keys"}
                                                      : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Links, LinkAtPathTest,
                         ::testing::Values(LinkAtPath{"ToAnotherUsersFile", true},
                                           LinkAtPath{"Dangling", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the program's path is a FIFO: neither the check nor the update may wait on it ----

class FifoAtPathTest : public UpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FifoAtPathTest, EndsInTheWarningWithoutWaiting) {
  TScopedNoDisplay noDisplay;
  TLoopbackServer server;
  server.ServeText(kDigestPath, "00000000000000000000000000000000");
  server.Serve(kArchivePath, {.body = TUpdateSandbox::ReleaseArchive("2.0")});
  ASSERT_EQ(::mkfifo(sandbox.TargetPath().c_str(), 0755), 0);
  MakeForm(server.Host());
  toolkit.QueueBoxAnswer(kIdOk);
  {
    TFifoWatchdog watchdog(sandbox.TargetPath(), 2s);
    toolkit.Click(GetParam());
    EXPECT_EQ(watchdog.ReadersReleased(), 0) << "the updater waited on the FIFO";
  }
  EXPECT_EQ(toolkit.Boxes(), std::vector<TShownBox>{kBoxC});
  EXPECT_TRUE(toolkit.Violations().empty()) << toolkit.Violations().front();
  struct stat st {};
  ASSERT_EQ(::lstat(sandbox.TargetPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
  EXPECT_FALSE(toolkit.Closed());
  ExpectArchiveClosed();
}

INSTANTIATE_TEST_SUITE_P(Commands, FifoAtPathTest, ::testing::Values("Button1", "Button2"),
                         [](const auto& info) {
                           return std::string(info.param) == "Button1" ? "Check" : "Update";
                         });

// ---- a killed installation left its temporary files behind ----

TEST_F(UpdateTest, TemporaryFilesOfAKilledRunAreRemovedByTheNextUpdate) {
  TScopedNoDisplay noDisplay;
  sandbox.InstallTarget(TUpdateSandbox::Program("1.0"));
  // Named as the installation names its temporary files; one half-written, one complete.
  WriteTextFile(sandbox / ".Lumen_Courier.exe.q7Zk2P", std::string(1 << 20, '\x7f'));
  WriteTextFile(sandbox / ".Lumen_Courier.exe.000000", TUpdateSandbox::Program("2.0"));
  TRawHttpServer server(TRawReply::Complete(TUpdateSandbox::ReleaseArchive("2.0")));
  MakeForm(server.Host());
  toolkit.Click("Button2");
  ExpectInstalled("2.0");  // nothing but the program, the updater and the log in the folder
}

// ---- an entry that declares and holds far more than any buffer ----

// The most memory the process has had resident since the last call, from the kernel's own count
// (VmHWM, which writing 5 to clear_refs restarts). It sees memory that operator new does not,
// such as the malloc'd buffers of memory streams.
int64_t ResidentPeakSinceLastCall() {
  int64_t peak = -1;
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak = std::stoll(line.substr(6)) * 1024;
    }
  }
  std::ofstream("/proc/self/clear_refs") << "5";
  return peak;
}

int64_t ResidentNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

TEST_F(UpdateTest, LargeEntryGoesToDiskWithinAFewBuffersOfMemory) {
  TScopedNoDisplay noDisplay;
  constexpr int64_t kEntrySize = int64_t{64} << 20;
  // A working program followed by zeros: the shell never reads past its "exit".
  std::string program = TUpdateSandbox::Program("2.0");
  program.resize(kEntrySize, '\0');
  ZipBuilder zip;
  zip.AddDeflated("Lumen_Courier.exe", program);
  const std::string archive = Archive(zip);
  ASSERT_LT(archive.size(), size_t{1} << 20);
  TRawHttpServer server(TRawReply::Complete(archive));
  sandbox.InstallTarget(TUpdateSandbox::Program("1.0"));
  MakeForm(server.Host());

  ResidentPeakSinceLastCall();
  const int64_t residentBefore = ResidentNow();
  TAllocationMeter meter;
  toolkit.Click("Button2");
  const int64_t newPeak = meter.PeakBytes();
  const int64_t residentGrowth = ResidentPeakSinceLastCall() - residentBefore;

  ASSERT_TRUE(sandbox.WaitForStarts(1));
  EXPECT_TRUE(sandbox.TargetBytes() == program) << "the program in place is not the entry";
  EXPECT_TRUE(toolkit.Closed());
  EXPECT_TRUE(sandbox.Leftovers().empty()) << sandbox.Leftovers().front();
  // The decoder's buffers (1 MiB each), not the entry: a few MiB against 64.
  EXPECT_LT(newPeak, int64_t{4} << 20) << "bytes held through operator new at the peak";
  // Nor behind operator new's back: what the process had resident grew by the download (under
  // 1 MiB here) and working room, never by anything near the entry.
  EXPECT_LT(residentGrowth, int64_t{8} << 20) << "bytes of resident memory added at the peak";
}

}  // namespace
}  // namespace lumen::test
