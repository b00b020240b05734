// The reference gateway alone: a client over IIOP (the harness of
// tests/gateway) fetches every row of a table of five columns, trip by trip,
// from one or more gateways on SQLite, in turns, several repetitions; prints
// for each the median wall time, the median CPU time of the gateway process
// (its threads' time on a processor, from /proc/PID/task/*/schedstat, read
// before and after each fetch) and the client's CPU time (getrusage of this
// thread), and the ratios to the first gateway.
//
//   gateway_fetch [--rows N] [--repetitions R] [GATEWAY...]
//
// GATEWAY is LABEL=BINARY[,KEY=VALUE...]: a dozod-gateway program, with
// [database] lines of its own (for example read_ahead=no). Without one, the
// gateway of this build runs without read-ahead and with it. Each gateway has
// its site and its database file with the same rows; the client decodes each
// trip's row text as the driver does.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/gateway_bench_support.h"
#include "common/row_text.h"
#include "tests/gateway/gateway_harness.h"

namespace {

using lm::bench::GatewaySpec;
using lm::bench::Median;
using lm::bench::ProcessCpuMs;
using lm::bench::RunningGateway;
using lm::gateway::test::GatewayClient;
using lm::gateway::test::Value;

struct Gateway {
  GatewaySpec spec;
  std::unique_ptr<RunningGateway> running;
  std::vector<double> wall_ms, gateway_ms, client_ms;
};

double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// One fetch of every row; false when the rows are not all there.
bool FetchAll(Gateway* gateway, int rows) {
  GatewayClient& client = gateway->running->client();
  const pid_t pid = gateway->running->process().pid();
  const double cpu_before = ProcessCpuMs(pid);
  const double client_before = ThreadCpuMs();
  const auto start = std::chrono::steady_clock::now();
  const std::string executed = client.Execute("SELECT * FROM t", 1);
  if (Value(executed, "class_name") != "ResultSet") return false;
  lm::rowtext::RowBatch batch;
  long seen = 0;
  for (int trip = 1;; ++trip) {
    const std::string reply = client.Fetch(1, trip);
    std::string error;
    if (!batch.Decode(Value(reply, "information"),
                      lm::rowtext::RowBatch::Shape::kExact, 5, &error)) {
      std::fprintf(stderr, "%s: trip %d: %s\n", gateway->spec.label.c_str(),
                   trip, error.c_str());
      return false;
    }
    if (batch.rows() == 0) break;
    seen += static_cast<long>(batch.rows());
  }
  const auto end = std::chrono::steady_clock::now();
  gateway->wall_ms.push_back(
      std::chrono::duration<double, std::milli>(end - start).count());
  gateway->gateway_ms.push_back(ProcessCpuMs(pid) - cpu_before);
  gateway->client_ms.push_back(ThreadCpuMs() - client_before);
  return seen == rows;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 100000;
  int repetitions = 9;
  std::vector<Gateway> gateways;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rows" || arg == "--repetitions") && i + 1 < argc) {
      (arg == "--rows" ? rows : repetitions) = std::atoi(argv[++i]);
      continue;
    }
    Gateway gateway;
    if (!lm::bench::ParseGatewaySpec(arg, &gateway.spec)) {
      std::fprintf(stderr,
                   "usage: gateway_fetch [--rows N] [--repetitions R] "
                   "[LABEL=BINARY[,KEY=VALUE...]...]\n");
      return 2;
    }
    gateways.push_back(std::move(gateway));
  }
  if (gateways.empty()) {
    const std::string binary = lm::gateway::test::GatewayBinary();
    gateways.push_back(
        {{"no read-ahead", binary, "read_ahead = no\n"}, {}, {}, {}, {}});
    gateways.push_back(
        {{"read-ahead", binary, "read_ahead = yes\n"}, {}, {}, {}, {}});
  }
  try {
    for (Gateway& gateway : gateways) {
      gateway.running = std::make_unique<RunningGateway>(gateway.spec, rows);
    }
    // One fetch each that is not counted: files and caches warm.
    for (Gateway& gateway : gateways) {
      FetchAll(&gateway, rows);
      gateway.wall_ms.clear();
      gateway.gateway_ms.clear();
      gateway.client_ms.clear();
    }
    for (int r = 0; r < repetitions; ++r) {
      for (Gateway& gateway : gateways) {
        if (!FetchAll(&gateway, rows)) {
          std::fprintf(stderr, "%s: the rows did not all come\n",
                       gateway.spec.label.c_str());
          return 1;
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gateway_fetch: %s\n", e.what());
    return 1;
  }
  std::printf("%d rows of 5 columns, %d repetitions, medians in ms\n", rows,
              repetitions);
  std::printf("%-22s %10s %12s %10s %8s %8s\n", "gateway", "wall",
              "gateway CPU", "client", "wall x", "CPU x");
  const double wall0 = Median(gateways[0].wall_ms);
  const double cpu0 = Median(gateways[0].gateway_ms);
  for (const Gateway& gateway : gateways) {
    const double wall = Median(gateway.wall_ms);
    const double cpu = Median(gateway.gateway_ms);
    std::printf("%-22s %10.1f %12.1f %10.1f %8.2f %8.2f\n",
                gateway.spec.label.c_str(), wall, cpu,
                Median(gateway.client_ms), wall / wall0, cpu / cpu0);
  }
  for (Gateway& gateway : gateways) gateway.running.reset();
  return 0;
}
