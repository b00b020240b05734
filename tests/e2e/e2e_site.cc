// The end-to-end site and its clients.
#include "tests/e2e/e2e_site.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "tests/e2e/client_protocol.h"
#include "tests/support/wait_for.h"

namespace lm::e2e {
namespace {

// Connect may wait for the gateway to come up (a narrow a second, sixty at
// most); the other calls answer at once.
constexpr int kConnectTimeoutMs = 90000;
constexpr int kReplyTimeoutMs = 30000;
// Goes into both odbc.cfg, as the server's marker, and the saved corbaloc reference in
// LoginDialog.conf, so the two name the same object.
constexpr char kObjectKey[] = "DoZodGateway";

// Reads a decimal field of an answer. Text that does not start with a number gives 0 rather than
// an error, so a garbled field looks like a real 0.
int32_t Number(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Resolves symbolic links, because the links under /proc that this is compared with hold resolved
// paths. A path that cannot be resolved comes back unchanged.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// Takes the port in host byte order and stores it in network order. Port 0 leaves the choice to
// the kernel when the address is bound.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A port on the loopback interface that nothing holds now. The module
// starts the gateway on it later, so it cannot be the gateway's own pick.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // Binding to port 0 makes the kernel pick a free port, and getsockname then writes that pick
  // back into address.
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Closed before returning, also when a step failed, so that the gateway can bind the port later.
  if (fd >= 0) close(fd);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

// Tries a real connection and drops it at once. A refused connection and a socket that cannot be
// created both read as not listening.
bool Listening(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool listening =
      fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address),
                         sizeof address) == 0;
  if (fd >= 0) close(fd);
  return listening;
}

test::ProcessOptions ClientOptions(
    const std::vector<std::string>& environment) {
  test::ProcessOptions options;
  // Call writes commands for as long as the client lives; the destructor closes the input.
  options.keep_input_open = true;
  options.environment = environment;
  // No controlling terminal: no message of the module can wait for a
  // person.
  options.new_session = true;
  return options;
}

}  // namespace

// --- Client -----------------------------------------------------------------

Client::Client(const std::vector<std::string>& environment)
    : process_({LM_E2E_CLIENT, LM_E2E_MODULE}, ClientOptions(environment)) {}

Client::~Client() {
  process_.CloseInput();
  // Its pipes end with it (the gateway it started holds none of them), so
  // the rest of its output is read.
  if (!process_.Wait(20000)) {
    ADD_FAILURE() << "e2e_client did not end at the end of its input\n"
                  << process_.err();
    return;  // ~ChildProcess kills it
  }
  EXPECT_EQ(process_.exit_code(), 0)
      << "e2e_client ended badly; its standard error:\n"
      << process_.err();
}

// Sends one command and reads one line back. Answers carry nothing that names their command, so
// they are matched by order alone. An empty vector is the one sign of failure, and the failure is
// already recorded when the caller sees it.
std::vector<std::string> Client::Call(const std::vector<std::string>& command,
                                      size_t answer_fields, int timeout_ms) {
  if (!process_.WriteInput(ProtocolLine(command))) {
    ADD_FAILURE() << "e2e_client takes no more commands (" << command[0]
                  << "); its standard error:\n"
                  << process_.err();
    return {};
  }
  std::string line;
  if (!process_.ReadLine(&line, timeout_ms)) {
    ADD_FAILURE() << "no answer to " << command[0]
                  << " from e2e_client; its standard error:\n"
                  << process_.err();
    return {};
  }
  std::vector<std::string> fields = ProtocolFields(line);
  // The callers index fields without further checks, so the count must be exact. A refusal is
  // caught here too: it has two fields, "?" and the reason, while the calls expect 9, 7, 5 or 1.
  if (fields.size() != answer_fields) {
    ADD_FAILURE() << "unexpected answer to " << command[0] << ": " << line;
    return {};
  }
  return fields;
}

ConnectReply Client::Connect(const std::string& user,
                             const std::string& password) {
  ConnectReply reply;
  // Group and role are sent as empty fields, because the client's connect takes exactly four
  // fields after the name. The nine answer fields are read below in the order in which the client
  // writes them.
  const std::vector<std::string> f =
      Call({"connect", user, password, "", ""}, 9, kConnectTimeoutMs);
  // The reply keeps its defaults, with result -99.
  if (f.empty()) return reply;
  reply.result = Number(f[0]);
  reply.env_handle = Number(f[1]);
  reply.connection_handle = Number(f[2]);
  reply.port_number = Number(f[3]);
  reply.server_id = f[4];
  reply.no_of_result_sets = Number(f[5]);
  reply.native_error_code = Number(f[6]);
  reply.error = f[7];
  reply.information = f[8];
  return reply;
}

// Prepare and execute differ only in the command name; the client answers both with the same seven
// fields.
StatementReply Client::Statement(const char* name, int32_t handle,
                                 const std::string& sql) {
  StatementReply reply;
  const std::vector<std::string> f =
      Call({name, std::to_string(handle), sql}, 7, kReplyTimeoutMs);
  if (f.empty()) return reply;
  reply.result = Number(f[0]);
  reply.class_name = f[1];
  reply.no_of_columns = Number(f[2]);
  reply.display_column = f[3];
  reply.VEP_error_code = Number(f[4]);
  reply.error_text = f[5];
  reply.no_of_tags = Number(f[6]);
  return reply;
}

StatementReply Client::Prepare(int32_t handle, const std::string& sql) {
  return Statement("prepare", handle, sql);
}

StatementReply Client::Execute(int32_t handle, const std::string& sql) {
  return Statement("execute", handle, sql);
}

// Fetch, tables and columns share this, since the client answers all three with the same five
// fields.
FetchReply Client::ReadFetch(const std::vector<std::string>& command) {
  FetchReply reply;
  const std::vector<std::string> f = Call(command, 5, kReplyTimeoutMs);
  if (f.empty()) return reply;
  reply.result = Number(f[0]);
  reply.no_of_result_sets = Number(f[1]);
  reply.native_error_code = Number(f[2]);
  reply.error = f[3];
  reply.information = f[4];
  return reply;
}

FetchReply Client::Fetch(int32_t handle, int32_t trip) {
  return ReadFetch({"fetch", std::to_string(handle), std::to_string(trip)});
}

FetchReply Client::Tables(const std::string& table_pattern,
                          const std::string& column_pattern) {
  return ReadFetch({"tables", table_pattern, column_pattern});
}

FetchReply Client::Columns(const std::string& table_pattern,
                           const std::string& column_pattern) {
  return ReadFetch({"columns", table_pattern, column_pattern});
}

int32_t Client::Disconnect(int32_t handle, int32_t port) {
  const std::vector<std::string> f =
      Call({"disconnect", std::to_string(handle), std::to_string(port)}, 1,
           kReplyTimeoutMs);
  // The same value that the reply structs hold when no answer came.
  return f.empty() ? -99 : Number(f[0]);
}

// Both checks are needed: an SQL error arrives with result 0 and shows only in VEP_error_code and
// error_text. A failed check does not stop the test.
void Client::MustRun(const std::string& sql, int32_t handle) {
  const StatementReply reply = Execute(handle, sql);
  EXPECT_EQ(reply.result, 0) << sql;
  EXPECT_EQ(reply.VEP_error_code, 0) << sql << "\n" << reply.error_text;
}

std::vector<rowtext::Row> Client::Query(const std::string& sql, int32_t handle,
                                        int* trips) {
  std::vector<rowtext::Row> rows;
  const StatementReply executed = Execute(handle, sql);
  EXPECT_EQ(executed.result, 0) << sql;
  EXPECT_EQ(executed.class_name, "ResultSet") << sql << "\n"
                                              << executed.error_text;
  // Without a result set there is nothing to fetch; *trips is left as it was.
  if (executed.class_name != "ResultSet") return rows;
  // Trips count from 1. The limit turns a result that never ends into a test failure instead of a
  // hang.
  for (int trip = 1; trip <= 10000; ++trip) {
    SCOPED_TRACE("trip " + std::to_string(trip) + " of " + sql);
    const FetchReply reply = Fetch(handle, trip);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.native_error_code, 0) << reply.error;
    EXPECT_LE(reply.information.size(), 25000u);
    // An empty trip is the normal end. A failed one ends the loop as well, and the rows gathered
    // so far are returned.
    if (reply.result != 0 || reply.native_error_code != 0 ||
        reply.information.empty()) {
      EXPECT_EQ(reply.no_of_result_sets, 0);
      // The trip that ended the loop carried no rows to count: if trip 42 comes back empty, *trips
      // is 41.
      if (trips != nullptr) *trips = trip - 1;
      return rows;
    }
    // information is not empty here, so back() is valid. Each row ends in a newline, so another
    // last byte means that a row was split between trips.
    EXPECT_EQ(reply.information.back(), '\n') << "a row was cut";
    std::vector<rowtext::Row> batch = rowtext::ParseRows(reply.information);
    EXPECT_EQ(reply.no_of_result_sets, static_cast<int32_t>(batch.size()));
    for (auto& row : batch) rows.push_back(std::move(row));
  }
  ADD_FAILURE() << "the trips of " << sql << " never ended";
  return rows;
}

std::vector<std::string> Client::TakeMessages() {
  constexpr std::string_view kPrefix = "LoginDialog: ";
  process_.ReadAvailable();
  const std::string& err = process_.err();
  std::vector<std::string> messages;
  // Whole lines only; a line still being written is taken next time.
  size_t end;
  // messages_taken_ moves past every whole line, with the prefix or not, so no line is looked at
  // twice. With "LoginDialog: hi\n" at the start, the newline is at 15, "hi" is taken and the next
  // search starts at 16.
  while ((end = err.find('\n', messages_taken_)) != std::string::npos) {
    const std::string_view line(err.data() + messages_taken_,
                                end - messages_taken_);
    if (line.substr(0, kPrefix.size()) == kPrefix) {
      messages.emplace_back(line.substr(kPrefix.size()));
    }
    messages_taken_ = end + 1;
  }
  return messages;
}

// Leaves messages_taken_ alone, so reading everything here takes no message away from
// TakeMessages.
std::string Client::standard_error() {
  process_.ReadAvailable();
  return process_.err();
}

bool Client::LeaveAndSeeTheOutputEnd(int timeout_ms) {
  process_.CloseInput();
  if (!process_.Wait(kReplyTimeoutMs, timeout_ms)) {
    ADD_FAILURE() << "e2e_client did not end at the end of its input\n"
                  << process_.err();
    return false;
  }
  EXPECT_EQ(process_.exit_code(), 0) << process_.err();
  return process_.OutputEnded();
}

// --- ModuleSite -------------------------------------------------------------

ModuleSite::ModuleSite()
    : port_(FreePort()),
      gateway_site_(
          gateway::test::SiteOptions{backend_.database_section(), port_}) {
  // Members are initialized in the order of their declaration, and gateway_site_ is built from
  // backend_ and port_, so both must stay declared before it.
  const std::string port = std::to_string(port_);
  const std::string folder = gateway_site_.folder();
  // The module's server list, beside the gateway's own files.
  std::ofstream server_list(folder + "/odbc.cfg");
  // One server, named E2E as the Servername in the profile below, on the port that gateway_site_
  // was given.
  server_list << "iiopServerCount=1\n"
                 "IIOP_SERVER_1_HOST=127.0.0.1\n"
                 "IIOP_SERVER_1_NAME=E2E\n"
                 "IIOP_SERVER_1_MARKER="
              << kObjectKey << "\nIIOP_SERVER_1_PORT=" << port << "\n";
  server_list.close();
  // Checked after close, because buffered text may fail to reach the disk only when it is flushed.
  if (!server_list) throw std::runtime_error("cannot write odbc.cfg");
  // The machine-wide setting that names the site, and the profile that a
  // first Login in the dialog leaves behind.
  settings_.Write("xdg/Norbeck/DoZod-ODBC.conf",
                  "[UserInfo]\nDestinationPath=" + folder + "\n");
  settings_.Write("config/Norbeck/LoginDialog.conf",
                  "[Login]\n"
                  "Username=" +
                      std::string(kUser) +
                      "\n"
                      "Servername=E2E\n"
                      "LastIOR=corbaloc:iiop:127.0.0.1:" +
                      port + "/" + kObjectKey + "\n");
}

ModuleSite::~ModuleSite() {
  // Asks first, waits up to five seconds, then kills what is left. The processes are looked up
  // afresh each time, and the site folder still exists because members are destroyed after this
  // body.
  for (pid_t pid : GatewaysOfTheSite()) kill(pid, SIGTERM);
  test::WaitFor([this] { return GatewaysOfTheSite().empty(); },
                std::chrono::milliseconds(5000), std::chrono::milliseconds(50));
  for (pid_t pid : GatewaysOfTheSite()) kill(pid, SIGKILL);
}

std::unique_ptr<Client> ModuleSite::StartClient() const {
  // No display (messages become lines on standard error), and settings
  // from this site only.
  const std::string xdg = settings_.File("xdg");
  // Named variables, because the c_str() pointers passed below must stay valid during the call.
  const std::string config = settings_.File("config");
  return std::make_unique<Client>(
      test::ChildEnvironment({{"DISPLAY", nullptr},
                              {"WAYLAND_DISPLAY", nullptr},
                              {"XDG_CONFIG_DIRS", xdg.c_str()},
                              {"XDG_CONFIG_HOME", config.c_str()}}));
}

std::string ModuleSite::GatewayLog() const {
  const std::string path = gateway_site_.folder() + "/gateway.log";
  return std::filesystem::exists(path) ? test::ReadFile(path) : "";
}

bool ModuleSite::GatewayListens() const { return Listening(port_); }

// True as soon as one probe finds the port closed, false when the time runs out first.
bool ModuleSite::WaitUntilGatewayGone(int timeout_ms) const {
  return test::WaitFor([this] { return !Listening(port_); },
                       std::chrono::milliseconds(timeout_ms),
                       std::chrono::milliseconds(20));
}

// The gateway processes that run in this site folder (runserver.bat starts
// them there): only those are ended.
std::vector<pid_t> ModuleSite::GatewaysOfTheSite() const {
  std::vector<pid_t> found;
  const std::string site = RealPath(gateway_site_.folder());
  const std::string binary = RealPath(gateway::test::GatewayBinary());
  DIR* proc = opendir("/proc");
  // Without /proc no gateway is found, and the destructor then signals nothing.
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Only names that are a whole positive number are processes: "self" parses as 0, and a name
    // with anything after its digits leaves *end set.
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    char cwd[PATH_MAX], exe[PATH_MAX];
    // readlink adds no terminating NUL, so the views below are built from the returned lengths. It
    // gives -1 when the process has just ended or may not be inspected, and such an entry is
    // passed over.
    const ssize_t cwd_length =
        readlink((base + "/cwd").c_str(), cwd, sizeof cwd);
    const ssize_t exe_length =
        readlink((base + "/exe").c_str(), exe, sizeof exe);
    // Both must match: a gateway of another site shares the binary but not the folder, and a shell
    // working in this folder shares the folder but not the binary.
    if (cwd_length > 0 && exe_length > 0 &&
        std::string_view(cwd, static_cast<size_t>(cwd_length)) == site &&
        std::string_view(exe, static_cast<size_t>(exe_length)) == binary) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return found;
}

}  // namespace lm::e2e
