// What the file replacement tests of every platform check with: contents that are not text, the
// replacement of a whole file, and a failure that must name the file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/exceptions.h"
#include "platform/system.h"

namespace lumen::test {

// Bytes that are not text: zeros, high bytes, CR and LF that a text mode would change, and no
// trailing line feed.
inline std::string Binary(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

inline void Replace(const std::string& path, const std::string& bytes) {
  ReplaceFileContents(path, bytes.data(), bytes.size());
}

// Replacing `path` raises E, whose message names the path.
template <typename E>
void ExpectRaisesNaming(const std::string& path, const std::string& bytes) {
  try {
    Replace(path, bytes);
    ADD_FAILURE() << "no exception for " << path;
  } catch (const E& e) {
    EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
  } catch (const Exception& e) {
    ADD_FAILURE() << "wrong exception: " << e.Message();
  }
}

}  // namespace lumen::test
