// Where the tests' update servers publish a release: the paths an updater built for tests asks for.
#pragma once

#include <string>

namespace lumen::test {

inline const std::string kUpdateFolder = "/quorvale/";
inline const std::string kDigestPath = kUpdateFolder + "update.md5";
inline const std::string kArchivePath = kUpdateFolder + "Lumen_Courier.zip";
inline const std::string kMetaPath = kUpdateFolder + "Lumen_Courier.release";

}  // namespace lumen::test
