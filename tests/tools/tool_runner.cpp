// The tool tests' helpers that are the same on every platform.
#include "tests/tools/tool_runner.h"

#include <cstdio>

#include "tests/support/zip_builder.h"

namespace lumen::test {

// Joins the build folder, "/tools/", the name and the executable suffix; where the suffix is
// empty, the path ends at the name.
std::string ToolPath(const std::string& name) {
  return std::string(LUMEN_BINARY_DIR) + "/tools/" + name + LUMEN_EXECUTABLE_SUFFIX;
}

TRunResult Zipread(const std::vector<std::string>& args, const std::string& stdinBytes) {
  return RunProgram(ToolPath("zipread"), args, stdinBytes);
}

std::string CorpusPath(const std::string& relative) {
  return std::string(LUMEN_CORPUS_DIR) + "/" + relative;
}

std::string NoiseOf(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    // This is a linear congruential step. Each byte keeps bits 23 to 30 of the new seed, because
    // the shift leaves 9 bits and the cast keeps the low 8.
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

std::string ReferenceCrc32Hex(const std::string& bytes) {
  char hex[9];
  // "%08x" pads to eight digits, so 0x1a2b becomes "00001a2b"; the 9-byte buffer holds those eight
  // plus the terminating NUL.
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(ReferenceCrc32(bytes)));
  return hex;
}

std::string TextOf(size_t size) {
  std::string s;
  // Line numbers repeat every 97 lines, and resize then cuts the last line, so the text may end
  // mid-line; size 0 gives an empty string.
  for (size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i % 97) + " of the text\n";
  s.resize(size);
  return s;
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\nb" gives {"a", "b<no line end>"}, "a\n" gives just {"a"}, and empty text gives no lines.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace lumen::test
