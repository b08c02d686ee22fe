// zipread: lists, extracts and tests ZIP archives with the updater's own reader, so that people
// who publish updates see what the updater will see. The Linux entry point.
#include <string>
#include <vector>

#include "tools/zipread/arguments.h"

namespace lumen::tools {

// Paths reach the kernel byte for byte.
std::string ArgumentPath(const std::string& argument) {
  return argument;
}

}  // namespace lumen::tools

int main(int argc, char** argv) {
  return lumen::tools::RunZipread(std::vector<std::string>(argv + 1, argv + argc));
}
