// THttpClient against a loopback https server with certificates made for the run: a server the
// trusted authority vouches for is fetched from; one that another authority vouches for, or whose
// certificate names another host, is refused before the request is sent.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/http_client.h"
#include "tests/support/posix/loopback_server.h"
#include "tests/support/posix/test_pki.h"

namespace lumen {
namespace {

using test::TLoopbackServer;
using test::TTestCertificateAuthority;

using test::StrangerTestAuthority;
using test::TrustedTestAuthority;

TEST(HttpClientTls, FetchesFromAServerTheTrustedAuthorityVouchesFor) {
  TLoopbackServer server(TrustedTestAuthority().Issue("IP:127.0.0.1"));
  server.ServeText("/quorvale/update.md5", "0123456789abcdef0123456789abcdef");
  THttpClient client;
  client.CaFile = TrustedTestAuthority().CaFile();
  ASSERT_EQ(server.Url("/").substr(0, 8), "https://");
  EXPECT_EQ(client.Get(server.Url("/quorvale/update.md5")), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(server.RequestCount("/quorvale/update.md5"), 1u);
}

struct TlsFault {
  const char* name;
  bool anotherAuthority;
  const char* subjectAltName;
};

void PrintTo(const TlsFault& c, std::ostream* os) {
  *os << c.name;
}

class HttpClientTlsFault : public ::testing::TestWithParam<TlsFault> {};

TEST_P(HttpClientTlsFault, RefusesBeforeTheRequestIsSent) {
  const TlsFault& c = GetParam();
  TTestCertificateAuthority& issuer =
      c.anotherAuthority ? StrangerTestAuthority() : TrustedTestAuthority();
  TLoopbackServer server(issuer.Issue(c.subjectAltName));
  server.ServeText("/a", "must not arrive");
  THttpClient client;
  client.CaFile = TrustedTestAuthority().CaFile();
  try {
    client.Get(server.Url("/a"));
    FAIL() << "the server's certificate was accepted";
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.StatusCode(), 0);
  }
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Certificates, HttpClientTlsFault,
                         ::testing::Values(TlsFault{"AnotherAuthority", true, "IP:127.0.0.1"},
                                           TlsFault{"AnotherHostName", false,
                                                    "DNS:updates.example,IP:127.0.0.2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a file of its own the client trusts the system's store, which knows nothing of an
// authority made for the test.
TEST(HttpClientTls, TheSystemStoreDoesNotTrustATestAuthority) {
  TLoopbackServer server(TrustedTestAuthority().Issue("IP:127.0.0.1"));
  server.ServeText("/a", "must not arrive");
  THttpClient client;
  client.CaFile = TrustedTestAuthority().CaFile();
  ASSERT_EQ(client.Get(server.Url("/a")), "must not arrive");
  client.CaFile.clear();
  EXPECT_THROW(client.Get(server.Url("/a")), EHttpError);
  EXPECT_EQ(server.RequestCount("/a"), 1u);
}

}  // namespace
}  // namespace lumen
