// A whole session over IIOP over TLS, as a host runs it: an e2e_client
// process loads LoginDialog.so, which starts the reference gateway through
// the site's runserver.bat and reaches it at a corbaloc:ssliop: reference,
// while tcpdump captures the gateway's port on the loopback interface. The
// capture must hold neither the password, nor a request or reply document,
// nor a row. The same session over plain IIOP is captured too, so that the
// capture is seen to catch each of them when they do cross in clear.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/e2e/e2e_site.h"
#include "tests/support/child_process.h"
#include "tests/support/request_files.h"
#include "tests/support/test_gateway.h"
#include "tests/support/wait_for.h"
#include "tests/tls/tls_support.h"

namespace lm::tls_test {
namespace {

using e2e::Client;
using e2e::ConnectReply;
using gateway::test::kPassword;
using gateway::test::kUser;
using gateway::test::Site;
using gateway::test::SiteOptions;
using gateway::test::TestBackend;
using lm::test::EscapeAttribute;

constexpr char kObjectKey[] = "DoZodGateway";
constexpr char kRowText[] = "Zebra-4711 in the vault";

bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool open =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return open;
}

bool Holds(const std::string& bytes, const std::string& what) {
  return bytes.find(what) != std::string::npos;
}

// One session of a host on a site of its own: connect silently, create a
// table, insert a row, read it back, disconnect; all of it captured.
struct CapturedSession {
  ConnectReply connect;
  std::vector<rowtext::Row> rows;
  int32_t disconnect = -99;
  bool gateway_gone = false;
  std::string capture;  // the pcap file of the gateway's port
};

CapturedSession RunSession(bool tls) {
  lm::test::TempDir folder;
  TestCa ca(folder, "DoZod test");
  const Credentials gateway = ca.Issue("gateway", "IP:127.0.0.1");
  TestBackend backend;
  const int port = lm::test::PickFreePort();
  Site site(SiteOptions{
      backend.database_section() + (tls ? TlsSection(gateway) : ""), port});
  const std::string scheme = tls ? "ssliop" : "iiop";
  std::ofstream(site.folder() + "/odbc.cfg")
      << "iiopServerCount=1\nIIOP_SERVER_1_HOST=127.0.0.1\n"
      << "IIOP_SERVER_1_NAME=TLS\nIIOP_SERVER_1_MARKER=" << kObjectKey << "\n"
      << (tls ? "IIOP_SERVER_1_TLS=yes\n" : "") << "IIOP_SERVER_1_PORT=" << port
      << "\n";
  folder.Write("xdg/Norbeck/DoZod-ODBC.conf",
               "[UserInfo]\nDestinationPath=" + site.folder() +
                   "\n[TLS]\nCAFile=" + ca.certificate() + "\n");
  folder.Write("config/Norbeck/LoginDialog.conf",
               "[Login]\nUsername=" + std::string(kUser) +
                   "\nServername=TLS\nLastIOR=corbaloc:" + scheme +
                   ":127.0.0.1:" + std::to_string(port) + "/" + kObjectKey +
                   "\n");
  const std::string xdg = folder.File("xdg");
  const std::string config = folder.File("config");
  const std::vector<std::string> environment =
      test::ChildEnvironment({{"DISPLAY", nullptr},
                              {"WAYLAND_DISPLAY", nullptr},
                              {"XDG_CONFIG_DIRS", xdg.c_str()},
                              {"XDG_CONFIG_HOME", config.c_str()}});

  CapturedSession session;
  LoopbackCapture capture(port);
  {
    Client client(environment);
    session.connect = client.Connect();
    if (session.connect.result == 0) {
      client.MustRun("CREATE TABLE vault (id INTEGER, label TEXT)");
      client.MustRun("INSERT INTO vault VALUES (1, '" + std::string(kRowText) +
                     "')");
      session.rows = client.Query("SELECT id, label FROM vault");
      session.disconnect = client.Disconnect(1, session.connect.port_number);
    }
    EXPECT_EQ(client.TakeMessages(), std::vector<std::string>{});
  }
  test::WaitFor([port] { return !Listening(port); },
                std::chrono::milliseconds(20000),
                std::chrono::milliseconds(20));
  session.gateway_gone = !Listening(port);
  session.capture = capture.Stop();
  return session;
}

// What must never cross in clear: the GIOP messages themselves (each
// begins with "GIOP"), the documents, the login and the rows.
struct Secret {
  const char* name;
  std::string bytes;
};
const std::vector<Secret>& Secrets() {
  static const std::vector<Secret> secrets = {
      {"a GIOP message", "GIOP"},
      {"a request document", "<LmRequest"},
      {"a reply document", "LmResponse"},
      {"an XML declaration", "<?xml"},
      {"the password as the login sends it", EscapeAttribute(kPassword)},
      {"the user", std::string("\"") + kUser + "\""},
      {"the statement", "INSERT INTO vault"},
      {"the row", kRowText},
  };
  return secrets;
}

void ExpectWholeSession(const CapturedSession& session) {
  EXPECT_EQ(session.connect.result, 0);
  EXPECT_EQ(session.connect.native_error_code, 0) << session.connect.error;
  ASSERT_EQ(session.rows.size(), 1u);
  ASSERT_EQ(session.rows[0].size(), 2u);
  EXPECT_EQ(session.rows[0][1], rowtext::Field(kRowText));
  EXPECT_EQ(session.disconnect, 0);
  EXPECT_TRUE(session.gateway_gone) << "disconnect shuts the gateway down";
}

TEST(TlsSession, AWholeSessionOverTlsShowsNothingOfItOnTheWire) {
  const CapturedSession session = RunSession(/*tls=*/true);
  ExpectWholeSession(session);
  // The session did cross the port: handshakes and records, many kB.
  EXPECT_GT(session.capture.size(), 4000u);
  for (const Secret& secret : Secrets()) {
    SCOPED_TRACE(secret.name);
    EXPECT_FALSE(Holds(session.capture, secret.bytes));
  }
}

TEST(TlsSession, TheSameSessionOverPlainIiopShowsEachOfThemAsBefore) {
  const CapturedSession session = RunSession(/*tls=*/false);
  ExpectWholeSession(session);
  for (const Secret& secret : Secrets()) {
    SCOPED_TRACE(secret.name);
    EXPECT_TRUE(Holds(session.capture, secret.bytes));
  }
}

// The gateway's watch over its connections covers the TLS endpoint as it
// does plain IIOP: strangers that make their TLS handshake and then never
// log in are closed after login_connection_seconds (omniORB's own accept
// time-out covers only the handshake), and the gateway keeps no descriptor
// of them.
TEST(TlsSession, ConnectionsThatNeverLogInToATlsGatewayAreClosed) {
  lm::test::TempDir certs;
  TestCa ca(certs, "ca");
  TestBackend backend;
  Site site(SiteOptions{backend.database_section() +
                            TlsSection(ca.Issue("gateway", "IP:127.0.0.1")),
                        0},
            "login_connection_seconds = 2\nunused_exit_seconds = 0\n");
  gateway::test::GatewayServer server(site);
  const pid_t gateway = server.process().pid();
  const std::string descriptors_before = gateway::test::DescriptorList(gateway);
  // Each stranger holds its TLS session open, sending nothing, until the
  // gateway ends it.
  lm::test::ProcessOptions holding;
  holding.keep_input_open = true;
  std::vector<std::unique_ptr<lm::test::ChildProcess>> strangers;
  for (int i = 0; i < 3; ++i) {
    strangers.push_back(std::make_unique<lm::test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/openssl", "s_client", "-connect",
                                 "127.0.0.1:" + std::to_string(server.port()),
                                 "-CAfile", ca.certificate(),
                                 "-verify_return_error", "-ign_eof"},
        holding));
  }
  for (auto& stranger : strangers) {
    EXPECT_FALSE(stranger->Expect("Verify return code: 0 (ok)").empty())
        << "the stranger's handshake did not complete\n"
        << stranger->err();
  }
  for (auto& stranger : strangers) {
    EXPECT_TRUE(stranger->Wait(20000))
        << "a TLS connection without a login is still open\n"
        << stranger->out();
  }
  strangers.clear();
  EXPECT_TRUE(lm::test::WaitFor(
      [&] {
        return gateway::test::DescriptorList(gateway) == descriptors_before;
      },
      std::chrono::seconds(10)))
      << "before:\n"
      << descriptors_before << "after:\n"
      << gateway::test::DescriptorList(gateway);
  server.process().ReadAvailable();
  EXPECT_NE(server.process().err().find("that carried no login within 2 s"),
            std::string::npos)
      << server.process().err();
}

}  // namespace
}  // namespace lm::tls_test
