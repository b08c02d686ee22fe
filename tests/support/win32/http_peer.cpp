// Reads the ports of the fixture's HTTP server from the file it wrote.
#include "tests/support/win32/http_peer.h"

#include <fstream>
#include <stdexcept>

namespace lumen::test {

namespace {

struct TPorts {
  int serving = 0;
  int refused = 0;
  int tls = 0;
  int unaccepted = 0;
};

// Read once, on first use, through a function-local static whose initialisation C++ makes
// thread-safe; if the file is missing the lambda throws, the static stays uninitialised, and the
// next call tries the file again.
const TPorts& Ports() {
  static const TPorts ports = [] {
    std::ifstream file(LUMEN_HTTP_PEER_FILE);
    TPorts read;
    // The file holds four whitespace-separated integers in this order; a short or non-numeric file
    // fails the read.
    if (!(file >> read.serving >> read.refused >> read.tls >> read.unaccepted)) {
      throw std::runtime_error("no HTTP test server: " LUMEN_HTTP_PEER_FILE
                               " is missing (run the tests through ctest)");
    }
    return read;
  }();
  return ports;
}

}  // namespace

// All four helpers use loopback and append `path` as given, so a path should start with "/".
std::string PeerUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Ports().serving) + path;
}

std::string RefusedPeerUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Ports().refused) + path;
}

std::string UntrustedTlsPeerUrl(const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(Ports().tls) + path;
}

std::string UnacceptedPeerUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(Ports().unaccepted) + path;
}

}  // namespace lumen::test
