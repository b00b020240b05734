#include "bench/gateway_bench_support.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace lm::bench {

using lm::gateway::test::ChildProcess;
using lm::gateway::test::GatewayClient;
using lm::gateway::test::Site;
using lm::gateway::test::SiteOptions;
using lm::gateway::test::Value;

bool ParseGatewaySpec(const std::string& arg, GatewaySpec* spec) {
  const size_t equals = arg.find('=');
  if (equals == std::string::npos || arg.empty() || arg[0] == '-') return false;
  spec->label = arg.substr(0, equals);
  const std::string rest = arg.substr(equals + 1);
  size_t comma = rest.find(',');
  spec->binary = rest.substr(0, comma);
  spec->database_lines.clear();
  while (comma != std::string::npos) {
    const size_t next = rest.find(',', comma + 1);
    std::string line = rest.substr(comma + 1, next - comma - 1);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) line.replace(eq, 1, " = ");
    spec->database_lines += line + "\n";
    comma = next;
  }
  return true;
}

void RunningGateway::Start(const GatewaySpec& spec,
                           const std::string& section) {
  section_ = section;
  site_ = std::make_unique<Site>(SiteOptions{section + spec.database_lines, 0});
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{spec.binary, "--announce", site_->config()});
  std::string line;
  const std::string prefix = "dozod-gateway: listening on ";
  if (!process_->ReadLine(&line, 60000) || line.rfind(prefix, 0) != 0) {
    process_->Wait(5000);
    throw std::runtime_error(spec.label + " did not start: " + process_->err());
  }
  reference_ = line.substr(prefix.size());
  client_ = std::make_unique<GatewayClient>(reference_);
  const std::string connected = client_->Connect();
  if (Value(connected, "native_error_code") != "0")
    throw std::runtime_error(spec.label + ": " + connected);
}

RunningGateway::RunningGateway(const GatewaySpec& spec,
                               const RunningGateway& first) {
  Start(spec, first.section_);
}

RunningGateway::RunningGateway(const GatewaySpec& spec, int rows,
                               const std::string& database) {
  // A site folder is made before the SQLite file's path is known: the
  // file goes into a folder of its own, named absolutely, so that other
  // gateways can share it.
  if (database.empty()) {
    sqlite_dir_ = std::make_unique<lm::test::TempDir>();
    Start(spec, "backend = sqlite\npath = " + sqlite_dir_->File("dozod.db") +
                    "\ncreate = yes\n");
  } else {
    Start(spec, database);
    client_->Execute("DROP TABLE IF EXISTS t", 9);
  }
  for (const std::string& sql : {
           std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, "
                       "amount REAL, note TEXT, flag INTEGER)"),
           "INSERT INTO t WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT "
           "x + 1 FROM n WHERE x < " +
               std::to_string(rows) +
               ") SELECT x, 'name ' || x, x * 1.25, 'a note of row ' || x || "
               "' with some text', x % 2 FROM n",
       }) {
    const std::string reply = client_->Execute(sql, 9);
    if (Value(reply, "VEP_error_code") != "0")
      throw std::runtime_error(spec.label + ": " + reply);
  }
}

RunningGateway::~RunningGateway() {
  client_.reset();
  kill(process_->pid(), SIGTERM);
  process_->Wait(20000);
}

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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace lm::bench
