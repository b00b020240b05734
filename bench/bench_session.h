// The module's exports, linked in, against a test gateway process on
// 127.0.0.1: what every benchmark program of this folder runs on.
//
// The settings, the start file (one that does nothing) and the profile live
// in a temporary folder named by XDG_CONFIG_DIRS and XDG_CONFIG_HOME; the
// profile holds the gateway's reference as LastIOR, so that a connect with
// prompt 0 is silent. The gateway stays up when the module shuts it down,
// so that connect and disconnect can be repeated. Messages the module shows
// are recorded, never shown. One session per process; not thread-safe.
#ifndef LM_BENCH_BENCH_SESSION_H_
#define LM_BENCH_BENCH_SESSION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LmCorbaServiceGateway.hh"
#include "login_dialog.h"
#include "tests/support/test_env.h"
#include "tests/support/test_gateway.h"

namespace lm::bench {

class BenchSession {
 public:
  // Prepares the folder and starts the gateway; throws std::runtime_error
  // when it does not come up.
  BenchSession();
  ~BenchSession();  // disconnects if connected; the gateway is killed
  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;

  // Connects the module silently unless it is connected; throws
  // std::runtime_error when connect does not return 0.
  void Connect();
  // Disconnects the module if it is connected; throws std::runtime_error
  // when disconnect does not return 0.
  void Disconnect();
  bool connected() const { return connected_; }

  // The module's connect and disconnect, once each, with their results.
  int32_t ConnectOnce();
  int32_t DisconnectOnce();

  // A proxy of the gateway of this process's own, on the ORB the module
  // initialised: the client that calls invokeMethod directly. Connects
  // first. Valid until the next Disconnect, which destroys that ORB.
  LmCorbaServiceGateway_ptr proxy();

  // The bytes of the invokeMethod request that call() makes the module
  // send, as the gateway logged them.
  template <typename Call>
  std::string RequestOf(Call call) {
    gateway_.ClearCalls();
    call();
    std::vector<test::GatewayCall> calls = gateway_.Invocations();
    gateway_.ClearCalls();
    return calls.empty() ? std::string() : calls.back().bytes;
  }

  test::TestGateway& gateway() { return gateway_; }
  // The messages shown since the last call; the module shows none when all
  // is well.
  std::vector<std::string> TakeMessages();

 private:
  test::TempDir folder_;
  test::ScopedEnv config_dirs_;
  test::ScopedEnv config_home_;
  test::MessageRecorder messages_;
  test::TestGateway gateway_;
  std::unique_ptr<ConnectionRequest> request_;
  std::unique_ptr<ConnectionResult> result_;
  bool connected_ = false;
  LmCorbaServiceGateway_var proxy_;
};

// Resident pages of this process (the second field of /proc/self/statm).
long ResidentPages();

}  // namespace lm::bench

#endif  // LM_BENCH_BENCH_SESSION_H_
