// A second gateway started while a gateway of the same site holds the port:
// every connect starts one, so it ends at once, quietly and with exit code
// 0, once it has asked the port's holder in the site's own transport (over
// TLS for a site whose gateway.conf has [tls]), and the first gateway keeps
// its port and its clients.
#include <gtest/gtest.h>

#include <string>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_gateway.h"
#include "tests/tls/tls_support.h"

namespace lm::tls_test {
namespace {

using gateway::test::GatewayBinary;
using gateway::test::GatewayClient;
using gateway::test::GatewayServer;
using gateway::test::Site;
using gateway::test::SiteOptions;
using gateway::test::TestBackend;

TEST(SecondGateway, EndsQuietlyWithZeroAndLeavesThePortToTheFirst) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "a TLS site" : "a plain site");
    lm::test::TempDir folder;
    TestCa ca(folder, "DoZod test");
    TestBackend backend;
    Site site(SiteOptions{
        backend.database_section() +
            (tls ? TlsSection(ca.Issue("gateway", "IP:127.0.0.1")) : ""),
        lm::test::PickFreePort()});
    GatewayServer first(site);

    const test::ProgramEnd second =
        test::RunProgram({GatewayBinary(), site.config()});
    EXPECT_TRUE(second.exited);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, "");
    // The site's record still says that the first one runs.
    EXPECT_NE(test::ReadFile(site.folder() + "/gateway.status")
                  .find("state = running"),
              std::string::npos);
    if (!tls) {
      // The first one goes on serving on its port.
      GatewayClient client(first.reference());
      EXPECT_EQ(gateway::test::Value(client.Connect(), "native_error_code"),
                "0");
    } else {
      EXPECT_EQ(first.reference().rfind("corbaloc:ssliop:", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace lm::tls_test
