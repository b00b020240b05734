// The test harness of the gateway: a site folder with its gateway.conf and
// users file, the real dozod-gateway started on it, a client that talks to
// it over IIOP through the generated proxy, the request documents exactly as
// the login module's templates produce them, and readers of the replies and
// of the row text.
#ifndef LM_TESTS_GATEWAY_GATEWAY_HARNESS_H_
#define LM_TESTS_GATEWAY_GATEWAY_HARNESS_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "LmCorbaServiceGateway.hh"
#include "tests/support/child_process.h"
#include "tests/support/gateway_messages.h"
#include "tests/support/test_env.h"

namespace lm::gateway::test {

// Paths the build gives the tests.
std::string GatewayBinary();
std::string PasswdBinary();
std::string RunserverScript();

// The request documents and the reply readers every client test uses
// (tests/support/gateway_messages.h).
using lm::test::Args;
using lm::test::ArgValue;
using lm::test::CatalogRequest;
using lm::test::CreateSessionRequest;
using lm::test::DisconnectRequest;
using lm::test::FetchRequest;
using lm::test::GetKoltServerRequest;
using lm::test::GetOdbcServiceRequest;
using lm::test::LoginRequest;
using lm::test::LogoutRequest;
using lm::test::ReadArgs;
using lm::test::ShutdownRequest;
using lm::test::SqlConnectRequest;
using lm::test::StatementRequest;
using lm::test::Value;

// --- row text ---------------------------------------------------------------
// A field of a decoded row: nullopt for NULL.
using Field = std::optional<std::string>;
using DecodedRow = std::vector<Field>;
// Splits text into lines and fields and undoes the escapes. Fails the
// current test (and returns what it read) when a line is not ended, or an
// escape is unknown.
std::vector<DecodedRow> DecodeRows(const std::string& text);

// --- the server -------------------------------------------------------------
inline constexpr char kUser[] = "alice";
inline constexpr char kPassword[] = "s3cr\"et&<pw>";

struct SiteOptions {
  std::string database_section;  // the [database] lines
  int port = 0;
};

// A site folder: gateway.conf, a users file with kUser, runserver.bat.
class Site {
 public:
  explicit Site(const SiteOptions& options);
  // With more [gateway] lines (limits for a test).
  Site(const SiteOptions& options, std::string gateway_lines);
  const std::string& folder() const { return dir_.path(); }
  std::string config() const { return dir_.File("gateway.conf"); }
  // Writes gateway.conf again with another port.
  void SetPort(int port);

 private:
  void WriteConfig();
  lm::test::TempDir dir_;
  SiteOptions options_;
  std::string gateway_lines_;
};

class GatewayServer {
 public:
  // Starts dozod-gateway --announce on the site and waits until it listens.
  // measured_memory: a test bounds the gateway's resident size, so that in a
  // build with AddressSanitizer the gateway keeps no freed memory in its
  // quarantine (which would count as resident); use-after-free checks of
  // that gateway are weaker then, those of every other gateway are not.
  explicit GatewayServer(const Site& site, bool measured_memory = false);
  ~GatewayServer();
  const std::string& reference() const { return reference_; }
  int port() const { return port_; }
  ChildProcess& process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string reference_;
  int port_ = 0;
};

// --- the gateway's resources -------------------------------------------------
// What a process holds, from /proc/PID: resident size, open descriptors,
// threads; and the largest resident size it has had (since its start or
// ResetPeakResident).
struct ProcessSnapshot {
  long resident_kb = 0;
  int descriptors = 0;
  int threads = 0;
  long peak_resident_kb = 0;
};
ProcessSnapshot Snapshot(pid_t pid);
// Makes pid's largest resident size its present one (the kernel's
// /proc/PID/clear_refs); false when that cannot be written.
bool ResetPeakResident(pid_t pid);
std::ostream& operator<<(std::ostream& out, const ProcessSnapshot& s);
// Waits (up to timeout_ms) until pid holds no more descriptors and threads
// than baseline and at most slack_kb more resident memory; the last snapshot
// taken. Check it with IsBackTo.
ProcessSnapshot WaitUntilBackTo(pid_t pid, const ProcessSnapshot& baseline,
                                long slack_kb, int timeout_ms = 30000);
bool IsBackTo(const ProcessSnapshot& now, const ProcessSnapshot& baseline,
              long slack_kb);
// What each open descriptor of pid names, one a line (for a failure's
// message).
std::string DescriptorList(pid_t pid);

// Each thread of pid with its name, its state and the system call it waits
// in, one a line (for a failure's message: a thread left over shows whether
// it is one of the gateway's own, which are named, or the ORB's, which keep
// the program's name, and whether it sleeps on a lock, a timer or a socket).
std::string ThreadList(pid_t pid);

// The processor time each thread of pid has used so far, in clock ticks, by
// thread id.
using ThreadTimes = std::map<pid_t, long>;
ThreadTimes ThreadCpuTicks(pid_t pid);
// True when one thread of pid has used at least ms of processor time more
// than it had in before (a thread that was not there counts from nothing).
// A gateway at rest uses next to none: this is how a test sees that a
// statement that computes without end is running.
bool AThreadHasComputed(pid_t pid, const ThreadTimes& before, int ms);

// --- a client without an ORB
// --------------------------------------------------- One TCP connection to the
// gateway from a source address of its own (another loopback address, such as
// 127.0.0.2, is another peer), speaking GIOP 1.2 by hand: what a stranger's
// program can send.
class RawGiopClient {
 public:
  // Connects from source (port chosen by the kernel) to 127.0.0.1:port;
  // throws std::runtime_error when the connection cannot be made.
  RawGiopClient(const std::string& source, int port,
                std::string object_key = "DoZodGateway");
  ~RawGiopClient();
  RawGiopClient(const RawGiopClient&) = delete;
  RawGiopClient& operator=(const RawGiopClient&) = delete;

  // invokeMethod; the reply document, or nullopt when the gateway closed
  // the connection or answered with an exception.
  std::optional<std::string> Invoke(const std::string& service,
                                    const std::string& method,
                                    const std::string& document);
  // One invokeMethod call.
  struct Invocation {
    std::string service, method, document;
  };
  // The calls sent together in one write before any reply is read (a GIOP
  // client may have several requests open on one connection); their reply
  // documents in the order of the calls, whatever order the replies came in
  // (nullopt as for Invoke).
  std::vector<std::optional<std::string>> InvokeTogether(
      const std::vector<Invocation>& calls);
  // The gateway's own shutdown; false when it was not answered normally.
  bool Shutdown();
  // The module's connect chain with user and password; the SQLConnect
  // reply (empty when a step failed).
  std::string Connect(const std::string& user, const std::string& password);
  std::optional<std::string> Execute(const std::string& sql, int handle = 1);
  // Closes the connection without a word.
  void Drop();
  // This end of the connection, "ADDRESS:PORT".
  std::string local_address() const;

  std::string server_objid, session_objid, odbc_objid;

 private:
  // One request and its reply's status and body; false when none came.
  bool Call(const std::string& operation, const std::string& arguments,
            uint32_t* status, std::string* body);
  // The Request message numbered id.
  std::string Request(uint32_t id, const std::string& operation,
                      const std::string& arguments) const;
  // The next Reply: its request's number, status and, when with_result, the
  // octets of its result; false when the connection ended or said goodbye.
  bool NextReply(bool with_result, uint32_t* id, uint32_t* status,
                 std::string* body);
  int fd_ = -1;
  std::string key_;
  uint32_t next_id_ = 1;
};

// Opens a TCP connection from source to 127.0.0.1:port that sends nothing;
// -1 when connect fails. The caller closes it.
int IdleConnection(const std::string& source, int port);

// The test process's ORB (one, shared by every client thread).
CORBA::ORB_ptr TestOrb();

// One client: its own reference to the gateway object.
class GatewayClient {
 public:
  explicit GatewayClient(const std::string& reference);
  // invokeMethod; the reply as text. CORBA exceptions pass.
  std::string Invoke(const std::string& service, const std::string& method,
                     const std::string& document);
  LmCorbaServiceGateway_ptr gateway() { return gateway_.in(); }

  // The connect chain of the module. Fails the test on the way when a step
  // gives no id; the ids are kept below.
  std::string Connect(const std::string& user = kUser,
                      const std::string& password = kPassword);
  std::string Statement(const std::string& method, const std::string& sql,
                        int handle);
  std::string Execute(const std::string& sql, int handle = 1) {
    return Statement("SQLExecute", sql, handle);
  }
  std::string Fetch(int handle, int trip);
  std::string Catalog(const std::string& method,
                      const std::string& table_pattern,
                      const std::string& column_pattern);
  std::string Disconnect();
  // The rest of the module's disconnect before the gateway's own shutdown:
  // SQLDisconnect, logout, and the server object's shutdown.
  void Leave();

  std::string server_objid, session_objid, odbc_objid;

 private:
  LmCorbaServiceGateway_var gateway_;
};

}  // namespace lm::gateway::test

#endif  // LM_TESTS_GATEWAY_GATEWAY_HARNESS_H_
