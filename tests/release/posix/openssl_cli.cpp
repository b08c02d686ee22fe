// The openssl command line for the release tests; see openssl_cli.h.
#include "tests/release/posix/openssl_cli.h"

#include <cstdlib>
#include <stdexcept>

namespace lumen::test {

// The parentheses make the redirection discard the output of the whole command, pipelines
// included. Only an exit status of 0 counts as success.
bool Shell(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// Each single quote becomes '\'': it closes the quoting, adds an escaped quote, and reopens. For
// example it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

TCliKeyPair CliKeyPair(const ScratchDir& dir, const std::string& name, const std::string& curve) {
  // publicPem stays empty until both openssl steps have succeeded.
  TCliKeyPair pair{dir / (name + ".pem"), dir / (name + ".pub.pem"), {}};
  const std::string algorithm = curve == "rsa"
                                    ? "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"
                                    : "-algorithm EC -pkeyopt ec_paramgen_curve:" + curve;
  // Because of ||, the public key is not extracted when generating the key failed. Either failure
  // throws.
  if (!Shell("openssl genpkey " + algorithm + " -out " + Quoted(pair.privatePath)) ||
      !Shell("openssl pkey -in " + Quoted(pair.privatePath) + " -pubout -out " +
             Quoted(pair.publicPath))) {
    throw std::runtime_error("openssl could not make a " + curve + " key");
  }
  pair.publicPem = ReadTextFile(pair.publicPath);
  return pair;
}

std::vector<uint8_t> CliSign(const ScratchDir& dir, const TCliKeyPair& key,
                             const std::string& message) {
  // The names are fixed within dir, so each call overwrites the message and signature left by the
  // previous call.
  const std::string input = dir / "to-sign";
  const std::string output = dir / "signature.der";
  WriteTextFile(input, message);
  if (!Shell("openssl dgst -sha256 -sign " + Quoted(key.privatePath) + " -out " + Quoted(output) +
             " " + Quoted(input))) {
    throw std::runtime_error("openssl could not sign");
  }
  return BytesOf(ReadTextFile(output));
}

std::vector<uint8_t> BytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace lumen::test
