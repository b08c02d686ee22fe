// The updater's command line: what each form of it asks for, what it refuses, and the help that
// documents every exit code the program uses.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumen {
namespace {

// One accepted command line, with the run mode and close flag it must parse to.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  TRunMode mode;
  bool closeProgram;
};

// Lets gtest print the case's name, instead of raw bytes, when a parameterised case fails.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineAccepted : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineAccepted, GivesTheRunAskedFor) {
  const CommandLineCase& c = GetParam();
  // Only mode and closeProgram are compared; no other field of TCommandLine is checked here.
  const TCommandLine line = ParseCommandLine(c.args);
  EXPECT_EQ(line.mode, c.mode);
  EXPECT_EQ(line.closeProgram, c.closeProgram);
}

// The cases show that --install and --close-program may come in either order, and that --help wins
// over a run option. The name generator uses each case's name, so names must be unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineAccepted,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, TRunMode::Window, false},
        CommandLineCase{"Background", {"--background"}, TRunMode::Background, false},
        CommandLineCase{"Check", {"--check"}, TRunMode::Check, false},
        CommandLineCase{"Install", {"--install"}, TRunMode::Install, false},
        CommandLineCase{
            "InstallClosing", {"--install", "--close-program"}, TRunMode::Install, true},
        CommandLineCase{
            "ClosingInstall", {"--close-program", "--install"}, TRunMode::Install, true},
        CommandLineCase{"Help", {"--help"}, TRunMode::Help, false},
        CommandLineCase{"HelpWithARun", {"--check", "--help"}, TRunMode::Help, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each line must throw ECommandLine whose message matches exactly. The cases show that options are
// case-sensitive, that there are no short or "=value" forms, and that an empty argument counts as
// unexpected.
TEST(CommandLineRefused, EveryMalformedLineRaisesWithItsReason) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--chek"}, "unknown option --chek"},
      {{"-c"}, "unknown option -c"},
      {{"--check=yes"}, "unknown option --check=yes"},
      {{"--CHECK"}, "unknown option --CHECK"},
      {{"check"}, "unexpected argument check"},
      {{""}, "unexpected argument "},
      {{"--check", "--check"}, "--check is given twice"},
      {{"--check", "--install"}, "--check and --install cannot be combined"},
      {{"--background", "--install"}, "--background and --install cannot be combined"},
      {{"--close-program"}, "--close-program goes with --install only"},
      {{"--check", "--close-program"}, "--close-program goes with --install only"},
      {{"--install", "--close-program", "--close-program"}, "--close-program is given twice"},
      {{"--install", "Lumen_Courier.exe"}, "unexpected argument Lumen_Courier.exe"},
  };
  for (const auto& c : cases) {
    try {
      ParseCommandLine(c.args);
      // Reached only when parsing returned; the failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << "accepted: " << ::testing::PrintToString(c.args);
    } catch (const ECommandLine& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

TEST(CommandLineHelpText, NamesEveryOptionAndExitCode) {
  const std::string help = CommandLineHelp();
  for (const char* option :
       {"--background", "--check", "--install", "--close-program", "--help", "lumen-updater.log"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const int code :
       {kExitOk, kExitFailed, kExitUsage, kExitAvailable, kExitCurrent, kExitBusy}) {
    // A code is right-aligned in four columns and followed by two spaces: 3 gives "   3  " and 12
    // gives "  12  ".
    const std::string row = (code < 10 ? "   " : "  ") + std::to_string(code) + "  ";
    // The leading newline makes the row start a line of the help text.
    EXPECT_NE(help.find("\n" + row), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace lumen
