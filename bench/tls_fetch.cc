// Plain IIOP against IIOP over TLS, per fetch, through the module.
#include "bench/tls_fetch.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_session.h"
#include "login/profile.h"
#include "login_dialog.h"
#include "messaging/tls_setup.h"
#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/test_env.h"
#include "tests/tls/tls_support.h"

namespace lm::bench {
namespace {

// Set by RegisterTlsFetch before the benchmarks run. Each run points the saved reference at one of
// two gateways, connects through the module, runs a query once and times repeated fetches of its
// first trip, then drops the ORB so the next run starts with a new one.
BenchSession* g_session = nullptr;

// The two gateways and the module's settings that reach them, made once.
struct Gateways {
  Gateways() : ca(folder, "bench") {
    const tls_test::Credentials credentials =
        ca.Issue("gateway", "IP:127.0.0.1");
    plain_site = std::make_unique<gateway::test::Site>(
        gateway::test::SiteOptions{backend_plain.database_section(), 0});
    tls_site = std::make_unique<gateway::test::Site>(gateway::test::SiteOptions{
        backend_tls.database_section() + tls_test::TlsSection(credentials), 0});
    plain = std::make_unique<gateway::test::GatewayServer>(*plain_site);
    tls = std::make_unique<gateway::test::GatewayServer>(*tls_site);
    folder.Write("site/runserver.bat", "exit 0\n");
    folder.Write("xdg/Norbeck/DoZod-ODBC.conf",
                 "[UserInfo]\nDestinationPath=" + folder.File("site") +
                     "\n[TLS]\nCAFile=" + ca.certificate() + "\n");
  }
  // Declaration order matters: ca is built from folder, and destruction runs backwards, so the
  // servers end before their sites, backends and folder go.
  lm::test::TempDir folder;
  tls_test::TestCa ca;
  gateway::test::TestBackend backend_plain, backend_tls;
  std::unique_ptr<gateway::test::Site> plain_site, tls_site;
  std::unique_ptr<gateway::test::GatewayServer> plain, tls;
  // One flag for each backend, since each needs its own table.
  bool filled_plain = false, filled_tls = false;
};

// Made at the first run; at the program's exit the gateways are ended and
// their folders removed.
Gateways& TheGateways() {
  static Gateways gateways;
  return gateways;
}

// Returns 0 only when both the export's status and the statement's own error code are 0. Handle 3
// is the one TlsFetch fetches from.
int32_t Execute(const char* sql) {
  StatementRequest request{};
  request.statement_handle = 3;
  std::snprintf(request.sql_statement, sizeof request.sql_statement, "%s", sql);
  StatementResult result{};
  const int32_t status = ORVA_SQLExecute(request, &result);
  return status != 0 ? status : result.VEP_error_code;
}

void TlsFetch(benchmark::State& state, bool over_tls) {
  g_session->Disconnect();
  Gateways& gateways = TheGateways();
  const std::string reference =
      over_tls ? gateways.tls->reference() : gateways.plain->reference();
  // Both variables are set before the profile is written and stay set until this function returns,
  // so the saved reference and the settings come from the benchmark's folder.
  lm::test::ScopedEnv dirs("XDG_CONFIG_DIRS",
                           gateways.folder.File("xdg").c_str());
  lm::test::ScopedEnv home("XDG_CONFIG_HOME",
                           gateways.folder.File("config").c_str());
  WriteProfileString("Login", "LastIOR", reference);
  std::string user = gateway::test::kUser;
  std::string password = gateway::test::kPassword;
  std::string empty;
  // Group and role share the one empty buffer, and the final 0 asks for a connect without a
  // prompt.
  ConnectionRequest request{user.data(),  password.data(), empty.data(),
                            empty.data(), nullptr,         0};
  ConnectionResult connected{};
  if (ORVA_SQLDriverConnect(&connected, &request) != 0) {
    std::vector<std::string> messages = g_session->TakeMessages();
    state.SkipWithError(
        ("connect failed: " + (messages.empty() ? "" : messages.front()))
            .c_str());
    return;
  }
  // A reference into the static Gateways, so the flag outlives this call. The library may call the
  // function several times to settle the iteration count, and a second CREATE TABLE would fail.
  bool& filled = over_tls ? gateways.filled_tls : gateways.filled_plain;
  if (!filled) {
    // 2,000 rows of about 60 bytes: more than one trip holds.
    if (Execute("CREATE TABLE rows (id INTEGER, label TEXT)") != 0 ||
        Execute("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                "FROM n WHERE x < 2000) INSERT INTO rows SELECT x, "
                "printf('row %05d of the benchmark, some text to fill it', x) "
                "FROM n") != 0) {
      state.SkipWithError("the table could not be made");
      return;
    }
    filled = true;
  }
  if (Execute("SELECT id, label FROM rows ORDER BY id") != 0) {
    state.SkipWithError("the query failed");
    return;
  }
  FetchResult result{};
  // Makes sure a well-filled trip is measured: the table holds about 120,000 bytes, so a first
  // trip under 20,000 means something went wrong.
  if (ORVA_SQLFetch(3, 1, &result) != 0 || result.no_of_result_sets <= 0 ||
      std::strlen(result.information) < 20000) {
    state.SkipWithError("the first trip did not come");
    return;
  }
  // Asks for trip 1 every time, so the iterations do the same work and the query stays outside the
  // timing.
  for (auto _ : state) {
    if (ORVA_SQLFetch(3, 1, &result) != 0) {
      state.SkipWithError("the fetch failed");
      break;
    }
  }
  // Takes the length of the last trip for all iterations, which holds because they fetch the same
  // one.
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations()) *
      static_cast<int64_t>(std::strlen(result.information)));
  if (!g_session->TakeMessages().empty()) {
    state.SkipWithError("the module showed a message");
  }
}

// Ends the module's connection to a reference gateway without a disconnect
// (which would shut the gateway down): the ORB goes, so that the next
// connect initialises one afresh, with or without the SSL transport.
void DropConnection() {
  BridgeSession& bridge = TheBridgeSession();
  // The extra reference keeps the ORB reachable after Release, so it can still be destroyed; it is
  // nil when no ORB was made.
  CORBA::ORB_var orb = CORBA::ORB::_duplicate(bridge.orb.in());
  bridge.Release();
  if (!CORBA::is_nil(orb.in())) orb->destroy();
}

// Wrapping TlsFetch makes the drop happen after its early error returns as well.
void TlsFetchAndDrop(benchmark::State& state, bool over_tls) {
  TlsFetch(state, over_tls);
  DropConnection();
}

}  // namespace

// Keeps the pointer only, so the session must outlive the benchmark runs.
void RegisterTlsFetch(BenchSession* session) {
  g_session = session;
  // The program does not lie beside the plug-in.
  SetTlsPluginPathForTesting(LM_TLS_PLUGIN);
  // RatioReporter looks the figures up by these exact names. Real time is used because a fetch
  // mostly waits for the gateway, which this thread's CPU time would leave out.
  benchmark::RegisterBenchmark(
      "Tls/ORVA_SQLFetch/iiop",
      [](benchmark::State& s) { TlsFetchAndDrop(s, false); })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(
      "Tls/ORVA_SQLFetch/ssliop",
      [](benchmark::State& s) { TlsFetchAndDrop(s, true); })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

}  // namespace lm::bench
