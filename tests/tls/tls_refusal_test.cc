// The module against reference gateways over TLS whose certificates must
// not be accepted, in this process (the module's own objects linked in, the
// retry clock counted): another CA's, an expired one, one for another host.
// Each connect ends as a gateway that cannot be reached ends, and a capture
// of the gateway's port shows that nothing crossed it in clear. Then the
// settings the module needs for TLS, missing or wrong, and the gateway's
// own refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "gateway/gateway_config.h"
#include "messaging/tls_setup.h"
#include "tests/bridge/flow_fixture.h"
#include "tests/support/request_files.h"
#include "tests/tls/tls_support.h"

namespace lm::tls_test {
namespace {

using gateway::test::GatewayServer;
using gateway::test::Site;
using gateway::test::SiteOptions;
using gateway::test::TestBackend;
using lm::test::EscapeAttribute;
using lm::test::ProgramEnd;
using lm::test::RunProgram;

// Runs silent connects of the module against real TLS gateways and judges them by result code,
// recorded messages, counted retry waits and captured bytes. TlsConnect issues certificates from
// two CAs, writes the machine-wide settings and saves the reference the next connect uses, so
// settings and reference must be in place before each connect. The TlsReference case checks the
// parsing of references without a gateway. GatewayTlsConfig covers the gateway's side: how its
// [tls] group is read, and which key files make the program refuse to start.
bool Holds(const std::string& bytes, const std::string& what) {
  return bytes.find(what) != std::string::npos;
}

// Sets the plug-in path and trusts the CA "ours" before each test; the destructor puts the empty
// path back, because the setting outlives the fixture. A test that needs other TLS lines calls
// MachineSettings again.
class TlsConnect : public test::FlowTest {
 protected:
  TlsConnect() : ours_(certs_, "ours"), theirs_(certs_, "theirs") {
    SetTlsPluginPathForTesting(LM_TLS_PLUGIN);
    TrustOurCa();
  }
  ~TlsConnect() override { SetTlsPluginPathForTesting(""); }

  // The machine-wide settings: the site, and the TLS lines given.
  void MachineSettings(const std::string& tls_lines) {
    // Each call writes the whole file anew, so TLS lines of an earlier call do not linger. Empty
    // tls_lines leave a file with no [TLS] group at all.
    temp_.Write("xdg/Norbeck/DoZod-ODBC.conf",
                "[UserInfo]\nDestinationPath=" + site_ + "\n" + tls_lines);
  }
  void TrustOurCa() {
    MachineSettings("[TLS]\nCAFile=" + ours_.certificate() + "\n");
  }

  // A reference gateway over TLS with credentials, running; its reference
  // is saved as the last Login's.
  std::unique_ptr<GatewayServer> StartGateway(const Credentials& credentials) {
    // The Site is kept in sites_ because the server is built from a reference to it; the
    // unique_ptr keeps its address stable when the vector grows. The caller owns the server, and
    // dropping it before the fixture ends keeps the Site alive for longer than the server.
    sites_.push_back(std::make_unique<Site>(
        SiteOptions{backend_.database_section() + TlsSection(credentials), 0}));
    auto server = std::make_unique<GatewayServer>(*sites_.back());
    SaveLastIor(server->reference());
    return server;
  }
  // The same with a [tls] group that asks clients for a certificate of
  // client_ca.
  std::unique_ptr<GatewayServer> StartGatewayAskingFor(
      const Credentials& credentials, const std::string& client_ca) {
    // client_ca is appended directly after TlsSection, so it lands in the [tls] group; a group
    // header added between the two would move it elsewhere.
    sites_.push_back(std::make_unique<Site>(
        SiteOptions{backend_.database_section() + TlsSection(credentials) +
                        "client_ca = " + client_ca + "\n",
                    0}));
    auto server = std::make_unique<GatewayServer>(*sites_.back());
    SaveLastIor(server->reference());
    return server;
  }
  // A silent connect with the gateway's user and password.
  int32_t ConnectAsGatewayUser() {
    return ConnectSilentlyAs(gateway::test::kUser, gateway::test::kPassword, "",
                             "");
  }
  // Expects that nothing of a request crossed in clear.
  void ExpectNothingInClear(const std::string& capture) {
    // GIOP is the magic that opens every GIOP message, so a single unencrypted message would show
    // it. The password is searched for in its escaped form, as it would stand in an attribute of
    // the request.
    EXPECT_FALSE(Holds(capture, "GIOP"));
    EXPECT_FALSE(Holds(capture, "LmRequest"));
    EXPECT_FALSE(Holds(capture, EscapeAttribute(gateway::test::kPassword)));
  }

  // Must stay declared before the two CAs, which are constructed in this folder and destroyed
  // before it.
  lm::test::TempDir certs_;
  TestCa ours_;
  TestCa theirs_;
  TestBackend backend_;
  std::vector<std::unique_ptr<Site>> sites_;
};

TEST_F(TlsConnect, AGatewayWithACertificateOfOurCaForItsAddressIsReached) {
  auto server = StartGateway(ours_.Issue("good", "IP:127.0.0.1"));
  ASSERT_EQ(server->reference().rfind("corbaloc:ssliop:127.0.0.1:", 0), 0u)
      << server->reference();
  // Started before the connect, so that the capture covers the handshake as well as the requests.
  LoopbackCapture capture(server->port());
  EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  EXPECT_EQ(result_->native_error_code, 0) << result_->error;
  EXPECT_EQ(messages(), std::vector<std::string>{});
  // No wait means the first attempt succeeded; a connect that got through only after retries would
  // fail here.
  EXPECT_EQ(clock_.waits, 0);
  ExpectNothingInClear(capture.Stop());
}

TEST_F(TlsConnect, AGatewayWithANameOfTheCertificateIsReachedByThatName) {
  auto server = StartGateway(ours_.Issue("named", "DNS:localhost"));
  // Replaces the reference StartGateway saved. The certificate names only localhost, so the host
  // has to be spelled that way in the reference for the two to match.
  SaveLastIor("corbaloc:ssliop:localhost:" + std::to_string(server->port()) +
              "/DoZodGateway");
  EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
}

// --- certificates that are never accepted -----------------------------------

struct RefusedCase {
  const char* name;
  // A function rather than ready credentials, because the table is built before any fixture, and
  // so before any CA, exists.
  std::function<Credentials(const TestCa& ours, const TestCa& theirs)> issue;
};

// Each row has one flaw, so a refusal can be pinned on one check: the first has the right address
// but the wrong CA, the next two the right CA and address but the wrong dates, the last two only a
// wrong name. The closing numbers of Issue bound the validity: -10, -1 lies wholly in the past, 1,
// 10 wholly in the future.
const RefusedCase kRefused[] = {
    {"a certificate from another CA",
     [](const TestCa&, const TestCa& theirs) {
       return theirs.Issue("other-ca", "IP:127.0.0.1");
     }},
    {"an expired certificate",
     [](const TestCa& ours, const TestCa&) {
       return ours.Issue("expired", "IP:127.0.0.1", -10, -1);
     }},
    {"a certificate not yet valid",
     [](const TestCa& ours, const TestCa&) {
       return ours.Issue("early", "IP:127.0.0.1", 1, 10);
     }},
    {"a certificate for another host",
     [](const TestCa& ours, const TestCa&) {
       return ours.Issue("other-host", "DNS:other.example");
     }},
    {"a certificate for another address",
     [](const TestCa& ours, const TestCa&) {
       return ours.Issue("other-address", "IP:127.0.0.2");
     }},
};

TEST_F(TlsConnect,
       ACertificateThatDoesNotVerifyOrNameTheGatewayIsNeverAccepted) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so the messages and the wait count have to be reset; otherwise
    // the second row would see 60 + 60 = 120 waits and two messages.
    recorder_.clear();
    clock_.waits = 0;
    auto server = StartGateway(c.issue(ours_, theirs_));
    LoopbackCapture capture(server->port());
    // As a gateway that never answers: every narrow fails, then the
    // ordinary message and result.
    EXPECT_EQ(ConnectAsGatewayUser(), ORVA_ERROR);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"ServiceGateway is not found!"});
    // The full count shows that the refusal went through the ordinary retry loop; a connect
    // stopped by its settings ends with 0 waits instead.
    EXPECT_EQ(clock_.waits, 60);
    const std::string bytes = capture.Stop();
    // Guards the check below: an empty capture would also contain nothing in clear.
    EXPECT_GT(bytes.size(), 1000u) << "the handshakes were tried";
    ExpectNothingInClear(bytes);
  }
}

TEST_F(TlsConnect, AGatewayThatAsksForAClientCertificateTakesOnlyOneOfItsCa) {
  auto server = StartGatewayAskingFor(ours_.Issue("good", "IP:127.0.0.1"),
                                      ours_.certificate());
  const Credentials ours = ours_.Issue("client", "DNS:client.example");
  // Carries the same name as the client certificate of our CA, so only the issuer can decide
  // between the two.
  const Credentials theirs = theirs_.Issue("stranger", "DNS:client.example");
  const std::string trust = "[TLS]\nCAFile=" + ours_.certificate() + "\n";
  struct ClientCase {
    const char* name;
    std::string tls_lines;
    int32_t result;
  };
  // All three cases use the same running gateway. The accepted one comes last, which also shows
  // that the refusals before it left the gateway serving.
  const ClientCase cases[] = {
      {"without a client certificate", trust, ORVA_ERROR},
      {"with a certificate of another CA",
       trust + "CertificateFile=" + theirs.certificate +
           "\nKeyFile=" + theirs.key + "\n",
       ORVA_ERROR},
      {"with a certificate of the CA it names",
       trust + "CertificateFile=" + ours.certificate + "\nKeyFile=" + ours.key +
           "\n",
       ORVA_SUCCESS},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.clear();
    // The settings change between connects of one process, so the module must read them again each
    // time; with the first case's settings kept, the last one could not succeed.
    MachineSettings(c.tls_lines);
    EXPECT_EQ(ConnectAsGatewayUser(), c.result)
        << ::testing::PrintToString(messages());
    if (c.result == ORVA_ERROR) {
      EXPECT_EQ(messages(),
                std::vector<std::string>{"ServiceGateway is not found!"});
    }
  }
}

// The plain connect comes first and ends without a disconnect, so the TLS
// connect after it finds an ORB that lives without the SSL transport.
TEST_F(TlsConnect,
       AGatewayToldToListenPlainTooIsReachedBothWaysOneAfterTheOther) {
  // The port has to be chosen here, since the gateway's configuration refuses plain_port = 0 and
  // the plain reference below must name it.
  const int plain_port = lm::test::PickFreePort();
  sites_.push_back(std::make_unique<Site>(
      SiteOptions{backend_.database_section() +
                      TlsSection(ours_.Issue("good", "IP:127.0.0.1")) +
                      "plain_port = " + std::to_string(plain_port) + "\n",
                  0}));
  GatewayServer server(*sites_.back());
  SaveLastIor("corbaloc:iiop:127.0.0.1:" + std::to_string(plain_port) +
              "/DoZodGateway");
  EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  // Switches from the plain port back to the gateway's own TLS reference, without restarting
  // either side.
  SaveLastIor(server.reference());
  EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
}

// A disconnect destroys the ORB and shuts its gateway down; the next TLS
// connect of the process sets the transport up again for a new ORB.
TEST_F(TlsConnect, ATlsConnectAfterADisconnectReachesTheNextGateway) {
  for (const char* round : {"first", "after a disconnect"}) {
    SCOPED_TRACE(round);
    auto server = StartGateway(ours_.Issue("good", "IP:127.0.0.1"));
    EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
        << ::testing::PrintToString(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(ORVA_SQLDisconnect(0, result_->port_number), ORVA_SUCCESS);
  }
}

TEST_F(TlsConnect, APlainReferenceToATlsGatewayGetsNoAnswer) {
  auto server = StartGateway(ours_.Issue("good", "IP:127.0.0.1"));
  // Same host and port as the TLS reference, with only the protocol changed: the module sends
  // plain GIOP where the gateway expects a TLS handshake.
  SaveLastIor("corbaloc:iiop:127.0.0.1:" + std::to_string(server->port()) +
              "/DoZodGateway");
  EXPECT_EQ(ConnectAsGatewayUser(), ORVA_ERROR);
  EXPECT_EQ(messages(),
            std::vector<std::string>{"ServiceGateway is not found!"});
}

// --- references that would cross in clear ----------------------------------

// The odbc.cfg text of one server "Production" at host:port.
std::string OneServer(const std::string& host, int port, bool tls) {
  return "iiopServerCount=1\nIIOP_SERVER_1_HOST=" + host +
         "\nIIOP_SERVER_1_NAME=Production\nIIOP_SERVER_1_MARKER="
         "DoZodGateway\n" +
         (tls ? "IIOP_SERVER_1_TLS=yes\n" : "") +
         "IIOP_SERVER_1_PORT=" + std::to_string(port) + "\n";
}

struct ClearCase {
  const char* name;
  std::string server_file;  // odbc.cfg
  std::string tls_lines;    // the [TLS] lines after the CAFile of our CA
  std::string reference;    // the saved LastIOR
  std::string why;          // what the line on standard error says of it
};

// A plain gateway stands for whatever answers plain IIOP at the address the
// reference names (the gateway before TLS was switched on, or someone on
// the way): reached, it would be sent the password twice, in the login and
// in SQLConnect.
TEST_F(TlsConnect, AReferenceThatWouldCrossInClearIsRefusedAndNothingIsSent) {
  sites_.push_back(
      std::make_unique<Site>(SiteOptions{backend_.database_section(), 0}));
  GatewayServer plain(*sites_.back());
  const int port = plain.port();
  const std::string at = "127.0.0.1:" + std::to_string(port);
  const std::string dead =
      "127.0.0.1:" + std::to_string(lm::test::PickFreePort());
  const std::string saved_plain = "corbaloc:iiop:" + at + "/DoZodGateway";
  const std::vector<ClearCase> cases = {
      {"a plain reference saved before its server's entry said TLS",
       OneServer("127.0.0.1", port, true), "", saved_plain,
       "is plain IIOP, but odbc.cfg lists " + at +
           " as the TLS server Production, and the password would cross in "
           "clear; log in again through the dialog so that its TLS "
           "reference is saved"},
      {"the same server written with another case and another port text",
       OneServer("LocalHost", port, true), "",
       "corbaloc:iiop:1.2@localhost:0" + std::to_string(port) + "/Other",
       "is plain IIOP, but odbc.cfg lists LocalHost:"},
      {"the same server behind an empty protocol, after another address",
       OneServer("127.0.0.1", port, true), "",
       "corbaloc::" + dead + ",:" + at + "/DoZodGateway", "is plain IIOP"},
      {"a TLS address with a plain one after it", "", "",
       "corbaloc:ssliop:" + dead + ",iiop:" + at + "/DoZodGateway",
       "mixes TLS (ssliop) addresses with plain ones, and the ORB would send "
       "the login in clear to a plain one; log in again through the dialog, "
       "which saves a reference of one address"},
      {"a plain address with a TLS one after it",
       OneServer("127.0.0.1", port, false), "",
       "corbaloc:iiop:" + at + ",ssliop:" + dead + "/DoZodGateway",
       "mixes TLS (ssliop) addresses"},
      {"a plain reference to a plain server where TLS is required",
       OneServer("127.0.0.1", port, false), "Required=yes\n", saved_plain,
       "is not IIOP over TLS, and the machine-wide settings say [TLS] "
       "Required=yes; give its server IIOP_SERVER_<n>_TLS=yes in odbc.cfg, "
       "then log in again through the dialog so that a TLS reference is "
       "saved"},
      {"a plain reference to no listed server where TLS is required", "",
       "required = on\n", saved_plain, "is not IIOP over TLS"},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.clear();
    clock_.waits = 0;
    WriteServerFile(c.server_file);
    MachineSettings("[TLS]\nCAFile=" + ours_.certificate() + "\n" +
                    c.tls_lines);
    SaveLastIor(c.reference);
    LoopbackCapture capture(port);
    int32_t result;
    std::string line;
    {
      lm::test::StandardErrorCapture standard_error;
      result = ConnectAsGatewayUser();
      line = standard_error.text();
    }
    // As a gateway that cannot be reached, and at once.
    EXPECT_EQ(result, ORVA_ERROR);
    EXPECT_EQ(messages(),
              std::vector<std::string>{"ServiceGateway is not found!"});
    EXPECT_EQ(clock_.waits, 0);
    EXPECT_EQ(line.rfind("LoginDialog: the gateway reference " + c.reference +
                             " " + c.why,
                         0),
              0u)
        << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const std::string bytes = capture.Stop();
    ExpectNothingInClear(bytes);
    EXPECT_EQ(ConnectionsOpened(bytes), 0) << "a connection reached " << at;
  }
}

// The connect before the one where TLS is required has left an ORB that
// speaks plain IIOP; the ORB after it makes SSL connections only, so that
// an address the ORB finds on its own (a forward, a profile of an IOR) is
// never reached in clear either; so does the ORB after a disconnect, which
// destroyed the ORB and shut its gateway down. Without the requirement,
// plain again.
TEST_F(TlsConnect,
       WhereTlsIsRequiredATlsReferenceConnectsAndTheOrbStaysOffTcp) {
  sites_.push_back(
      std::make_unique<Site>(SiteOptions{backend_.database_section(), 0}));
  GatewayServer plain(*sites_.back());
  SaveLastIor(plain.reference());
  LoopbackCapture first_capture(plain.port());
  ASSERT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
  EXPECT_EQ(ConnectionsOpened(first_capture.Stop()), 1)
      << "the capture shows the plain connect's connection";

  MachineSettings("[TLS]\nCAFile=" + ours_.certificate() + "\nRequired=yes\n");
  for (const char* round : {"after a plain connect", "after a disconnect"}) {
    SCOPED_TRACE(round);
    auto server = StartGateway(ours_.Issue("good", "IP:127.0.0.1"));
    WriteServerFile(OneServer("127.0.0.1", server->port(), true));
    LoopbackCapture tls_capture(server->port());
    EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
        << ::testing::PrintToString(messages());
    EXPECT_EQ(messages(), std::vector<std::string>{});
    ExpectNothingInClear(tls_capture.Stop());

    LoopbackCapture plain_capture(plain.port());
    CORBA::Object_var object =
        session().orb->string_to_object(plain.reference().c_str());
    EXPECT_THROW(LmCorbaServiceGateway_var gateway =
                     LmCorbaServiceGateway::_narrow(object.in()),
                 CORBA::TRANSIENT);
    EXPECT_EQ(ConnectionsOpened(plain_capture.Stop()), 0)
        << "the ORB reached the plain gateway";
    EXPECT_EQ(ORVA_SQLDisconnect(0, result_->port_number), ORVA_SUCCESS);
  }

  TrustOurCa();
  SaveLastIor(plain.reference());
  EXPECT_EQ(ConnectAsGatewayUser(), ORVA_SUCCESS)
      << ::testing::PrintToString(messages());
}

// --- the module's TLS settings ----------------------------------------------

struct SettingCase {
  const char* name;
  std::string tls_lines;  // in place of the CAFile line of our CA
  // Compared as a prefix, so whatever detail follows it stays free; the CA file rows, for
  // instance, stop at the path.
  std::string message_start;
};

TEST_F(TlsConnect, MissingOrWrongTlsSettingsEndTheConnectWithTheirMessage) {
  const std::string not_pem = temp_.Write("not-a-certificate.pem", "text\n");
  const Credentials client = ours_.Issue("client", "DNS:client.example");
  // A well-formed key from the same CA, so the last row can fail only because key and certificate
  // are not a pair.
  const std::string stranger_key = ours_.Issue("stranger", "DNS:x.example").key;
  const std::vector<SettingCase> cases = {
      {"no [TLS] group", "", "TLS entry CAFile not found!"},
      {"an empty CAFile", "[TLS]\nCAFile=\n", "TLS entry CAFile not found!"},
      {"a relative CAFile", "[TLS]\nCAFile=ca.pem\n",
       "TLS entry CAFile not found!"},
      {"a CAFile that is no certificate", "[TLS]\nCAFile=" + not_pem + "\n",
       "TLS set-up failed: the CA file " + not_pem},
      {"a CAFile that is missing",
       "[TLS]\nCAFile=" + temp_.File("missing.pem") + "\n",
       "TLS set-up failed: the CA file " + temp_.File("missing.pem")},
      {"a client certificate without its key",
       "[TLS]\nCAFile=" + ours_.certificate() +
           "\nCertificateFile=" + client.certificate + "\n",
       "TLS set-up failed: a client certificate needs its key"},
      {"a client key of another certificate",
       "[TLS]\nCAFile=" + ours_.certificate() + "\nCertificateFile=" +
           client.certificate + "\nKeyFile=" + stranger_key + "\n",
       "TLS set-up failed: the private key " + stranger_key +
           " cannot be read as PEM or does not belong to " +
           client.certificate},
  };
  // No gateway is started for this address: every row must fail on its settings before the module
  // tries to reach anything.
  SaveLastIor("corbaloc:ssliop:127.0.0.1:1/DoZodGateway");
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.clear();
    MachineSettings(c.tls_lines);
    EXPECT_EQ(ConnectSilently(), ORVA_ERROR);
    // Asserted rather than expected, because the next line reads the first message.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind(c.message_start, 0), 0u) << messages()[0];
    EXPECT_EQ(clock_.waits, 0) << "no narrow was tried";
  }
}

TEST(TlsReference, TheHostOfAnSsliopReferenceIsTheOneItsCertificateMustName) {
  const std::pair<const char*, const char*> cases[] = {
      {"corbaloc:ssliop:alpha:1572/Gateway", "alpha"},
      {"corbaloc:ssliop:1.2@alpha.example:1572/Gateway", "alpha.example"},
      {"corbaloc:ssliop:[::1]:1572/Gateway", "::1"},
      {"corbaloc:ssliop:10.0.0.1:1572,ssliop:beta:1/Gateway", "10.0.0.1"},
      {"corbaloc:ssliop::1572/Gateway", ""},
      {"corbaloc:iiop:alpha:1572/Gateway", ""},
  };
  for (const auto& [reference, host] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(TlsReferenceHost(reference), host);
  }
  EXPECT_TRUE(IsTlsReference("corbaloc:ssliop:alpha:1/K"));
  EXPECT_FALSE(IsTlsReference("corbaloc:iiop:alpha:1/K"));
  EXPECT_FALSE(IsTlsReference("CORBALOC:SSLIOP:alpha:1/K"));
  bool fresh_orb = true;
  EXPECT_EQ(PrepareTransport("corbaloc:iiop:alpha:1/K", &fresh_orb), Status())
      << "a plain reference asks for nothing";
  EXPECT_FALSE(fresh_orb);
}

struct RefusalCase {
  const char* reference;
  bool tls_required;
  const char* refused;  // a piece of the line, or nullptr: the reference goes
};

TEST(TlsReference, OnlyAReferenceThatCannotCrossInClearWhereTlsIsAskedForGoes) {
  const std::vector<TlsServer> servers = {
      {"alpha.example", "1572", "Production"},
      {"[::1]", "1573", "Local"},
      {"beta", "", "Default"},
  };
  const RefusalCase cases[] = {
      {"corbaloc:ssliop:alpha.example:1572/Gateway", false, nullptr},
      {"corbaloc:ssliop:alpha.example:1572/Gateway", true, nullptr},
      {"corbaloc:ssliop:a:1,ssliop:b:2/Gateway", true, nullptr},
      {"corbaloc:iiop:gamma:1572/Gateway", false, nullptr},
      {"corbaloc:iiop:alpha.example:1574/Gateway", false, nullptr},
      {"IOR:000000000000000100", false, nullptr},
      {"corbaloc:iiop:alpha.example:1572/Gateway", false,
       "lists alpha.example"},
      {"corbaloc:iiop:ALPHA.example:01572/Other", false, "lists alpha.example"},
      {"corbaloc:iiop:1.0@alpha.example:1572", false, "lists alpha.example"},
      {"corbaloc:iiop:[::1]:1573/Gateway", false, "lists [::1]:1573"},
      {"corbaloc:iiop:beta/Gateway", false, "lists beta:"},
      {"corbaloc:iiop:beta:2809/Gateway", false, "lists beta:"},
      {"corbaloc:ssliop:a:1,iiop:b:2/Gateway", false, "mixes"},
      {"corbaloc:ssliop:a:1,:b:2/Gateway", false, "mixes"},
      {"corbaloc:ssliop:a:1,rir:/Gateway", false, "mixes"},
      {"corbaloc:iiop:gamma:1572/Gateway", true, "Required=yes"},
      {"corbaloc:rir:/Gateway", true, "Required=yes"},
      {"corbaname::gamma:1572/NameService#gateway", true, "Required=yes"},
      {"IOR:000000000000000100", true, "Required=yes"},
      {"", true, "Required=yes"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(std::string(c.reference) +
                 (c.tls_required ? ", TLS required" : ""));
    const Status clear =
        CheckClearTransport(c.reference, c.tls_required, servers);
    if (c.refused == nullptr) {
      EXPECT_EQ(clear, Status());
    } else {
      ASSERT_FALSE(clear.ok());
      EXPECT_NE(clear.message().find(c.refused), std::string::npos)
          << clear.message();
    }
  }
}

// --- the gateway's [tls] group ----------------------------------------------

class GatewayTlsConfig : public ::testing::Test {
 protected:
  GatewayTlsConfig() : ca_(folder_, "gw") {
    credentials_ = ca_.Issue("gateway", "IP:127.0.0.1");
  }
  // The other groups are fixed and complete, so a load that fails can be blamed on tls_lines.
  // Every call writes the same gateway.conf, replacing the one before.
  std::string Write(const std::string& tls_lines) {
    return folder_.Write("gateway.conf",
                         "[gateway]\nport = 0\nobject_key = K\n"
                         "users_file = users\n[database]\npath = db\n" +
                             tls_lines);
  }
  // Declared before ca_, which is constructed in this folder.
  lm::test::TempDir folder_;
  TestCa ca_;
  Credentials credentials_;
};

TEST_F(GatewayTlsConfig, TheGroupNamesTheFilesFromTheFolderOfTheFile) {
  gateway::GatewayConfig config;
  const Status loaded = gateway::LoadGatewayConfig(
      Write("[tls]\ncertificate = gw.pem\nprivate_key = /k/gw.key\n"
            "client_ca = ca.pem\nplain_port = 1573\n"),
      &config);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  EXPECT_TRUE(config.tls.enabled);
  EXPECT_EQ(config.tls.certificate, folder_.File("gw.pem"));
  EXPECT_EQ(config.tls.private_key, "/k/gw.key");
  EXPECT_EQ(config.tls.client_ca, folder_.File("ca.pem"));
  EXPECT_EQ(config.tls.plain_port, 1573);

  const Status plain = gateway::LoadGatewayConfig(Write(""), &config);
  ASSERT_TRUE(plain.ok()) << plain.message();
  EXPECT_FALSE(config.tls.enabled) << "without the group, plain IIOP";
}

TEST_F(GatewayTlsConfig, ABadGroupIsRefusedWithItsReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"[tls]\nprivate_key = k\n", "[tls] needs 'certificate'"},
      {"[tls]\ncertificate = c\n", "[tls] needs 'private_key'"},
      {"[tls]\ncertificate =\n", "'certificate' is empty"},
      {"[tls]\ncertificate = c\nprivate_key = k\ncipher = x\n",
       "unknown key 'cipher' in [tls]"},
      {"[tls]\ncertificate = c\nprivate_key = k\nplain_port = 0\n",
       "'plain_port' must be a number from 1 to 65535"},
  };
  for (const auto& [lines, reason] : cases) {
    SCOPED_TRACE(lines);
    gateway::GatewayConfig config;
    const Status refused = gateway::LoadGatewayConfig(Write(lines), &config);
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find(reason), std::string::npos)
        << refused.message();
  }
}

TEST_F(GatewayTlsConfig, AGatewayRefusesAPrivateKeyThatOthersCanRead) {
  TestBackend backend;
  Site site(
      SiteOptions{backend.database_section() + TlsSection(credentials_), 0});
  // Group read, read by others, and group write without read: the last one is refused with the
  // same message. The trace prints the mode in decimal, so 0640 shows as 416.
  for (mode_t mode : {0640, 0604, 0620}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(credentials_.key.c_str(), mode), 0);
    const ProgramEnd run = RunProgram(
        {gateway::test::GatewayBinary(), "--announce", site.config()}, "",
        30000);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("the private key " + credentials_.key +
                           " is readable by others; make it mode 0600"),
              std::string::npos)
        << run.err;
    // With --announce given, empty output shows that the gateway gave up before announcing
    // anything.
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(GatewayTlsConfig, AGatewayWhoseCertificateAndKeyDoNotMatchDoesNotStart) {
  TestBackend backend;
  // Same CA and same address as credentials_, so each file is good by itself and only the pairing
  // is wrong.
  const Credentials other = ca_.Issue("other", "IP:127.0.0.1");
  Site site(SiteOptions{backend.database_section() +
                            TlsSection({credentials_.certificate, other.key}),
                        0});
  const ProgramEnd run = RunProgram(
      {gateway::test::GatewayBinary(), "--announce", site.config()}, "", 30000);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("TLS set-up failed: the private key " + other.key +
                         " cannot be read as PEM or does not belong to " +
                         credentials_.certificate),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace lm::tls_test
