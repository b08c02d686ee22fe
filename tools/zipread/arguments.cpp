// zipread's command line: the usage text, the options and operands, and the command they ask for.
#include "tools/zipread/arguments.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/name_text.h"
#include "tools/zipread/commands.h"

namespace {

// Bad usage exits with 2, the status the usage text promises, apart from the 0 and 1 the commands
// return.
constexpr int kUsageStatus = 2;

const char kUsage[] =
    "usage: zipread list ARCHIVE\n"
    "       zipread extract ARCHIVE NAME [-o FILE] [-p PASSWORD]\n"
    "       zipread extract ARCHIVE -i NUMBER [-o FILE] [-p PASSWORD]\n"
    "       zipread test ARCHIVE [-p PASSWORD]\n"
    "\n"
    "list     one line per entry: name, method, size, compressed size, CRC-32, encrypted or -\n"
    "extract  the entry the updater would find for NAME, or the entry on line NUMBER of the\n"
    "         listing (-i, counted from 1), to FILE or standard output\n"
    "test     extracts every entry without keeping it and prints ok or the failure\n"
    "Names are shown with %HH for the character U+00HH (controls, and % itself as %25) and\n"
    "%uHHHH for the UTF-16 unit U+HHHH (lone surrogates, bidirectional and line-breaking\n"
    "marks); NAME is read with the same escapes, so a listed name can be given as shown.\n"
    "test fails entries that share bytes with another entry or start in the central\n"
    "directory without extracting them.\n"
    "Without -p an encrypted entry fails, unless standard input is a terminal to ask on.\n"
    "Exit status: 0 success, 1 the archive or an entry failed, 2 bad usage.\n";

// Prints the problem, folded onto one line, and then the whole usage text to standard error;
// callers return the result directly as the exit status.
int Usage(const std::string& problem) {
  if (!problem.empty()) {
    std::fprintf(stderr, "zipread: %s\n", lumen::tools::OneLine(problem).c_str());
  }
  std::fputs(kUsage, stderr);
  return kUsageStatus;
}

// A listing line number: decimal digits only, from 1, within what a directory can index.
std::optional<uint32_t> EntryNumber(const std::string& text) {
  constexpr uint32_t kMaxEntries = 0x7FFFFFFF;
  // Ten digits is the most the limit can need, so the sum cannot overflow 64 bits; leading zeros
  // are accepted, so "007" reads as 7.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // 0 is refused because listings count from 1, and "2147483648" is refused as one past the limit.
  if (value == 0 || value > kMaxEntries) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

namespace lumen::tools {

int RunZipread(const std::vector<std::string>& arguments) {
  const size_t argc = arguments.size();
  std::vector<std::string> positional;
  TZipreadRequest request;
  bool optionsEnded = false;
  for (size_t i = 0; i < argc; ++i) {
    const std::string& arg = arguments[i];
    // A lone "-" or an empty argument counts as an operand, and after "--" so does everything.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;  // what follows may begin with "-", like an entry named "-x"
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "-o" || arg == "-p" || arg == "-i") {
      if (i + 1 >= argc) return Usage("option " + arg + " needs a value");
      const std::string value = arguments[++i];
      if (arg == "-i") {
        if (request.entryNumber) return Usage("option -i given twice");
        request.entryNumber = EntryNumber(value);
        if (!request.entryNumber) return Usage("-i takes an entry number from 1, not " + value);
        continue;
      }
      // -o and -p share one duplicate check through a reference to their field.
      std::optional<std::string>& slot = arg == "-o" ? request.output : request.password;
      if (slot) return Usage("option " + arg + " given twice");
      slot = value;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  // Options may come before, between or after the operands, because operands are gathered over the
  // whole argument list first.
  if (positional.empty()) return Usage("no command given");
  const std::string command = positional[0];
  const size_t operands = positional.size() - 1;
  if (command == "list") {
    if (operands != 1) return Usage("list takes one ARCHIVE");
    if (request.output || request.password || request.entryNumber) {
      return Usage("list takes no options");
    }
  } else if (command == "extract") {
    if (request.entryNumber) {
      if (operands != 1) return Usage("extract -i NUMBER takes ARCHIVE and no NAME");
    } else {
      if (operands != 2) return Usage("extract takes ARCHIVE and NAME");
      // An unescaped NAME is turned into the UTF-16 name the archive is searched for; a malformed
      // % escape is bad usage and never reaches the archive.
      const std::optional<std::u16string> name = ReadShownName(positional[2]);
      if (!name) return Usage("a % in NAME starts no escape (%HH or %uHHHH); % itself is %25");
      request.entryName = *name;
    }
  } else if (command == "test") {
    if (operands != 1) return Usage("test takes one ARCHIVE");
    // test accepts only -p, because every entry may need a password but nothing is written.
    if (request.output || request.entryNumber) return Usage("test takes no -o or -i");
  } else {
    return Usage("unknown command " + command);
  }
  // Every accepted command has taken at least one operand by this point, so the ARCHIVE operand
  // exists.
  request.archive = ArgumentPath(positional[1]);
  // The output path is converted only after the whole command line has passed its checks.
  if (request.output) request.output = ArgumentPath(*request.output);
  if (command == "list") return ListCommand(request);
  if (command == "extract") return ExtractCommand(request);
  // Any other command has already returned with the usage status, so only test reaches here.
  return TestCommand(request);
}

}  // namespace lumen::tools
