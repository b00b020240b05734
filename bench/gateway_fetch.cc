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
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/row_text.h"
#include "tests/gateway/gateway_harness.h"
#include "tests/support/child_process.h"

namespace {

using lm::gateway::test::ChildProcess;
using lm::gateway::test::GatewayClient;
using lm::gateway::test::Site;
using lm::gateway::test::SiteOptions;
using lm::gateway::test::Value;

struct Gateway {
  std::string label;
  std::string binary;
  std::string database_lines;
  std::unique_ptr<Site> site;
  std::unique_ptr<ChildProcess> process;
  std::unique_ptr<GatewayClient> client;
  std::vector<double> wall_ms, gateway_ms, client_ms;
};

Gateway MakeGateway(std::string label, std::string binary,
                    std::string database_lines) {
  Gateway gateway;
  gateway.label = std::move(label);
  gateway.binary = std::move(binary);
  gateway.database_lines = std::move(database_lines);
  return gateway;
}

// CPU time of every thread of pid, in milliseconds.
double ProcessCpuMs(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  double ns = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(folder + "/" + entry->d_name + "/schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  closedir(dir);
  return ns / 1e6;
}

double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Start(Gateway* gateway, int rows) {
  gateway->site = std::make_unique<Site>(
      SiteOptions{"backend = sqlite\npath = dozod.db\ncreate = yes\n" +
                      gateway->database_lines,
                  0});
  gateway->process = std::make_unique<ChildProcess>(std::vector<std::string>{
      gateway->binary, "--announce", gateway->site->config()});
  std::string line;
  const std::string prefix = "dozod-gateway: listening on ";
  if (!gateway->process->ReadLine(&line, 60000) || line.rfind(prefix, 0) != 0) {
    gateway->process->Wait(5000);
    throw std::runtime_error(gateway->label +
                             " did not start: " + gateway->process->err());
  }
  gateway->client = std::make_unique<GatewayClient>(line.substr(prefix.size()));
  const std::string connected = gateway->client->Connect();
  if (Value(connected, "native_error_code") != "0")
    throw std::runtime_error(gateway->label + ": " + connected);
  for (const std::string& sql : {
           std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, "
                       "amount REAL, note TEXT, flag INTEGER)"),
           "INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT "
           "x + 1 FROM n WHERE x < " +
               std::to_string(rows) +
               ") SELECT x, 'name ' || x, x * 1.25, 'a note of row ' || x || "
               "' with some text', x % 2 FROM n",
       }) {
    const std::string reply = gateway->client->Execute(sql, 9);
    if (Value(reply, "VEP_error_code") != "0")
      throw std::runtime_error(gateway->label + ": " + reply);
  }
}

// One fetch of every row; false when the rows are not all there.
bool FetchAll(Gateway* gateway, int rows) {
  GatewayClient& client = *gateway->client;
  const double cpu_before = ProcessCpuMs(gateway->process->pid());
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
      std::fprintf(stderr, "%s: trip %d: %s\n", gateway->label.c_str(), trip,
                   error.c_str());
      return false;
    }
    if (batch.rows() == 0) break;
    seen += static_cast<long>(batch.rows());
  }
  const auto end = std::chrono::steady_clock::now();
  gateway->wall_ms.push_back(
      std::chrono::duration<double, std::milli>(end - start).count());
  gateway->gateway_ms.push_back(ProcessCpuMs(gateway->process->pid()) -
                                cpu_before);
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
    const size_t equals = arg.find('=');
    if (equals == std::string::npos || arg[0] == '-') {
      std::fprintf(stderr,
                   "usage: gateway_fetch [--rows N] [--repetitions R] "
                   "[LABEL=BINARY[,KEY=VALUE...]...]\n");
      return 2;
    }
    Gateway gateway;
    gateway.label = arg.substr(0, equals);
    std::string rest = arg.substr(equals + 1);
    size_t comma = rest.find(',');
    gateway.binary = rest.substr(0, comma);
    while (comma != std::string::npos) {
      const size_t next = rest.find(',', comma + 1);
      std::string line = rest.substr(comma + 1, next - comma - 1);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) line.replace(eq, 1, " = ");
      gateway.database_lines += line + "\n";
      comma = next;
    }
    gateways.push_back(std::move(gateway));
  }
  if (gateways.empty()) {
    const std::string binary = lm::gateway::test::GatewayBinary();
    gateways.push_back(
        MakeGateway("no read-ahead", binary, "read_ahead = no\n"));
    gateways.push_back(MakeGateway("read-ahead", binary, "read_ahead = yes\n"));
  }
  try {
    for (Gateway& gateway : gateways) Start(&gateway, rows);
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
                       gateway.label.c_str());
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
                gateway.label.c_str(), wall, cpu, Median(gateway.client_ms),
                wall / wall0, cpu / cpu0);
  }
  for (Gateway& gateway : gateways) {
    gateway.client.reset();
    kill(gateway.process->pid(), SIGTERM);
    gateway.process->Wait(20000);
  }
  return 0;
}
