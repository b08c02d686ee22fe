// zipread's command line, shared by the entry points of both platforms. Arguments arrive as the
// platform hands them over: bytes on Linux (UTF-8 on a UTF-8 system), UTF-8 converted from the
// UTF-16 command line on Windows, so that NAME and PASSWORD read the same everywhere.
#pragma once

#include <string>
#include <vector>

namespace lumen::tools {

// Runs the command the arguments (without the program's own name) ask for; returns the exit
// status.
int RunZipread(const std::vector<std::string>& arguments);

// A file named on the command line as the platform's 8-bit path functions take it. Defined by
// each platform's entry point.
std::string ArgumentPath(const std::string& argument);

}  // namespace lumen::tools
