// The HTTP server the Windows tests talk to: http_peer.py, run natively by a CTest fixture,
// which writes its ports into a file in the build folder that these helpers read.
#pragma once

#include <string>

namespace lumen::test {

// "http://127.0.0.1:<port><path>" of the running server; fails the test without one.
std::string PeerUrl(const std::string& path);
// A URL on a loopback port where nothing listens, so a connection to it is refused.
std::string RefusedPeerUrl(const std::string& path);
// "https://127.0.0.1:<port><path>" of the same server, whose certificate is self-signed: no
// system store vouches for it. GET PeerUrl("/tls-requests") counts the requests that reached it.
std::string UntrustedTlsPeerUrl(const std::string& path);
// A URL on a loopback port that never accepts a connection: connecting to it hangs.
std::string UnacceptedPeerUrl(const std::string& path);

}  // namespace lumen::test
