// The window over https: both transfers check the server's certificate against the authorities
// it is given. A server the authority vouches for updates the program; one vouched for by another
// authority, or whose certificate names another host, ends in the warning before any request.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/app/posix/install_fixture.h"
#include "tests/support/posix/loopback_server.h"
#include "tests/support/posix/test_pki.h"
#include "tests/support/update_paths.h"

namespace lumen::test {
namespace {

// `anotherAuthority` picks which authority issues the server's certificate; `subjectAltName` is
// the name that certificate carries; `installs` is whether the update is expected to go through.
struct HttpsCase {
  const char* name;
  bool anotherAuthority;
  const char* subjectAltName;
  bool installs;
};

void PrintTo(const HttpsCase& c, std::ostream* os) {
  *os << c.name;
}

class HttpsUpdateTest : public UpdateTest, public ::testing::WithParamInterface<HttpsCase> {};

TEST_P(HttpsUpdateTest, CheckAndUpdateTrustOnlyTheGivenAuthority) {
  const HttpsCase& c = GetParam();
  TScopedNoDisplay noDisplay;
  // The server's certificate comes from the case's authority, while the form below is always given
  // only the trusted authority's CA file.
  TLoopbackServer server((c.anotherAuthority ? StrangerTestAuthority() : TrustedTestAuthority())
                             .Issue(c.subjectAltName));
  server.ServeText(kDigestPath, "00000000000000000000000000000000");
  // The server offers both the digest and the 2.0 archive, so a server the form trusts can carry
  // the check all the way to installation.
  server.Serve(kArchivePath, {.body = TUpdateSandbox::ReleaseArchive("2.0")});
  const std::string installed = TUpdateSandbox::Program("1.0");
  sandbox.InstallTarget(installed);
  form =
      std::make_unique<TForm1>(toolkit, TForm1Settings{.updateServerHost = server.Host(),
                                                       .ownExePath = sandbox.UpdaterPath(),
                                                       .trust = TTrustAnchor{},
                                                       .updateScheme = "https",
                                                       .caFile = TrustedTestAuthority().CaFile()});
  // The archive address must use the https server's own URL, so that both transfers are made to
  // the certified host.
  ASSERT_EQ(form->ArchiveUrl(), server.Url(kArchivePath));

  if (c.installs) {
    // Answering Yes to the offer runs the download and the install in the same click.
    toolkit.QueueBoxAnswer(kIdYes);
    toolkit.Click("Button1");
    ExpectInstalled("2.0");
    return;
  }
  // Both the check and the update are tried; each must fail with the single warning and leave the
  // installed program as it was.
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button1");
  ExpectFailedCleanly(installed);
  toolkit.ClearEvents();
  toolkit.QueueBoxAnswer(kIdOk);
  toolkit.Click("Button2");
  ExpectFailedCleanly(installed);
  // No request reached the server: the certificate was refused before either transfer sent one.
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpsUpdateTest,
    ::testing::Values(HttpsCase{"VouchedFor", false, "IP:127.0.0.1", true},
                      HttpsCase{"AnotherAuthority", true, "IP:127.0.0.1", false},
                      HttpsCase{"AnotherHostName", false, "DNS:updates.example", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumen::test
