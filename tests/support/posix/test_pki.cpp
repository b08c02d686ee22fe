// Test certificates made with the openssl command line, so that what the client checks is an
// ordinary certificate chain as any authority would issue it.
#include "tests/support/posix/test_pki.h"

#include <cstdlib>
#include <stdexcept>

namespace lumen::test {
namespace {

// Output is discarded, so a failure shows only through the thrown message naming the command; any
// non-zero status from std::system throws.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// Single quotes keep a path with spaces as one shell word.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// Each command using this makes a fresh P-256 key, written unencrypted because of -nodes.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

// A self-signed certificate valid for two days, marked as a critical CA that may sign certificates
// and CRLs; its key stays in the scratch folder as ca.key for Issue to sign with.
TTestCertificateAuthority::TTestCertificateAuthority() {
  Run(std::string("openssl req -x509 ") + kNewKey + " -keyout " + Quoted(dir_ / "ca.key") +
      " -out " + Quoted(CaFile()) + " -days 2 -subj '/CN=Lumen Test Authority'" +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

// The counter names the files server1, server2 and so on, and doubles as the serial, so one
// authority never repeats a serial. The .ext file supplies the subjectAltName and serverAuth usage
// through -extfile.
TTlsIdentity TTestCertificateAuthority::Issue(const std::string& subjectAltName) {
  const std::string stem = dir_ / ("server" + std::to_string(++issued_));
  WriteTextFile(stem + ".ext", "subjectAltName=" + subjectAltName +
                                   "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  Run(std::string("openssl req ") + kNewKey + " -keyout " + Quoted(stem + ".key") + " -out " +
      Quoted(stem + ".csr") + " -subj '/CN=Lumen Test Server'");
  Run("openssl x509 -req -in " + Quoted(stem + ".csr") + " -CA " + Quoted(CaFile()) + " -CAkey " +
      Quoted(dir_ / "ca.key") + " -set_serial " + std::to_string(issued_) + " -days 2 -out " +
      Quoted(stem + ".pem") + " -extfile " + Quoted(stem + ".ext"));
  return {stem + ".pem", stem + ".key"};
}

// A function-local static is made on first call and kept until the process exits; the two
// functions give two unrelated authorities.
TTestCertificateAuthority& TrustedTestAuthority() {
  static TTestCertificateAuthority authority;
  return authority;
}

TTestCertificateAuthority& StrangerTestAuthority() {
  static TTestCertificateAuthority authority;
  return authority;
}

}  // namespace lumen::test
