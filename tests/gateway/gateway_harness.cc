// The gateway test harness.
#include "tests/gateway/gateway_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/wait_for.h"

namespace lm::gateway::test {

// Drives a gateway process from tests and speaks to it both through omniORB and through a
// hand-built GIOP socket client. A Site writes the configuration and adds a user, GatewayServer
// starts the binary on that configuration and keeps the reference and port it announces, and the
// clients connect with these. Each request is a document filled from a template, and its reply is
// searched for named Arg values. Connect must run before statements, because it collects the
// object ids that later requests carry. Snapshots from /proc let a test compare the process's
// memory, descriptors and threads with an earlier state.
std::string GatewayBinary() { return LM_TEST_GATEWAY_BINARY; }
std::string PasswdBinary() { return LM_TEST_PASSWD_BINARY; }
std::string RunserverScript() { return LM_TEST_RUNSERVER_SCRIPT; }

// --- row text ---------------------------------------------------------------

std::vector<DecodedRow> DecodeRows(const std::string& text) {
  // Splits on raw newlines and tabs first and undoes the escapes afterwards, so an escaped tab or
  // newline inside a value never splits a field. The problems found on the way are recorded as
  // non-fatal test failures, and the rows decoded so far are still returned.
  std::vector<DecodedRow> rows;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a row is not ended by a newline: "
                    << text.substr(start, 80);
      // The unended tail is dropped, not decoded as a row.
      break;
    }
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    DecodedRow row;
    size_t field_start = 0;
    for (;;) {
      const size_t tab = line.find('\t', field_start);
      const std::string raw = line.substr(field_start, tab == std::string::npos
                                                           ? std::string::npos
                                                           : tab - field_start);
      // Null is tested on the raw field, before unescaping. A field of two backslashes and an N
      // therefore isn't null but decodes to the text backslash, N.
      if (raw == "\\N") {
        row.push_back(std::nullopt);
      } else {
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
          if (raw[i] != '\\') {
            value += raw[i];
            continue;
          }
          if (i + 1 >= raw.size()) {
            ADD_FAILURE() << "a field ends in a lone backslash: " << raw;
            // Leaves the character loop, not a switch; the row still gets the part decoded up to
            // here, which keeps later fields in their columns.
            break;
          }
          const char e = raw[++i];
          switch (e) {
            case '\\':
              value += '\\';
              break;
            case 't':
              value += '\t';
              break;
            case 'n':
              value += '\n';
              break;
            case 'r':
              value += '\r';
              break;
            case 'b':
              value += '\b';
              break;
            case 'f':
              value += '\f';
              break;
            case 'v':
              value += '\v';
              break;
            case 'x':
              // Both digits must lie inside the field. For \x41, i stands on the x, the digits 4
              // and 1 give the byte 0x41, and the step of 2 leaves i on the last digit for the
              // loop to move past. The casts matter because isxdigit is undefined for negative
              // char values.
              if (i + 2 < raw.size() &&
                  std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                  std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                value += static_cast<char>(
                    std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
              } else {
                ADD_FAILURE() << "a bad \\x escape in: " << raw;
              }
              break;
            default:
              // The backslash and the unknown letter are both left out of the value, and decoding
              // goes on with the next character.
              ADD_FAILURE() << "an unknown escape \\" << e << " in: " << raw;
          }
        }
        row.push_back(value);
      }
      // Checked after the field is stored, so an empty line gives one empty field and a trailing
      // tab gives an empty last field.
      if (tab == std::string::npos) break;
      field_start = tab + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// --- the server -------------------------------------------------------------

Site::Site(const SiteOptions& options) : Site(options, "") {}

// Throws if the password program fails, so a finished Site has had its user added.
Site::Site(const SiteOptions& options, std::string gateway_lines)
    : options_(options), gateway_lines_(std::move(gateway_lines)) {
  WriteConfig();
  // The file name must stay the same as the users_file value that WriteConfig puts in the
  // configuration.
  const RunResult added =
      RunProgram({PasswdBinary(), dir_.File("users"), kUser},
                 std::string(kPassword) + "\n");
  if (added.exit_code != 0) {
    throw std::runtime_error("dozod-gateway-passwd failed: " + added.err);
  }
  std::ifstream script(RunserverScript(), std::ios::binary);
  dir_.Write("runserver.bat",
             std::string(std::istreambuf_iterator<char>(script), {}));
}

// Rewrites the whole configuration file with the new port; a gateway already started is not told
// of it here.
void Site::SetPort(int port) {
  options_.port = port;
  WriteConfig();
}

// The extra gateway lines go in just before the [database] heading, so they belong to [gateway].
// When there are any, they must end in a newline, or the heading would be joined to the last of
// them.
void Site::WriteConfig() {
  dir_.Write("gateway.conf",
             "# a test site\n"
             "[gateway]\n"
             "host = 127.0.0.1\n"
             "port = " +
                 std::to_string(options_.port) +
                 "\n"
                 "object_key = DoZodGateway\n"
                 "users_file = users\n"
                 "gateway_binary = " +
                 GatewayBinary() + "\n" + gateway_lines_ + "[database]\n" +
                 options_.database_section);
}

namespace {

// This process's environment, with ASAN_OPTIONS asking for no quarantine in
// a build with AddressSanitizer; empty (this process's own) otherwise.
std::vector<std::string> MeasuredMemoryEnvironment() {
  std::vector<std::string> environment;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's quarantine holds freed blocks back for a time, which would make resident
  // memory look as if it had not been given back.
  std::string asan_options = "quarantine_size_mb=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      // Options already set are kept, with ours last so that it overrides an earlier value:
      // detect_leaks=0 becomes detect_leaks=0:quarantine_size_mb=0. The 13 is the length of
      // "ASAN_OPTIONS=".
      asan_options = entry.substr(13) + ":" + asan_options;
    } else {
      environment.push_back(entry);
    }
  }
  environment.push_back("ASAN_OPTIONS=" + asan_options);
#endif
  return environment;
}

}  // namespace

// Returns only once the gateway has announced that it listens, so a client may connect straight
// after construction.
GatewayServer::GatewayServer(const Site& site, bool measured_memory) {
  ChildOptions options;
  if (measured_memory) options.environment = MeasuredMemoryEnvironment();
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{GatewayBinary(), "--announce", site.config()},
      options);
  std::string line;
  if (!process_->ReadLine(&line, 60000)) {
    // Gives the process time to end before its error output goes into the exception.
    process_->Wait(5000);
    throw std::runtime_error("the gateway did not start: " + process_->err());
  }
  const std::string prefix = "dozod-gateway: listening on ";
  if (line.rfind(prefix, 0) != 0)
    throw std::runtime_error("unexpected line: " + line);
  reference_ = line.substr(prefix.size());
  // The port is what follows the last colon. With a reference ending in :4000/key, atoi starts at
  // the 4 and stops at the slash, giving 4000; a colon inside the key would break this.
  const size_t colon = reference_.rfind(':');
  port_ = std::atoi(reference_.c_str() + colon + 1);
}

GatewayServer::~GatewayServer() {
  // A process that has already ended must not be signalled, as its pid may by then belong to
  // another process.
  if (process_->Wait(0)) return;
  kill(process_->pid(), SIGTERM);
  process_->Wait(20000);
}

// All clients in the test process share one ORB, made on the first call. The static keeps
// ownership, so callers must not release the pointer they get.
CORBA::ORB_ptr TestOrb() {
  static CORBA::ORB_ptr orb = [] {
    int argc = 0;
    // Limits each client call to 120000 milliseconds, so a gateway that hangs fails a test instead
    // of blocking it. The null pair ends the option list.
    const char* options[][2] = {{"clientCallTimeOutPeriod", "120000"},
                                {nullptr, nullptr}};
    return CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  }();
  return orb;
}

GatewayClient::GatewayClient(const std::string& reference) {
  CORBA::Object_var object = TestOrb()->string_to_object(reference.c_str());
  gateway_ = LmCorbaServiceGateway::_narrow(object);
  // _narrow gives nil when the object doesn't support the gateway interface.
  if (CORBA::is_nil(gateway_))
    throw std::runtime_error("not a gateway: " + reference);
}

std::string GatewayClient::Invoke(const std::string& service,
                                  const std::string& method,
                                  const std::string& document) {
  // The constructor argument only reserves room; the length has to be set as well before elements
  // may be assigned.
  LmByteSeq_t request(static_cast<CORBA::ULong>(document.size()));
  request.length(static_cast<CORBA::ULong>(document.size()));
  for (size_t i = 0; i < document.size(); ++i) {
    request[static_cast<CORBA::ULong>(i)] =
        static_cast<CORBA::Octet>(document[i]);
  }
  LmByteSeq_t_var reply =
      gateway_->invokeMethod(service.c_str(), method.c_str(), request);
  // Copies by length, so zero bytes in the reply survive, and the copy outlives the sequence that
  // the _var frees on return.
  return std::string(reinterpret_cast<const char*>(reply->get_buffer()),
                     reply->length());
}

// The steps depend on each other: the server id is needed to create the session, and the session
// id to get the ODBC service. An EXPECT failure doesn't stop the sequence, so later calls then go
// out with an empty id. The result is the SQLConnect reply.
std::string GatewayClient::Connect(const std::string& user,
                                   const std::string& password) {
  server_objid =
      ArgValue(Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest()),
               "lmcorba_objid")
          .value_or("");
  EXPECT_FALSE(server_objid.empty());
  session_objid = ArgValue(Invoke("KOLTServer", "createSession",
                                  CreateSessionRequest(server_objid)),
                           "lmcorba_objid")
                      .value_or("");
  EXPECT_FALSE(session_objid.empty());
  const std::string login =
      Invoke("LmLoginService", "login",
             LoginRequest(user, password, "eng", "designer"));
  EXPECT_NE(login, "<LmResponse/>") << "login refused";
  odbc_objid = ArgValue(Invoke("KOLTSession", "getOdbcService",
                               GetOdbcServiceRequest(session_objid)),
                        "lmcorba_objid")
                   .value_or("");
  EXPECT_FALSE(odbc_objid.empty());
  return Invoke("KOLTOdbcService", "SQLConnect",
                SqlConnectRequest(odbc_objid, user, password, "eng"));
}

// The method name travels twice, in the call and inside the document. The ODBC object id comes
// from an earlier Connect.
std::string GatewayClient::Statement(const std::string& method,
                                     const std::string& sql, int handle) {
  return Invoke("KOLTOdbcService", method,
                StatementRequest(method, odbc_objid, sql, handle));
}

std::string GatewayClient::Fetch(int handle, int trip) {
  return Invoke("KOLTOdbcService", "SQLFetch",
                FetchRequest(odbc_objid, handle, trip));
}

std::string GatewayClient::Catalog(const std::string& method,
                                   const std::string& table_pattern,
                                   const std::string& column_pattern) {
  return Invoke(
      "KOLTOdbcService", method,
      CatalogRequest(method, odbc_objid, table_pattern, column_pattern));
}

std::string GatewayClient::Disconnect() {
  return Invoke("KOLTOdbcService", "SQLDisconnect",
                DisconnectRequest(odbc_objid, 0, 0));
}

// Undoes Connect from the inside out: the connection, then the session, then the server object.
// The replies are ignored, and the stored ids are not cleared.
void GatewayClient::Leave() {
  Disconnect();
  Invoke("KOLTSession", "logout", LogoutRequest(session_objid));
  Invoke("KOLTServer", "shutdown", ShutdownRequest(server_objid));
}

// --- the gateway's resources -------------------------------------------------

namespace {

// The names in a folder of /proc, "." and ".." left out; false when it
// cannot be read (the process has gone).
bool EntriesOf(const std::string& folder, std::vector<std::string>* names) {
  // Cleared first, so the list is empty when the folder can't be read.
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names->push_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

// -1 marks an unreadable folder, while 0 means an empty one. Counting this process's own fd folder
// would include the descriptor that opendir holds.
int CountEntries(const std::string& folder) {
  std::vector<std::string> names;
  return EntriesOf(folder, &names) ? static_cast<int>(names.size()) : -1;
}

}  // namespace

ProcessSnapshot Snapshot(pid_t pid) {
  const std::string root = "/proc/" + std::to_string(pid);
  ProcessSnapshot snapshot;
  std::ifstream status(root + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      snapshot.resident_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0)
      snapshot.peak_resident_kb = std::atol(line.c_str() + 6);
  }
  snapshot.descriptors = CountEntries(root + "/fd");
  snapshot.threads = CountEntries(root + "/task");
  return snapshot;
}

bool ResetPeakResident(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5" << std::flush;
  return static_cast<bool>(clear);
}

namespace {

// One line for each entry of a folder of /proc: its name, then what
// describe says of the entry's path.
std::string ListEntries(
    const std::string& folder,
    const std::function<std::string(const std::string&)>& describe) {
  std::vector<std::string> names;
  // The result isn't needed: a process that has gone leaves no names, so the list is empty.
  EntriesOf(folder, &names);
  std::string list;
  for (const std::string& name : names) {
    list += name + " " + describe(folder + "/" + name) + "\n";
  }
  return list;
}

}  // namespace

std::string DescriptorList(pid_t pid) {
  return ListEntries(
      "/proc/" + std::to_string(pid) + "/fd", [](const std::string& path) {
        char target[512];
        // readlink doesn't end its result with a zero byte, so the string is built from the
        // returned length. A target longer than 511 bytes is cut, and a descriptor closed since
        // the listing shows as "?".
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return "-> " +
               (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
      });
}

std::string ThreadList(pid_t pid) {
  return ListEntries(
      "/proc/" + std::to_string(pid) + "/task", [](const std::string& task) {
        // Where the kernel has it wait (a futex, poll, a sleep) and the
        // number of its system call ("running" when it runs).
        std::string wchan, call;
        std::ifstream(task + "/wchan") >> wchan;
        std::ifstream(task + "/syscall") >> call;
        const char state = lm::test::StateLetterIn(task + "/stat");
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        return "[" + comm + "] " + std::string(1, state ? state : '?') + " " +
               (wchan.empty() ? "?" : wchan) + " (system call " +
               (call.empty() ? "?" : call) + ")";
      });
}

std::ostream& operator<<(std::ostream& out, const ProcessSnapshot& s) {
  return out << s.resident_kb << " kB resident (at most " << s.peak_resident_kb
             << " kB), " << s.descriptors << " descriptors, " << s.threads
             << " threads";
}

// Only memory gets slack. With a baseline of 10 descriptors and 40000 kB and a slack of 2000,
// 42000 kB passes but 11 descriptors do not.
bool IsBackTo(const ProcessSnapshot& now, const ProcessSnapshot& baseline,
              long slack_kb) {
  return now.descriptors <= baseline.descriptors &&
         now.threads <= baseline.threads &&
         now.resident_kb <= baseline.resident_kb + slack_kb;
}

ProcessSnapshot WaitUntilBackTo(pid_t pid, const ProcessSnapshot& baseline,
                                long slack_kb, int timeout_ms) {
  ProcessSnapshot now;
  lm::test::WaitFor(
      [&] {
        now = Snapshot(pid);
        return IsBackTo(now, baseline, slack_kb);
      },
      std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(50));
  return now;
}

ThreadTimes ThreadCpuTicks(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::string> names;
  EntriesOf(tasks, &names);
  ThreadTimes times;
  for (const std::string& name : names) {
    const long ticks = lm::test::CpuTicksIn(tasks + "/" + name + "/stat");
    if (ticks >= 0) times[std::atoi(name.c_str())] = ticks;
  }
  return times;
}

bool AThreadHasComputed(pid_t pid, const ThreadTimes& before, int ms) {
  const long wanted = sysconf(_SC_CLK_TCK) * ms / 1000;
  for (const auto& [thread, ticks] : ThreadCpuTicks(pid)) {
    const auto then = before.find(thread);
    if (ticks - (then == before.end() ? 0 : then->second) >= wanted) {
      return true;
    }
  }
  return false;
}

// --- a client without an ORB
// ---------------------------------------------------

namespace {

// CDR, little-endian, aligned from the start of the GIOP message.
class CdrOut {
 public:
  // start is the offset of the first byte within the aligned whole: 12 behind a GIOP header, 0 for
  // arguments encoded on their own.
  explicit CdrOut(size_t start) : start_(start) {}
  void Align(size_t n) {
    while ((start_ + data_.size()) % n) data_.push_back('\0');
  }
  void Octet(uint8_t v) { data_.push_back(static_cast<char>(v)); }
  // Pads to a multiple of 4, then writes the lowest byte first: 0x0102 becomes 02 01 00 00. After
  // 9 bytes with a start of 12 the offset is 21, so 3 padding bytes come first.
  void ULong(uint32_t v) {
    Align(4);
    for (int i = 0; i < 4; ++i)
      data_.push_back(static_cast<char>(v >> (8 * i)));
  }
  void UShort(uint16_t v) {
    Align(2);
    data_.push_back(static_cast<char>(v));
    data_.push_back(static_cast<char>(v >> 8));
  }
  void Octets(const std::string& bytes) {
    ULong(static_cast<uint32_t>(bytes.size()));
    data_ += bytes;
  }
  // CDR counts the closing zero byte in the length, so "login" is written as 6 followed by six
  // bytes.
  void String(const std::string& text) {
    ULong(static_cast<uint32_t>(text.size() + 1));
    data_ += text;
    data_.push_back('\0');
  }
  // Adds no padding; the caller must align first.
  void Raw(const std::string& bytes) { data_ += bytes; }
  const std::string& data() const { return data_; }

 private:
  size_t start_;
  std::string data_;
};

class CdrIn {
 public:
  CdrIn(const std::string& data, size_t start, bool little)
      : data_(data), start_(start), little_(little) {}
  // May move past the end when the data stops short of the boundary, and then reports false.
  // Standing exactly at the end is allowed, since each read checks its own length.
  bool Align(size_t n) {
    while ((start_ + at_) % n) ++at_;
    return at_ <= data_.size();
  }
  bool ULong(uint32_t* v) {
    if (!Align(4) || at_ + 4 > data_.size()) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended into
      // the higher bits.
      const uint32_t byte = static_cast<unsigned char>(data_[at_ + i]);
      *v |= little_ ? byte << (8 * i) : byte << (8 * (3 - i));
    }
    at_ += 4;
    return true;
  }
  bool Octets(std::string* bytes) {
    uint32_t n;
    if (!ULong(&n) || at_ + n > data_.size()) return false;
    *bytes = data_.substr(at_, n);
    at_ += n;
    return true;
  }

 private:
  // Held by reference, so the string must outlive the reader and can't be a temporary.
  const std::string& data_;
  size_t start_;
  bool little_;
  size_t at_ = 0;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return rather than a SIGPIPE that would end the test process.
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The timeout covers each wait for data, not the whole read, so a slow sender can take longer in
// total. A size of 0 succeeds at once.
bool ReadAll(int fd, size_t size, std::string* out, int timeout_ms) {
  out->clear();
  while (out->size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    // Never asks for more than is still missing, so the bytes of the next message stay in the
    // socket.
    const size_t want = std::min(sizeof buffer, size - out->size());
    const ssize_t n = recv(fd, buffer, want, 0);
    if (n <= 0) return false;
    out->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

int ConnectFrom(const std::string& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // bind has to come before connect, which would otherwise let the kernel choose the source
  // address.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Sends nothing, and leaves it to the caller to close the descriptor.
int IdleConnection(const std::string& source, int port) {
  return ConnectFrom(source, port);
}

RawGiopClient::RawGiopClient(const std::string& source, int port,
                             std::string object_key)
    : key_(std::move(object_key)) {
  fd_ = ConnectFrom(source, port);
  if (fd_ < 0)
    throw std::runtime_error("cannot connect from " + source + ": " +
                             strerror(errno));
}

RawGiopClient::~RawGiopClient() { Drop(); }

std::string RawGiopClient::local_address() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

void RawGiopClient::Drop() {
  if (fd_ >= 0) close(fd_);
  // Marks the connection as gone, so the destructor doesn't close the same number again and Call
  // returns false.
  fd_ = -1;
}

std::string RawGiopClient::Request(uint32_t id, const std::string& operation,
                                   const std::string& arguments) const {
  CdrOut message(12);
  message.ULong(id);
  message.Octet(3);  // a response is expected
  message.Octet(0);
  message.Octet(0);
  message.Octet(0);
  message.UShort(0);  // the target named by its object key
  message.Octets(key_);
  message.String(operation);
  message.ULong(0);  // no service contexts
  if (!arguments.empty()) {
    message.Align(8);
    message.Raw(arguments);
  }
  std::string header = "GIOP";
  header += '\x01';
  header += '\x02';
  header += '\x01';  // little-endian
  header += '\x00';  // Request
  const uint32_t size = static_cast<uint32_t>(message.data().size());
  for (int i = 0; i < 4; ++i) header += static_cast<char>(size >> (8 * i));
  return header + message.data();
}

bool RawGiopClient::NextReply(bool with_result, uint32_t* id, uint32_t* status,
                              std::string* body) {
  // Skipping any other message the gateway sends first.
  for (;;) {
    std::string reply_header, reply;
    if (!ReadAll(fd_, 12, &reply_header, 120000)) return false;
    if (reply_header.compare(0, 4, "GIOP") != 0) return false;
    const bool little = (reply_header[6] & 1) != 0;
    uint32_t reply_size = 0;
    {
      std::string size_bytes = reply_header.substr(8, 4);
      CdrIn read_size(size_bytes, 0, little);
      read_size.ULong(&reply_size);
    }
    if (!ReadAll(fd_, reply_size, &reply, 120000)) return false;
    if (reply_header[7] == 5) return false;  // CloseConnection
    if (reply_header[7] != 1) continue;      // not a Reply
    CdrIn in(reply, 12, little);
    uint32_t contexts = 0;
    if (!in.ULong(id) || !in.ULong(status) || !in.ULong(&contexts))
      return false;
    for (uint32_t c = 0; c < contexts; ++c) {
      uint32_t context_id;
      std::string context;
      if (!in.ULong(&context_id) || !in.Octets(&context)) return false;
    }
    in.Align(8);
    body->clear();
    if (*status == 0 && with_result) {
      if (!in.Octets(body)) return false;
    }
    return true;
  }
}

bool RawGiopClient::Call(const std::string& operation,
                         const std::string& arguments, uint32_t* status,
                         std::string* body) {
  if (fd_ < 0) return false;
  const uint32_t id = next_id_++;
  if (!WriteAll(fd_, Request(id, operation, arguments))) return false;
  for (;;) {
    uint32_t reply_id = 0;
    if (!NextReply(!arguments.empty(), &reply_id, status, body)) return false;
    if (reply_id == id) return true;
  }
}

std::optional<std::string> RawGiopClient::Invoke(const std::string& service,
                                                 const std::string& method,
                                                 const std::string& document) {
  CdrOut arguments(0);
  arguments.String(service);
  arguments.String(method);
  arguments.Octets(document);
  uint32_t status = 0;
  std::string body;
  // A broken connection and an exception from the gateway both give nullopt.
  if (!Call("invokeMethod", arguments.data(), &status, &body) || status != 0)
    return std::nullopt;
  return body;
}

std::vector<std::optional<std::string>> RawGiopClient::InvokeTogether(
    const std::vector<Invocation>& calls) {
  std::vector<std::optional<std::string>> replies(calls.size());
  if (fd_ < 0) return replies;
  std::string requests;
  std::map<uint32_t, size_t> index_of;
  for (size_t i = 0; i < calls.size(); ++i) {
    CdrOut arguments(0);
    arguments.String(calls[i].service);
    arguments.String(calls[i].method);
    arguments.Octets(calls[i].document);
    const uint32_t id = next_id_++;
    index_of[id] = i;
    requests += Request(id, "invokeMethod", arguments.data());
  }
  if (!WriteAll(fd_, requests)) return replies;
  while (!index_of.empty()) {
    uint32_t id = 0, status = 0;
    std::string body;
    if (!NextReply(true, &id, &status, &body)) break;
    const auto it = index_of.find(id);
    if (it == index_of.end()) continue;
    if (status == 0) replies[it->second] = body;
    index_of.erase(it);
  }
  return replies;
}

bool RawGiopClient::Shutdown() {
  uint32_t status = 1;
  std::string body;
  return Call("shutdown", "", &status, &body) && status == 0;
}

// Takes the same steps as GatewayClient::Connect, but stops at the first that fails and returns an
// empty string without recording a test failure, so a test may expect a refusal. Ids gathered
// before that point stay set.
std::string RawGiopClient::Connect(const std::string& user,
                                   const std::string& password) {
  const auto id = [](const std::optional<std::string>& reply) {
    // A lost reply and a reply without an id both become an empty string, so one check after each
    // step covers both.
    return reply ? ArgValue(*reply, "lmcorba_objid").value_or("") : "";
  };
  server_objid =
      id(Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest()));
  if (server_objid.empty()) return "";
  session_objid = id(Invoke("KOLTServer", "createSession",
                            CreateSessionRequest(server_objid)));
  if (session_objid.empty()) return "";
  const auto login = Invoke("LmLoginService", "login",
                            LoginRequest(user, password, "eng", "designer"));
  if (!login || *login == "<LmResponse/>") return "";
  odbc_objid = id(Invoke("KOLTSession", "getOdbcService",
                         GetOdbcServiceRequest(session_objid)));
  if (odbc_objid.empty()) return "";
  return Invoke("KOLTOdbcService", "SQLConnect",
                SqlConnectRequest(odbc_objid, user, password, "eng"))
      .value_or("");
}

// Needs the ODBC object id that a successful Connect stores.
std::optional<std::string> RawGiopClient::Execute(const std::string& sql,
                                                  int handle) {
  return Invoke("KOLTOdbcService", "SQLExecute",
                StatementRequest("SQLExecute", odbc_objid, sql, handle));
}

}  // namespace lm::gateway::test
