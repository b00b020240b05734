// The reference gateway with many clients at once: 1, 4, 8, 12 and 16
// clients, each a process of its own with its own IIOP connection, session
// and ODBC service, fetch every row of a table of five columns from SQLite
// together (SQLExecute, then SQLFetch trip by trip until the empty trip).
// For each count it prints the aggregate rows per second against one
// client's, with the spread over the runs, and the processors kept busy
// meanwhile (time on a processor over the wall time): by the gateway and
// by the clients (their threads' schedstat, or /proc/PID/stat when a thread
// ended in the window), by the PostgreSQL server's processes of the
// database, and by the whole machine (/proc/stat, the other users' work
// included), with the one-minute load average after each fetch: a ratio
// measured while the machine had no processor to spare says little of the
// gateway.
//
//   gateway_clients [--rows N] [--runs R] [--counts 1,4,8,12,16]
//                   [--front-ends K] [--postgresql CONNINFO] [GATEWAY...]
//
// --front-ends K starts K gateways of each GATEWAY on the same database and
// measures every count twice, side by side: all clients through the first
// gateway, and the clients spread over the K (client i through gateway
// i mod K), as a site with several gateways in front of one database
// serves them. --postgresql puts the table into that PostgreSQL database
// (the gateways' connection string) in place of a SQLite file.
//
// GATEWAY is LABEL=BINARY[,KEY=VALUE...] as for gateway_fetch; without one,
// the gateway of this build. Each run measures every count of every gateway
// once, the gateways and the counts in an order that alternates from run to
// run, so that a drift of the machine's load falls on all alike. The ratio
// of a run is its throughput against the one client of the same run and
// gateway; the figure is the median over the runs, with their least and
// greatest. The clients read trip by trip as the driver does, but leave the
// row text undecoded, so that the gateway's side is what is measured.
//
// A client is this program again, with --client REFERENCE: it connects,
// says "ready", then answers each line "fetch" with "done ROWS".
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/gateway_bench_support.h"
#include "tests/gateway/gateway_harness.h"
#include "tests/support/child_process.h"

namespace {

using lm::bench::GatewaySpec;
using lm::bench::Median;
using lm::bench::RunningGateway;
using lm::gateway::test::ChildProcess;
using lm::gateway::test::GatewayClient;
using lm::test::ProcessOptions;

// The value of an argument of a reply as the reply writer spells it, without
// parsing the reply (a client that parsed every trip would measure itself).
std::string QuickValue(const std::string& reply, const std::string& name) {
  const std::string key = "<Arg name=\"" + name + "\" val=\"";
  const size_t at = reply.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return reply.substr(start, reply.find('"', start) - start);
}

int RunClient(const std::string& reference) {
  GatewayClient client(reference);
  const std::string connected = client.Connect();
  if (QuickValue(connected, "native_error_code") != "0") {
    std::printf("error %s\n", connected.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "fetch") continue;
    const std::string executed = client.Execute("SELECT * FROM t", 1);
    long rows = 0;
    if (QuickValue(executed, "class_name") == "ResultSet") {
      for (int trip = 1; trip < 10'000'000; ++trip) {
        const long n = std::atol(
            QuickValue(client.Fetch(1, trip), "no_of_result_sets").c_str());
        if (n <= 0) break;
        rows += n;
      }
    }
    std::printf("done %ld\n", rows);
    std::fflush(stdout);
  }
  return 0;
}

std::string Self() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) throw std::runtime_error("cannot find this program");
  return std::string(path, static_cast<size_t>(n));
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Sample {
  double rows_per_s = 0;
  double gateway_busy = 0;  // processors
  double clients_busy = 0;
  double database_busy = 0;  // the PostgreSQL server's backends
  double machine_busy = 0;   // every process of the machine
  double load = 0;           // the one-minute load average at the end
};

// A process's processor time over a window: the sum of its threads'
// schedstat (nanoseconds) when every thread of the start is still there at
// the end, else utime and stime of /proc/PID/stat, which keep the time of
// the threads that ended (a read-ahead thread idle for 2 s ends) but count
// in clock ticks.
class ProcessClock {
 public:
  explicit ProcessClock(pid_t pid) : pid_(pid) {
    Read(&tasks_, &ms_, &stat_ms_);
  }
  double ElapsedMs() const {
    std::vector<std::string> tasks;
    double ms = 0, stat_ms = 0;
    Read(&tasks, &ms, &stat_ms);
    for (const std::string& task : tasks_) {
      if (std::find(tasks.begin(), tasks.end(), task) == tasks.end())
        return stat_ms - stat_ms_;
    }
    return ms - ms_;
  }

 private:
  void Read(std::vector<std::string>* tasks, double* ms,
            double* stat_ms) const {
    const std::string folder = "/proc/" + std::to_string(pid_) + "/task";
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(folder + "/" + entry->d_name + "/schedstat");
        double on_cpu = 0;
        if (in >> on_cpu) {
          *ms += on_cpu / 1e6;
          tasks->push_back(entry->d_name);
        }
      }
      closedir(dir);
    }
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    *stat_ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  pid_t pid_;
  std::vector<std::string> tasks_;
  double ms_ = 0, stat_ms_ = 0;
};

// The processor time of the whole machine that was not idle (/proc/stat's
// first line: all but idle and iowait), in milliseconds.
double MachineBusyMs() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  double busy = 0;
  for (int i = 0; i < 10; ++i) {
    double ticks = 0;
    if (!(in >> ticks)) break;
    if (i != 3 && i != 4 && i < 8) busy += ticks;  // guest is in user already
  }
  return busy * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double LoadNow() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

struct Side {
  GatewaySpec spec;
  std::string label;  // spec's, and how many gateways serve the clients
  std::vector<RunningGateway*> gateways;  // of the clients, by client % size
  std::vector<std::unique_ptr<ChildProcess>> clients;
  // PostgreSQL: the server's processes that serve this side's database.
  std::vector<pid_t> backends;
  // By count, one sample a run.
  std::vector<std::vector<Sample>> samples;
};

// All of the first count clients fetch every row at once.
Sample FetchTogether(Side* side, int count, int rows) {
  std::vector<ProcessClock> gateways, clients, backends;
  for (RunningGateway* gateway : side->gateways)
    gateways.emplace_back(gateway->process().pid());
  for (int i = 0; i < count; ++i) clients.emplace_back(side->clients[i]->pid());
  for (pid_t pid : side->backends) backends.emplace_back(pid);
  const auto elapsed = [](const std::vector<ProcessClock>& clocks) {
    double ms = 0;
    for (const ProcessClock& clock : clocks) ms += clock.ElapsedMs();
    return ms;
  };
  const double machine_before = MachineBusyMs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!side->clients[i]->WriteInput("fetch\n"))
      throw std::runtime_error("a client ended");
  }
  for (int i = 0; i < count; ++i) {
    std::string line;
    if (!side->clients[i]->ReadLine(&line, 600000) ||
        line != "done " + std::to_string(rows)) {
      throw std::runtime_error(side->label + ": client " +
                               std::to_string(i + 1) + " answered '" + line +
                               "'");
    }
  }
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  Sample sample;
  sample.rows_per_s = static_cast<double>(count) * rows / wall_s;
  sample.gateway_busy = elapsed(gateways) / 1e3 / wall_s;
  sample.clients_busy = elapsed(clients) / 1e3 / wall_s;
  sample.database_busy = elapsed(backends) / 1e3 / wall_s;
  sample.machine_busy = (MachineBusyMs() - machine_before) / 1e3 / wall_s;
  sample.load = LoadNow();
  return sample;
}

// The PostgreSQL server's processes that serve the database of client's
// gateway, but client's own.
std::vector<pid_t> DatabaseBackends(GatewayClient& client) {
  constexpr int kHandle = 8;
  const std::string executed = client.Execute(
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()",
      kHandle);
  if (QuickValue(executed, "class_name") != "ResultSet")
    throw std::runtime_error("cannot list the server's processes: " + executed);
  std::vector<pid_t> pids;
  for (int trip = 1;; ++trip) {
    const std::vector<lm::gateway::test::DecodedRow> rows =
        lm::gateway::test::DecodeRows(lm::gateway::test::Value(
            client.Fetch(kHandle, trip), "information"));
    if (rows.empty()) break;
    for (const auto& row : rows) {
      if (!row.empty() && row[0]) pids.push_back(std::atoi(row[0]->c_str()));
    }
  }
  return pids;
}

std::vector<int> ParseCounts(const std::string& text) {
  std::vector<int> counts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const int n = std::atoi(text.substr(start, comma - start).c_str());
    if (n > 0) counts.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--client")
    return RunClient(argv[2]);
  int rows = 100000;
  int runs = 5;
  std::vector<int> counts = {1, 4, 8, 12, 16};
  int front_ends = 1;
  std::string database;  // empty: a SQLite file
  std::vector<GatewaySpec> specs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rows" || arg == "--runs" || arg == "--counts" ||
         arg == "--front-ends" || arg == "--postgresql") &&
        i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--rows") rows = std::atoi(value.c_str());
      if (arg == "--runs") runs = std::atoi(value.c_str());
      if (arg == "--counts") counts = ParseCounts(value);
      if (arg == "--front-ends")
        front_ends = std::max(1, std::atoi(value.c_str()));
      if (arg == "--postgresql")
        database = "backend = postgresql\nconnection = " + value + "\n";
      continue;
    }
    GatewaySpec spec;
    if (!lm::bench::ParseGatewaySpec(arg, &spec)) {
      std::fprintf(stderr,
                   "usage: gateway_clients [--rows N] [--runs R] "
                   "[--counts 1,4,...] [--front-ends K] [--postgresql "
                   "CONNINFO] [LABEL=BINARY[,KEY=VALUE...]...]\n");
      return 2;
    }
    specs.push_back(std::move(spec));
  }
  if (specs.empty())
    specs.push_back({"this build", lm::gateway::test::GatewayBinary(), ""});
  if (counts.empty() || counts[0] != 1) counts.insert(counts.begin(), 1);
  const int most = *std::max_element(counts.begin(), counts.end());
  const std::string self = Self();
  const std::string load_before = LoadAverage();
  // Each spec's gateways, the first of them with the table; the others
  // after it, on its database.
  std::vector<std::vector<std::unique_ptr<RunningGateway>>> running;
  std::vector<Side> sides;
  try {
    for (const GatewaySpec& spec : specs) {
      running.emplace_back();
      running.back().push_back(
          std::make_unique<RunningGateway>(spec, rows, database));
      for (int k = 1; k < front_ends; ++k) {
        running.back().push_back(
            std::make_unique<RunningGateway>(spec, *running.back()[0]));
      }
      const std::vector<int> arrangements =
          front_ends == 1 ? std::vector<int>{1}
                          : std::vector<int>{1, front_ends};
      for (int used : arrangements) {
        Side side;
        side.spec = spec;
        side.label = front_ends == 1
                         ? spec.label
                         : spec.label + ", " + std::to_string(used) +
                               " gateway" + (used == 1 ? "" : "s");
        for (int k = 0; k < used; ++k)
          side.gateways.push_back(running.back()[k].get());
        sides.push_back(std::move(side));
      }
    }
    for (Side& side : sides) {
      ProcessOptions options;
      options.keep_input_open = true;
      for (int i = 0; i < most; ++i) {
        RunningGateway* gateway = side.gateways[i % side.gateways.size()];
        side.clients.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{self, "--client", gateway->reference()},
            options));
        std::string line;
        if (!side.clients.back()->ReadLine(&line, 60000) || line != "ready")
          throw std::runtime_error(side.label +
                                   ": a client did not connect: " + line);
      }
      if (!database.empty())
        side.backends = DatabaseBackends(side.gateways[0]->client());
      side.samples.resize(counts.size());
      FetchTogether(&side, most, rows);  // not counted: caches warm
    }
    for (int run = 0; run < runs; ++run) {
      for (size_t s = 0; s < sides.size(); ++s) {
        Side& side = sides[run % 2 ? sides.size() - 1 - s : s];
        for (size_t c = 0; c < counts.size(); ++c) {
          const size_t at = run % 2 ? counts.size() - 1 - c : c;
          side.samples[at].push_back(FetchTogether(&side, counts[at], rows));
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gateway_clients: %s\n", e.what());
    return 1;
  }
  std::printf(
      "%d rows of 5 columns a client, %d runs; medians (least-greatest over "
      "the runs); machine load %s before, %s after; %ld processors\n"
      "processors kept busy over each count's fetch: by the gateway, its "
      "clients, the database server (PostgreSQL) and the whole machine (all "
      "processes, the other users' included); us/row: the gateway's "
      "processor time a row; load: the one-minute load average after each\n",
      rows, runs, load_before.c_str(), LoadAverage().c_str(),
      sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-24s %7s %10s %18s %18s %7s %8s %8s %18s %16s\n", "gateway",
              "clients", "rows/s", "x one client", "gateway CPUs", "us/row",
              "clients", "database", "machine", "load");
  const auto figure = [](const std::vector<double>& values, const char* form) {
    char text[64];
    std::snprintf(text, sizeof text, form, Median(values),
                  *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return std::string(text);
  };
  for (Side& side : sides) {
    for (size_t c = 0; c < counts.size(); ++c) {
      std::vector<double> throughput, ratio, gateway_busy, clients_busy,
          database_busy, machine_busy, load, us_per_row;
      for (size_t r = 0; r < side.samples[c].size(); ++r) {
        const Sample& sample = side.samples[c][r];
        throughput.push_back(sample.rows_per_s);
        ratio.push_back(sample.rows_per_s / side.samples[0][r].rows_per_s);
        gateway_busy.push_back(sample.gateway_busy);
        clients_busy.push_back(sample.clients_busy);
        database_busy.push_back(sample.database_busy);
        machine_busy.push_back(sample.machine_busy);
        load.push_back(sample.load);
        us_per_row.push_back(sample.gateway_busy / sample.rows_per_s * 1e6);
      }
      std::printf("%-24s %7d %10.0f %18s %18s %7.3f %8.2f %8.2f %18s %16s\n",
                  side.label.c_str(), counts[c], Median(throughput),
                  figure(ratio, "%.2f (%.2f-%.2f)").c_str(),
                  figure(gateway_busy, "%.2f (%.2f-%.2f)").c_str(),
                  Median(us_per_row), Median(clients_busy),
                  Median(database_busy),
                  figure(machine_busy, "%.1f (%.1f-%.1f)").c_str(),
                  figure(load, "%.1f (%.1f-%.1f)").c_str());
    }
  }
  for (Side& side : sides) {
    for (auto& client : side.clients) client->CloseInput();
    for (auto& client : side.clients) client->Wait(20000);
  }
  for (auto& gateways : running) {
    while (!gateways.empty()) gateways.pop_back();  // the first one last
  }
  return 0;
}
