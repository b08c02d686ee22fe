// Archives made by Info-ZIP zip at test time, on Linux where the program is.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumen::test {

// Writes the files (name and content, names relative to folder) into folder and zips them there
// with Info-ZIP zip and the given options into archiveName; returns the archive's path.
std::string ZipWithInfoZip(const std::string& folder, const std::string& archiveName,
                           const std::vector<std::pair<std::string, std::string>>& files,
                           const std::vector<std::string>& options = {});

}  // namespace lumen::test
