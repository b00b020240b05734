// Control of the test gateway (test_gateway_main.cc) from a test: a real
// omniORB server in a process of its own, listening on 127.0.0.1, answering
// from a script the test changes at will and logging every call it gets.
//
//   TestGateway gateway;                        // free port, own folder
//   gateway.ReplyWith("KOLTOdbcService", "SQLFetch", "<LmResponse/>");
//   gateway.Start();                            // returns once it listens
//   ... narrow gateway.reference(), call it ...
//   EXPECT_EQ(gateway.Invocations()[0].bytes, "<?xml ...");
//
// The gateway must be a process of its own: the module under test
// initialises and destroys its own ORB, and omniORB would short-circuit
// calls to a servant in the same process. Every process a TestGateway
// started, itself or through the start script, is killed when it goes out
// of scope. Not thread-safe.
#ifndef LM_TESTS_SUPPORT_TEST_GATEWAY_H_
#define LM_TESTS_SUPPORT_TEST_GATEWAY_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/gateway_script.h"
#include "tests/support/test_env.h"

namespace lm::test {

// A TCP port on 127.0.0.1 that nothing holds right now, taken below the
// kernel's range of ephemeral ports (net.ipv4.ip_local_port_range), so that
// no outgoing connection of a test running beside can take it before the
// server the caller starts binds it. It stays reserved for the rest of this
// process: no other pick, here or in a test running beside (a site's port
// is often free between the gateways it starts), gets it, while a server
// that binds with SO_REUSEADDR (the gateways do) can listen on it.
int PickFreePort();

// One call as the gateway logged it.
struct GatewayCall {
  std::string op;       // "invokeMethod", "shutdown", "_is_a", ...
  std::string service;  // invokeMethod: service_name
  std::string method;   // invokeMethod: method_name
  std::string bytes;    // invokeMethod: the request's bytes; _is_a: the id;
                        // getEnvironmentVariable, setPoolManagerIOR: the arg
};

class TestGateway {
 public:
  // Picks a free port and a folder for the script and the log; starts
  // nothing yet.
  explicit TestGateway(std::string key = "LmCorbaServiceGateway");
  ~TestGateway();  // Kill()
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  // Starts the gateway and returns once it accepts calls; throws
  // std::runtime_error when it does not come up within 20 s. Should the port
  // picked have been taken meanwhile, another one is picked: take
  // reference() after Start().
  void Start();
  // Starts the gateway, which opens its listening endpoint only ms
  // milliseconds later; returns at once.
  void StartAfter(int ms);
  // Waits until a gateway started here or through the start script accepts
  // calls; false after timeout_ms or when it ended first.
  bool WaitUntilReady(int timeout_ms = 20000);

  // Writes folder/runserver.bat, a /bin/sh script that starts this gateway
  // (in place of the process, with exec), opening its endpoint after
  // delay_ms. Returns its path.
  std::string WriteStartScript(const std::string& folder,
                               int delay_ms = 0) const;

  // "corbaloc:iiop:127.0.0.1:PORT/KEY"
  std::string reference() const;
  int port() const { return port_; }
  // The process Start or StartAfter started; -1 before that and once it has
  // been waited for. Gateways that the start script starts are not it.
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  const std::string& key() const { return key_; }
  // The folder of the script and the log.
  const std::string& folder() const { return dir_.path(); }

  // Script verbs; each replaces the rule for (service, method), takes effect
  // with the next call, and may be used before or after Start(). service or
  // method "*" matches any.
  void ReplyWith(std::string_view service, std::string_view method,
                 std::string_view bytes);
  void RaiseOn(std::string_view service, std::string_view method,
               std::string_view exception, unsigned long minor = 0);
  void DieOn(std::string_view service, std::string_view method);
  void ReplyLargerThan(std::string_view service, std::string_view method,
                       size_t size);  // a reply of size + 1 bytes
  void ReplyDefault(std::string_view service, std::string_view method);
  void DenyInterface(bool deny = true);
  // What shutdown does: reply and exit cleanly (the default), reply and
  // stay up, die before replying, or raise a system exception.
  void ShutdownExits();
  void ShutdownStays();
  void ShutdownDies();
  void ShutdownRaises(std::string_view exception);

  // The log, in call order.
  std::vector<GatewayCall> Calls() const;
  std::vector<GatewayCall> Invocations() const;  // invokeMethod only
  int ShutdownCalls() const;
  std::vector<std::string> IsACalls() const;  // the ids asked
  void ClearCalls();

  // Stops the process Start or StartAfter started (SIGSTOP) and returns once
  // every one of its threads has stopped; false when it could not. Resume
  // lets it go on.
  bool Suspend() const;
  void Resume() const;
  // Kills every gateway process of this object at once (SIGKILL, whole
  // process group) and waits until they are gone.
  void Kill();
  bool IsRunning() const;
  // Waits for the gateway to end. exit_code (if given) receives its exit
  // status when it was started here (128 + signal when killed), and 0 or -1
  // (a clean exit or not) when the start script started it.
  bool WaitForExit(int timeout_ms, int* exit_code = nullptr);

 private:
  void Launch(int delay_ms);
  void WriteScript() const;
  std::vector<std::string> Arguments(int delay_ms) const;
  std::vector<pid_t> LivePids() const;
  // Reaps the process Start or StartAfter started if it has ended, keeping
  // its exit status.
  void ReapChild();

  TempDir dir_;
  std::string key_;
  int port_;
  // Started by Start/StartAfter, in a group of its own; null before that and
  // once reaped.
  std::unique_ptr<ChildProcess> child_;
  int child_status_ = -1;  // its exit status, 128 + signal when killed
  std::map<std::pair<std::string, std::string>, std::string> rules_;
  bool deny_interface_ = false;
  std::string shutdown_line_;
};

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_TEST_GATEWAY_H_
