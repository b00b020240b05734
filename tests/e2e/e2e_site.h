// The end-to-end fixture: a site as the module reaches it, and clients that
// load the module.
//
// ModuleSite is the gateway's site folder (gateway.conf on a free port, the
// users file, runserver.bat: the gateway harness's Site) on the engine the
// test program is built for (TestBackend: SQLite, or a database of its own
// in the PostgreSQL test cluster), with odbc.cfg beside them, and the
// module's settings: the machine-wide setting that names the folder and a
// profile that holds the reference an earlier Login saved, so that a
// connect with prompt 0 is silent. Nothing runs until a client connects:
// the module starts the gateway through runserver.bat, and a disconnect or
// a refused login shuts it down.
//
// A Client is one e2e_client process (e2e_client.cc) that loads
// LoginDialog.so and makes one call per command. Each call waits for its
// answer; clients in different threads work at the same time.
#ifndef LM_TESTS_E2E_E2E_SITE_H_
#define LM_TESTS_E2E_E2E_SITE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/row_text.h"
#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace lm::e2e {

using gateway::test::kPassword;
using gateway::test::kUser;

// What ORVA_SQLDriverConnect gave, field by field.
struct ConnectReply {
  int32_t result = -99;  // -99: no answer came
  int32_t env_handle = 0;
  int32_t connection_handle = 0;
  int32_t port_number = 0;
  std::string server_id;
  int32_t no_of_result_sets = 0;
  int32_t native_error_code = 0;
  std::string error;
  std::string information;
};

// What ORVA_SQLPrepare or ORVA_SQLExecute gave.
struct StatementReply {
  int32_t result = -99;
  std::string class_name;
  int32_t no_of_columns = 0;
  std::string display_column;
  int32_t VEP_error_code = 0;
  std::string error_text;
  int32_t no_of_tags = 0;
};

// What ORVA_SQLFetch, ORVA_SQLTables or ORVA_SQLColumns gave.
struct FetchReply {
  int32_t result = -99;
  int32_t no_of_result_sets = 0;
  int32_t native_error_code = 0;
  std::string error;
  std::string information;
};

// One e2e_client process: a host of the module in a session of its own (no
// terminal) and without a display, so that the module's messages come as
// "LoginDialog: TEXT" lines on its standard error. An answer that does not
// come in time, or a client that ends, fails the current test; the reply
// then reads as result -99.
class Client {
 public:
  explicit Client(const std::vector<std::string>& environment);
  // Ends its input and expects it to end by itself with exit code 0, the
  // module unloaded; fails the test and kills it otherwise.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The calls, with the records' fields as the module filled them.
  ConnectReply Connect(const std::string& user = kUser,
                       const std::string& password = kPassword);
  StatementReply Prepare(int32_t handle, const std::string& sql);
  StatementReply Execute(int32_t handle, const std::string& sql);
  FetchReply Fetch(int32_t handle, int32_t trip);
  FetchReply Tables(const std::string& table_pattern,
                    const std::string& column_pattern);
  FetchReply Columns(const std::string& table_pattern,
                     const std::string& column_pattern);
  int32_t Disconnect(int32_t handle, int32_t port);

  // Executes sql and expects it to succeed: result 0, VEP_error_code 0.
  void MustRun(const std::string& sql, int32_t handle = 9);
  // Executes sql and fetches trip after trip until an empty one. Checks
  // that each trip succeeds with whole rows within 25000 bytes, as many as
  // no_of_result_sets says. *trips, when given, receives the number of
  // trips that carried rows.
  std::vector<rowtext::Row> Query(const std::string& sql, int32_t handle = 1,
                                  int* trips = nullptr);

  // The texts of the messages the module showed since the last call.
  std::vector<std::string> TakeMessages();
  // Everything it wrote to standard error so far.
  std::string standard_error();
  // Ends its input without a disconnect and waits for it to exit with code
  // 0; then true when its standard output and error reach their end of file
  // within timeout_ms, as a reader of its pipes sees them.
  bool LeaveAndSeeTheOutputEnd(int timeout_ms);

 private:
  // Sends one command; the answer's fields, or empty (and a test failure)
  // when no answer of answer_fields fields came within timeout_ms.
  std::vector<std::string> Call(const std::vector<std::string>& command,
                                size_t answer_fields, int timeout_ms);
  StatementReply Statement(const char* name, int32_t handle,
                           const std::string& sql);
  FetchReply ReadFetch(const std::vector<std::string>& command);

  test::ChildProcess process_;
  size_t messages_taken_ = 0;  // bytes of standard error TakeMessages read
};

class ModuleSite {
 public:
  // Builds the site, the settings and the database; nothing runs yet.
  ModuleSite();
  // Ends a gateway still running on the site (a test that failed before its
  // disconnect); the database goes with the backend.
  ~ModuleSite();
  ModuleSite(const ModuleSite&) = delete;
  ModuleSite& operator=(const ModuleSite&) = delete;

  std::unique_ptr<Client> StartClient() const;
  int port() const { return port_; }
  // What runserver.bat and the gateways it started wrote to the site's log.
  std::string GatewayLog() const;
  // Whether a gateway listens on the site's port.
  bool GatewayListens() const;
  // Waits up to timeout_ms until nothing listens on the gateway's port.
  bool WaitUntilGatewayGone(int timeout_ms = 20000) const;

 private:
  std::vector<pid_t> GatewaysOfTheSite() const;

  gateway::test::TestBackend backend_;
  int port_;
  gateway::test::Site gateway_site_;
  test::TempDir
      settings_;  // config/ ($XDG_CONFIG_HOME), xdg/ ($XDG_CONFIG_DIRS)
};

}  // namespace lm::e2e

#endif  // LM_TESTS_E2E_E2E_SITE_H_
