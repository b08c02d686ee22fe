// Running the built tools (and archive writers) as child processes and collecting what they say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/reference_md5.h"
#include "tests/support/scratch_dir.h"

namespace lumen::test {

struct TRunResult {
  int exitCode = -1;  // the exit status, or -1 when the process ended by a signal
  std::string out;
  std::string err;
};

// Runs program (a path, or a name looked up in PATH) with args, feeding stdinBytes to its
// standard input (which is therefore never a terminal), in workDir when one is given.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stdinBytes = {}, const std::string& workDir = {});

// The path of a built tool: build/tools/<name> (with the platform's executable suffix).
std::string ToolPath(const std::string& name);
// Runs the built zipread with args, feeding it stdinBytes.
TRunResult Zipread(const std::vector<std::string>& args, const std::string& stdinBytes = {});
// A path inside the archive corpus.
std::string CorpusPath(const std::string& relative);

// Bytes that deflate cannot shrink, the same for the same seed.
std::string NoiseOf(size_t size, uint32_t seed);

// Text of numbered lines, size bytes long: deflate shrinks it well.
std::string TextOf(size_t size);

// CRC-32 of bytes as lower-case hex, computed by zlib rather than by the code under test.
std::string ReferenceCrc32Hex(const std::string& bytes);

// The lines of a tool's output; a last line without its line end is marked "<no line end>".
std::vector<std::string> OutputLines(const std::string& text);

}  // namespace lumen::test
