// memcheck_session: whole sessions of the module, from connect to
// disconnect, silently and through a scripted login dialog, with the failures
// that take other ways through the code (a refused login, an unreadable
// reply, a CORBA exception). Meant to run under valgrind's memcheck
// (tools/valgrind/memcheck.sh); it starts its own test gateway and keeps its
// settings in a temporary folder.
//
// One ConnectionRequest serves every connect, as a driver's would: the texts
// the login prompt stores in it replace the ones it held before, and the
// module never frees them (the caller owns them). Those copies are the only
// memory a session leaves behind by design; login_prompt_copies.supp names
// them.
//
// Exits 0 when every call gave its expected result and message, 1 otherwise.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "login/orva_login_dialog.h"
#include "login/profile.h"
#include "login_dialog.h"
#include "tests/login/login_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_gateway.h"

namespace lm::test {
namespace {

int g_failures = 0;

void Expect(const char* what, int32_t got, int32_t expected) {
  if (got == expected) return;
  fprintf(stderr, "memcheck_session: %s gave %d, expected %d\n", what, got,
          expected);
  ++g_failures;
}

// Big records live outside the stack, as the request does.
ConnectionRequest g_request;
ConnectionResult g_connection;
StatementResult g_statement;
FetchResult g_fetch;

void Statements() {
  StatementRequest sql;
  memset(&sql, 0, sizeof sql);
  sql.statement_handle = 5;
  strcpy(sql.sql_statement, "select * from t where a < 'x'");
  CatalogPattern pattern;
  memset(&pattern, 0, sizeof pattern);
  strcpy(pattern.table_pattern, "T%");
  strcpy(pattern.column_pattern, "C%");
  Expect("SQLPrepare", ORVA_SQLPrepare(sql, &g_statement), ORVA_SUCCESS);
  Expect("SQLExecute", ORVA_SQLExecute(sql, &g_statement), ORVA_SUCCESS);
  Expect("SQLFetch", ORVA_SQLFetch(5, 1, &g_fetch), ORVA_SUCCESS);
  Expect("SQLColumns", ORVA_SQLColumns(pattern, &g_fetch), ORVA_SUCCESS);
  Expect("SQLTables", ORVA_SQLTables(pattern, &g_fetch), ORVA_SUCCESS);
}

int32_t Connect(int32_t prompt) {
  static char user[] = "alice", password[] = "pw", group[] = "eng",
              role[] = "admin";
  g_request.user = user;
  g_request.password = password;
  g_request.group = group;
  g_request.role = role;
  g_request.prompt = prompt;
  return ORVA_SQLDriverConnect(&g_connection, &g_request);
}

int Run() {
  TempDir temp;
  ScopedEnv config_home("XDG_CONFIG_HOME", temp.File("home").c_str());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", temp.File("xdg").c_str());
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  MessageRecorder messages;
  TestGateway gateway;
  gateway.ShutdownStays();
  gateway.Start();
  temp.Write("xdg/Norbeck/DoZod-ODBC.conf",
             "[UserInfo]\nDestinationPath=" + temp.File("site") + "\n");
  temp.Write("site/runserver.bat", "exit 0\n");
  temp.Write("site/odbc.cfg",
             "iiopServerCount=1\nIIOP_SERVER_1_HOST=127.0.0.1\n"
             "IIOP_SERVER_1_NAME=Local\nIIOP_SERVER_1_MARKER=" +
                 gateway.key() + "\nIIOP_SERVER_1_PORT=" +
                 std::to_string(gateway.port()) + "\n");
  WriteProfileString("Login", "LastIOR", gateway.reference());
  ScriptedViews views([](ScriptedView& view) {
    view.Type(kUserIdBox, "bob");
    view.Type(kPasswordBox, "secret");
    view.Type(kGroupBox, "eng");
    view.Choose(kDatabaseBox, 0);
    view.Press(kLoginButton);
  });

  // A silent session, then one through the dialog.
  for (int32_t prompt : {0, 1}) {
    Expect("connect", Connect(prompt), ORVA_SUCCESS);
    Statements();
    Expect("disconnect", ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  }

  // The ways out that fail.
  gateway.ReplyWith("LmLoginService", "login", "<LmResponse/>");
  Expect("connect, login refused", Connect(0), ORVA_ERROR);
  gateway.ReplyDefault("LmLoginService", "login");
  gateway.ReplyWith("KOLTOdbcService", "SQLConnect", "<LmResponse><Arg");
  Expect("connect, unreadable reply", Connect(1), ORVA_ERROR);
  gateway.ReplyDefault("KOLTOdbcService", "SQLConnect");
  Expect("connect", Connect(0), ORVA_SUCCESS);
  gateway.RaiseOn("KOLTOdbcService", "SQLFetch", "COMM_FAILURE");
  Expect("SQLFetch, CORBA exception", ORVA_SQLFetch(5, 1, &g_fetch),
         ORVA_ERROR);
  gateway.ReplyWith(
      "KOLTOdbcService", "SQLFetch",
      "<LmResponse><Arg name=\"information\" val=\"\xff\"/></LmResponse>");
  Expect("SQLFetch, bytes that are no UTF-8", ORVA_SQLFetch(5, 1, &g_fetch),
         ORVA_ERROR);
  Expect("disconnect", ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);

  const std::vector<std::string> expected = {
      "Login Failed!", "DOM Error!Unable to parse XML string!",
      "CORBA Exception!", "DOM Error!Unable to parse XML string!"};
  if (messages.messages() != expected) {
    fprintf(stderr, "memcheck_session: unexpected messages:\n");
    for (const std::string& m : messages.messages()) {
      fprintf(stderr, "  %s\n", m.c_str());
    }
    ++g_failures;
  }
  return g_failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lm::test

int main() { return lm::test::Run(); }
