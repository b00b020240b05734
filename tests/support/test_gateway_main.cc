// test_gateway: a scripted LmCorbaServiceGateway server for the tests.
//
//   test_gateway --dir DIR --port PORT --key KEY [--host HOST]
//                [--delay MS] [--watch PID]
//
// Publishes one gateway object through omniINSPOA under KEY on HOST:PORT
// (default host 127.0.0.1), so that corbaloc:iiop:HOST:PORT/KEY resolves to
// it. It answers from DIR/script (read afresh on every call) and logs every
// call to DIR/calls before answering; gateway_script.h has both formats.
//
// Other files in DIR: pids/PID while the process lives (removed at a clean
// exit), ready once it accepts calls, exit at a clean exit. --delay waits MS
// milliseconds before the listening endpoint is opened; --watch ends the
// process when process PID (the test) is gone. A clean shutdown exits 0;
// a failure to start exits 2; a scripted death exits 42.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "LmCorbaServiceGateway.hh"
#include "tests/support/gateway_script.h"

namespace lm::test {
namespace {

constexpr int kExitStartFailed = 2;
constexpr int kExitScriptedDeath = 42;
constexpr int kExitTestGone = 43;

struct Options {
  std::string dir;
  std::string host = "127.0.0.1";
  std::string port;
  std::string key;
  long delay_ms = 0;
  long watch_pid = 0;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes content to path through a temporary file and a rename, so that a
// reader never sees half of it.
void WriteAtomically(const std::string& path, const std::string& content) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::rename(temp.c_str(), path.c_str());
}

[[noreturn]] void RaiseSystemException(const std::string& name,
                                       unsigned long minor) {
  CORBA::ULong m = static_cast<CORBA::ULong>(minor);
#define LM_RAISE_IF_NAMED(N) \
  if (name == #N) throw CORBA::N(m, CORBA::COMPLETED_NO);
  OMNIORB_FOR_EACH_SYS_EXCEPTION(LM_RAISE_IF_NAMED)
#undef LM_RAISE_IF_NAMED
  std::fprintf(stderr, "test_gateway: unknown exception %s, raising UNKNOWN\n",
               name.c_str());
  throw CORBA::UNKNOWN(m, CORBA::COMPLETED_NO);
}

class Gateway : public POA_LmCorbaServiceGateway {
 public:
  explicit Gateway(const std::string& dir) : dir_(dir) {}

  LmByteSeq_t* invokeMethod(const char* service, const char* method,
                            const LmByteSeq_t& request) override {
    std::string bytes(reinterpret_cast<const char*>(request.get_buffer()),
                      request.length());
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Record("invokeMethod " + PercentEncode(service) + " " +
             PercentEncode(method) + " " + PercentEncode(bytes));
      std::optional<InvokeAction> action = Script().Find(service, method);
      if (!action) {
        reply = DefaultReply(service, method);
      } else {
        switch (action->kind) {
          case InvokeAction::kReply:
            reply = action->bytes;
            break;
          case InvokeAction::kRaise:
            RaiseSystemException(action->exception, action->minor);
          case InvokeAction::kDie:
            Die();
          case InvokeAction::kBig:
            reply = BigReply(action->size);
            break;
        }
      }
    }
    CORBA::ULong n = static_cast<CORBA::ULong>(reply.size());
    CORBA::Octet* buffer = LmByteSeq_t::allocbuf(n);
    if (n > 0) std::memcpy(buffer, reply.data(), n);
    return new LmByteSeq_t(n, n, buffer, true);
  }

  char* getKDVServerIOR() override {
    Log("getKDVServerIOR");
    return CORBA::string_dup("");
  }

  char* getEnvironmentVariable(const char* variable_name) override {
    Log(std::string("getEnvironmentVariable ") + PercentEncode(variable_name));
    return CORBA::string_dup("");
  }

  void setPoolManagerIOR(const char* ior) override {
    Log(std::string("setPoolManagerIOR ") + PercentEncode(ior));
  }

  void shutdown() override {
    ShutdownAction action;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Record("shutdown");
      action = Script().shutdown;
    }
    switch (action.kind) {
      case ShutdownAction::kExit:
        RequestExit();
        return;
      case ShutdownAction::kStay:
        return;
      case ShutdownAction::kDie:
        Die();
      case ShutdownAction::kRaise:
        RaiseSystemException(action.exception, action.minor);
    }
  }

  // Remote _is_a requests arrive here; the answer follows the script.
  CORBA::Boolean _is_a(const char* id) override {
    bool deny;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Record(std::string("_is_a ") + PercentEncode(id ? id : ""));
      deny = Script().deny_interface;
    }
    if (deny) return false;
    return POA_LmCorbaServiceGateway::_is_a(id);
  }

  // Blocks until a shutdown asked the process to end.
  void WaitForExitRequest() {
    std::unique_lock<std::mutex> lock(exit_mu_);
    exit_cv_.wait(lock, [this] { return exit_requested_; });
  }

 private:
  void RequestExit() {
    std::lock_guard<std::mutex> lock(exit_mu_);
    exit_requested_ = true;
    exit_cv_.notify_all();
  }

  // Ends the process at once: no reply, the connections just close.
  [[noreturn]] void Die() {
    unlink((dir_ + "/ready").c_str());
    _exit(kExitScriptedDeath);
  }

  void Log(const std::string& record) {
    std::lock_guard<std::mutex> lock(mu_);
    Record(record);
  }

  // One write of one whole line, so that the record is in the file before
  // the answer leaves, even if the process dies right after.
  void Record(const std::string& record) {
    std::string line = record + "\n";
    int fd = open((dir_ + "/calls").c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }

  GatewayScript Script() const {
    return GatewayScript::Parse(ReadWhole(dir_ + "/script"));
  }

  std::string dir_;
  std::mutex mu_;  // one call at a time reads the script and logs
  std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  bool exit_requested_ = false;
};

// A whole decimal number in text, or false.
bool ParseNumber(const char* text, long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

bool ParseOptions(int argc, char** argv, Options* options) {
  static const option kOptions[] = {{"dir", required_argument, nullptr, 'd'},
                                    {"host", required_argument, nullptr, 'h'},
                                    {"port", required_argument, nullptr, 'p'},
                                    {"key", required_argument, nullptr, 'k'},
                                    {"delay", required_argument, nullptr, 'D'},
                                    {"watch", required_argument, nullptr, 'w'},
                                    {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'd':
        options->dir = optarg;
        break;
      case 'h':
        options->host = optarg;
        break;
      case 'p':
        options->port = optarg;
        break;
      case 'k':
        options->key = optarg;
        break;
      case 'D':
        if (!ParseNumber(optarg, &options->delay_ms)) return false;
        break;
      case 'w':
        if (!ParseNumber(optarg, &options->watch_pid)) return false;
        break;
      default:
        return false;
    }
  }
  return optind == argc && !options->dir.empty() && !options->port.empty() &&
         !options->key.empty();
}

// Ends the process soon after the test that started it is gone, so that a
// crashed test leaves no gateway behind.
void WatchTest(long pid) {
  std::thread([pid] {
    while (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    _exit(kExitTestGone);
  }).detach();
}

int Run(const Options& options) {
  std::string pid_file = options.dir + "/pids/" + std::to_string(getpid());
  mkdir((options.dir + "/pids").c_str(), 0700);
  WriteAtomically(pid_file, std::to_string(getpid()));
  if (options.watch_pid > 0) WatchTest(options.watch_pid);
  if (options.delay_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.delay_ms));
  }

  std::string endpoint = "giop:tcp:" + options.host + ":" + options.port;
  const char* orb_options[][2] = {{"endPoint", endpoint.c_str()},
                                  {"useTypeCodeIndirections", "0"},
                                  {"giopMaxMsgSize", "268435456"},
                                  {nullptr, nullptr}};
  int argc0 = 0;
  CORBA::ORB_var orb;
  Gateway* servant = nullptr;
  try {
    orb = CORBA::ORB_init(argc0, nullptr, "", orb_options);
    CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    servant = new Gateway(options.dir);
    PortableServer::ObjectId_var id =
        PortableServer::string_to_ObjectId(options.key.c_str());
    poa->activate_object_with_id(id, servant);
    servant->_remove_ref();
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "test_gateway: cannot serve on %s: %s\n",
                 endpoint.c_str(), e._name());
    unlink(pid_file.c_str());
    return kExitStartFailed;
  }
  WriteAtomically(options.dir + "/ready", std::to_string(getpid()));

  servant->WaitForExitRequest();
  // Waits for the shutdown call in progress to send its reply.
  orb->shutdown(true);
  orb->destroy();
  unlink((options.dir + "/ready").c_str());
  WriteAtomically(options.dir + "/exit", "0");
  unlink(pid_file.c_str());
  return 0;
}

}  // namespace
}  // namespace lm::test

int main(int argc, char** argv) {
  lm::test::Options options;
  if (!lm::test::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: test_gateway --dir DIR --port PORT --key KEY "
                 "[--host HOST] [--delay MS] [--watch PID]\n");
    return lm::test::kExitStartFailed;
  }
  return lm::test::Run(options);
}
