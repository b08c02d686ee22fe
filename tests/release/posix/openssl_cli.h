// The openssl command line as an independent party for the release tests: it makes keys and
// signatures that our code must accept, and checks ours as a publisher would by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace lumen::test {

// Runs `command` through the shell with its output discarded; true when it exited with 0.
bool Shell(const std::string& command);

// Single-quoted for the shell.
std::string Quoted(const std::string& text);

struct TCliKeyPair {
  std::string privatePath;
  std::string publicPath;
  std::string publicPem;
};

// A key pair made by `openssl genpkey` in `dir` under `name`: "-algorithm EC -pkeyopt
// ec_paramgen_curve:<curve>" for a curve name, or "-algorithm RSA" when curve is "rsa".
TCliKeyPair CliKeyPair(const ScratchDir& dir, const std::string& name, const std::string& curve);

// `openssl dgst -sha256 -sign` over `message`, as DER bytes.
std::vector<uint8_t> CliSign(const ScratchDir& dir, const TCliKeyPair& key,
                             const std::string& message);

std::vector<uint8_t> BytesOf(const std::string& text);

}  // namespace lumen::test
