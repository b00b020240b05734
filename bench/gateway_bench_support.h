// What the benchmarks of the reference gateway alone share: a gateway
// program started on a site of its own with a table of rows to fetch, the
// processor time of a process, medians.
#ifndef LM_BENCH_GATEWAY_BENCH_SUPPORT_H_
#define LM_BENCH_GATEWAY_BENCH_SUPPORT_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/gateway/gateway_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace lm::bench {

// A gateway to measure: LABEL=BINARY[,KEY=VALUE...] on the command line, the
// pairs added to its [database] lines (for example read_ahead=no).
struct GatewaySpec {
  std::string label;
  std::string binary;
  std::string database_lines;
};
bool ParseGatewaySpec(const std::string& arg, GatewaySpec* spec);

// The gateway of spec running on a site and a SQLite file of its own, with
// the table t (id, name, amount, note, flag) of rows rows; or on the
// [database] lines database when they are given (a PostgreSQL database,
// where the table is made afresh).
class RunningGateway {
 public:
  RunningGateway(const GatewaySpec& spec, int rows,
                 const std::string& database = "");
  // Another gateway of spec, on a site of its own, on the database of
  // first, whose table it leaves as it is: one more front end of the same
  // data.
  RunningGateway(const GatewaySpec& spec, const RunningGateway& first);
  ~RunningGateway();
  RunningGateway(const RunningGateway&) = delete;
  RunningGateway& operator=(const RunningGateway&) = delete;

  const std::string& reference() const { return reference_; }
  lm::gateway::test::ChildProcess& process() { return *process_; }
  // The client that made the table, connected.
  lm::gateway::test::GatewayClient& client() { return *client_; }

 private:
  // Starts the gateway on a site with the [database] lines section.
  void Start(const GatewaySpec& spec, const std::string& section);

  std::string section_;  // the [database] lines, paths absolute
  std::unique_ptr<lm::test::TempDir> sqlite_dir_;  // the SQLite file's
  std::unique_ptr<lm::gateway::test::Site> site_;
  std::unique_ptr<lm::gateway::test::ChildProcess> process_;
  std::string reference_;
  std::unique_ptr<lm::gateway::test::GatewayClient> client_;
};

// Processor time of every thread of pid so far, in milliseconds.
double ProcessCpuMs(pid_t pid);
double Median(std::vector<double> values);

}  // namespace lm::bench

#endif  // LM_BENCH_GATEWAY_BENCH_SUPPORT_H_
