// dozod-gateway: the reference gateway server. It publishes one
// LmCorbaServiceGateway object under `corbaloc:iiop:HOST:PORT/KEY` (through
// omniORB's INS POA), or with a [tls] group in its configuration under
// `corbaloc:ssliop:HOST:PORT/KEY` (IIOP over TLS, and nothing else unless
// [tls] names a plain_port), and answers until the last client's shutdown
// (one sent while no other client's server object is left, unless
// ends_at_last_shutdown is no), until no object
// has been open for unused_exit_seconds, or until it gets SIGTERM, SIGINT or
// SIGHUP. Calls still running stop_seconds after that do not hold up the
// end.
//
//   dozod-gateway [--announce] [CONFIG]
//
// CONFIG defaults to gateway.conf in the current folder. --announce prints
// one line, "dozod-gateway: listening on corbaloc:iiop:HOST:PORT/KEY" (or
// corbaloc:ssliop:), once the object accepts calls (useful with port 0,
// which picks a free port).
//
// Exit codes: 0 after a clean shutdown, and at once, without a word on
// standard error, when a gateway of the same site already answers on the
// port (a line goes to the site's gateway.log); 2 for a bad configuration
// or a failure to start; 3 when another program holds the port.
//
// The site folder is the folder of CONFIG. A start that fails records its
// reason in gateway.status there (common/gateway_status.h), where the
// clients that started it find it; a start that succeeds records that the
// gateway runs.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <libxml/parser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LmCorbaServiceGateway.hh"
#include "common/gateway_status.h"
#include "gateway/connection_gate.h"
#include "gateway/database.h"
#include "gateway/gateway_config.h"
#include "gateway/gateway_servant.h"
#include "gateway/heap_tails.h"
#include "gateway/services.h"
#include "gateway/statement_parts.h"
#include "gateway/tls_plugin.h"
#include "gateway/wiped_memory.h"

#ifndef LM_GATEWAY_VERSION
#define LM_GATEWAY_VERSION "0"
#endif

namespace lm::gateway {
namespace {

constexpr char kProgram[] = "dozod-gateway";

void Say(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// The site folder: the folder of the configuration file ("." for a bare
// name, as runserver.bat gives it from the site folder).
std::string SiteFolderOf(const std::string& config_path) {
  const size_t slash = config_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : config_path.substr(0, slash);
}

std::string g_status_path;  // gateway.status of the site; empty before
                            // the configuration's path is known

// Records status in the site's gateway.status. A site folder the gateway
// may not write keeps no record; that is said once, in the log.
void RecordStatus(GatewayStatus& status) {
  if (g_status_path.empty()) return;
  status.time_us = GatewayStatusNow();
  status.pid = getpid();
  const Status written = WriteGatewayStatus(g_status_path, status);
  if (!written.ok()) {
    Say("the start's outcome is not recorded: " + written.message());
  }
}

std::mutex g_status_lock;  // the TLS handshakes report on the ORB's threads
GatewayStatus g_running;   // the record of this gateway once it runs

// Records that the gateway runs.
void RecordRunning() {
  std::lock_guard<std::mutex> hold(g_status_lock);
  g_running = GatewayStatus{};
  RecordStatus(g_running);
}

// The plug-in's report of a failed TLS handshake: a line in the log, and the
// reason in the site's record, where the client whose connect it ended
// finds it (its own side's reason stays in its process).
void ReportHandshake(int peer_refused, const char* reason) {
  const std::string what = peer_refused
                               ? std::string(
                                     "the client refused this gateway's "
                                     "certificate (") +
                                     reason + ")"
                               : std::string(
                                     "the gateway refused the client's "
                                     "certificate: ") +
                                     reason;
  Say("a TLS handshake failed: " + what);
  std::lock_guard<std::mutex> hold(g_status_lock);
  if (g_running.pid == 0) return;  // not running yet: the start's check
  g_running.tls_reason = what;
  g_running.tls_time_us = GatewayStatusNow();
  const Status written = WriteGatewayStatus(g_status_path, g_running);
  if (!written.ok()) {
    Say("the TLS handshake is not recorded: " + written.message());
  }
}

// Says reason, records it as the start's failure, and gives code.
int StartFailed(int code, const std::string& reason) {
  Say(reason);
  GatewayStatus status;
  status.state = GatewayStatus::State::kFailed;
  status.reason = reason;
  RecordStatus(status);
  return code;
}

// Appends line to the site's gateway.log when it is there and may be
// written, and nowhere else: for what a person who started the gateway
// need not see (runserver.bat sends the gateway's standard error there
// anyway when it can).
void LogOnly(const std::string& line) {
  if (g_status_path.empty()) return;
  const std::string log =
      g_status_path.substr(0, g_status_path.rfind('/')) + "/gateway.log";
  const int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY |
                                       O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return;
  const std::string text = std::string(kProgram) + ": " + line + "\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

enum class PortState { kFree, kInUse };

// Whether host:port can be bound now, in *state; a failure when host cannot
// be resolved or a bind fails for another reason than the port in use. The
// probe socket is closed at once (it never listens, so it leaves nothing
// behind).
Status ProbePort(const std::string& host, int port, PortState* state) {
  *state = PortState::kFree;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return Status::Failure("cannot resolve host '" + host +
                           "': " + gai_strerror(rc));
  }
  Status probed;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno == EADDRINUSE) {
        *state = PortState::kInUse;
      } else {
        probed = Status::Failure("cannot listen on " + host + " port " +
                                 service + ": " + strerror(errno));
      }
    }
    close(fd);
    if (*state != PortState::kFree || !probed.ok()) break;
  }
  freeaddrinfo(found);
  return probed;
}

std::string HostForUri(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

bool PrepareTls(const TlsConfig& tls);

// True when the program holding the port answers as a gateway under key,
// asked in the transport the site's gateways speak: over TLS when tls (the
// SSL context is set up for the asking ORB first; a set-up that fails
// answers no), else plain IIOP. A TLS gateway reads a plain request as a
// broken handshake, and a plain one a TLS handshake as a broken request:
// asked in the other transport, a gateway of the site would not be known.
bool IsGatewayThere(const std::string& host, int port, const std::string& key,
                    const TlsConfig& tls) {
  if (tls.enabled && !PrepareTls(tls)) return false;
  try {
    const char* options[][2] = {{"clientCallTimeOutPeriod", "3000"},
                                {"clientConnectTimeOutPeriod", "3000"},
                                {"traceLevel", "0"},
                                {nullptr, nullptr}};
    int argc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
    bool is_gateway = false;
    try {
      const std::string reference =
          std::string(tls.enabled ? "corbaloc:ssliop:" : "corbaloc:iiop:") +
          HostForUri(host) + ":" + std::to_string(port) + "/" + key;
      CORBA::Object_var object = orb->string_to_object(reference.c_str());
      is_gateway = object->_is_a("IDL:LmCorbaServiceGateway:1.0");
    } catch (const CORBA::Exception&) {
    }
    orb->destroy();
    return is_gateway;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

bool IsSitesGatewayThere(const GatewayConfig& config) {
  return IsGatewayThere(config.host, config.port, config.object_key,
                        config.tls);
}

// The end of a start that found the port taken. A gateway of this site
// there is what every connect's start meets while the site is in use: the
// start ends quietly, with exit code 0 and a line in the site's log only,
// and leaves the record of the running gateway as it is. Anything else
// holding the port is a failed start.
bool SitesGatewayAnswersWithinGrace(const GatewayConfig& config);

int PortInUse(const GatewayConfig& config) {
  const std::string where = "port " + std::to_string(config.port) + " on " +
                            config.host + " is already in use; ";
  if (SitesGatewayAnswersWithinGrace(config)) {
    LogOnly(where + "another gateway is running");
    return 0;
  }
  return StartFailed(3, where + "another program holds it");
}

// A gateway that was just told to shut down no longer answers but still
// holds its port for a moment while it ends; a client that connects right
// after (a new login after a refused one, the next session after a
// disconnect) starts this gateway in that moment. So a port held by
// something that does not answer as a gateway is given a little time to
// become free; a gateway that answers keeps its port at once. A gateway of
// the site that is itself still starting (it has bound its port but not
// yet answers, as several connects at once on a loaded machine meet) is
// asked again within that time, so that the start ends quietly when it
// answers.
constexpr int kPortGraceMs = 6000;
constexpr int kPortPollMs = 50;
constexpr int kPortAskEveryMs = 500;

Status ProbePortWithGrace(const GatewayConfig& config, PortState* state) {
  Status probed = ProbePort(config.host, config.port, state);
  if (!probed.ok() || *state != PortState::kInUse) return probed;
  const auto start = std::chrono::steady_clock::now();
  auto asked = start - std::chrono::milliseconds(kPortAskEveryMs);
  while (probed.ok() && *state == PortState::kInUse) {
    const auto now = std::chrono::steady_clock::now();
    if (now - asked >= std::chrono::milliseconds(kPortAskEveryMs)) {
      if (IsSitesGatewayThere(config)) return probed;
      asked = std::chrono::steady_clock::now();
    }
    if (std::chrono::steady_clock::now() - start >=
        std::chrono::milliseconds(kPortGraceMs)) {
      break;
    }
    usleep(kPortPollMs * 1000);
    probed = ProbePort(config.host, config.port, state);
  }
  return probed;
}

// Whether the holder of the port answers as the site's gateway within the
// grace, asked every kPortAskEveryMs while the port stays taken: a gateway
// of the site that has bound its port but not yet made its object answers
// that the object does not exist, for a moment.
bool SitesGatewayAnswersWithinGrace(const GatewayConfig& config) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (IsSitesGatewayThere(config)) return true;
    if (std::chrono::steady_clock::now() - start >=
        std::chrono::milliseconds(kPortGraceMs)) {
      return false;
    }
    usleep(kPortAskEveryMs * 1000);
    PortState state;
    if (!ProbePort(config.host, config.port, &state).ok() ||
        state != PortState::kInUse)
      return false;
  }
}

// The first port that port_of finds (>= 0) in the IIOP profiles of
// reference, tried in the order of its IOR; -1 when none gives one.
int FirstProfilePort(CORBA::Object_ptr reference,
                     int (*port_of)(const IIOP::ProfileBody& body)) {
  omniIOR* ior = reference->_PR_getobj()->_getIOR();
  int port = -1;
  const IOP::TaggedProfileList& profiles = ior->iopProfiles();
  for (CORBA::ULong i = 0; i < profiles.length() && port < 0; ++i) {
    if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
    IIOP::ProfileBody body;
    IIOP::unmarshalProfile(profiles[i], body);
    port = port_of(body);
  }
  ior->release();
  return port;
}

// The port of the SSL component of an IIOP profile (the TAG_SSL_SEC_TRANS
// component: an encapsulated struct of three unsigned shorts,
// target_supports, target_requires and port); -1 when it has none.
int TlsPortOf(const IIOP::ProfileBody& body) {
  for (CORBA::ULong c = 0; c < body.components.length(); ++c) {
    const IOP::TaggedComponent& component = body.components[c];
    if (component.tag != IOP::TAG_SSL_SEC_TRANS) continue;
    if (component.component_data.length() < 8) continue;
    const CORBA::Octet* data = component.component_data.get_buffer();
    const bool little_endian = (data[0] & 1) != 0;
    return little_endian ? data[6] | (data[7] << 8) : (data[6] << 8) | data[7];
  }
  return -1;
}

// The port the ORB published for reference (its first IIOP profile).
int PublishedPort(CORBA::Object_ptr reference) {
  return FirstProfilePort(reference, [](const IIOP::ProfileBody& body) {
    return static_cast<int>(body.address.port);
  });
}

// The TLS port of the first IIOP profile of reference that has one; -1
// when none has.
int PublishedTlsPort(CORBA::Object_ptr reference) {
  return FirstProfilePort(reference, TlsPortOf);
}

// Whoever may read the private key may pose as this gateway; a key that is
// readable or writable by anyone but its owner is refused. A failure says
// why the key at path is refused.
Status CheckPrivateKey(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) {
    return Status::Failure("the private key " + path +
                           " cannot be read: " + strerror(errno));
  }
  struct stat info;
  if (stat(path.c_str(), &info) == 0 &&
      (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return Status::Failure(
        "the private key " + path +
        " is readable by others; make it mode 0600 (chmod 600)");
  }
  return Status();
}

// The plug-in's path: beside the program, or in lib/dozod-gateway beside
// its bin folder when installed.
std::string TlsPluginPath() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return LM_GATEWAY_TLS_PLUGIN_FILE;
  self[length] = '\0';
  std::string folder(self);
  folder.erase(folder.rfind('/'));
  const std::string beside = folder + "/" LM_GATEWAY_TLS_PLUGIN_FILE;
  if (access(beside.c_str(), R_OK) == 0) return beside;
  return folder + "/../lib/dozod-gateway/" LM_GATEWAY_TLS_PLUGIN_FILE;
}

// Loads the TLS plug-in and sets up the SSL context of the ORB to come. A
// failure says why that failed.
Status SetUpTls(const TlsConfig& tls) {
  const std::string path = TlsPluginPath();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return Status::Failure("TLS is not available: " +
                           std::string(reason ? reason : path));
  }
  auto prepare = reinterpret_cast<LmTlsPrepareServerFn>(
      dlsym(library, LM_GATEWAY_TLS_PLUGIN_ENTRY));
  if (prepare == nullptr) {
    return Status::Failure("TLS is not available: " + path + " has no entry");
  }
  if (auto report = reinterpret_cast<LmTlsReportHandshakesFn>(
          dlsym(library, LM_GATEWAY_TLS_PLUGIN_REPORT_ENTRY))) {
    report(ReportHandshake);
  }
  char error[512] = {};
  if (prepare(tls.certificate.c_str(), tls.private_key.c_str(),
              tls.client_ca.empty() ? nullptr : tls.client_ca.c_str(), error,
              sizeof error) != 0) {
    return Status::Failure(std::string("TLS set-up failed: ") + error);
  }
  return Status();
}

bool PrepareTls(const TlsConfig& tls) { return SetUpTls(tls).ok(); }

// --- the shared gateway: descriptors, connections, expiry, the end ---------

// Raises the soft descriptor limit to the hard one; returns the limit now in
// force.
rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

// Descriptors kept back from client connections: the database's files, the
// users file, the log.
constexpr rlim_t kReservedDescriptors = 64;

// The connection limits in force: the configured ones, kept below the
// descriptor limit.
ConnectionLimits SharedConnectionLimits(const GatewayConfig& config,
                                        rlim_t descriptors) {
  ConnectionLimits limits;
  const rlim_t room = descriptors > 2 * kReservedDescriptors
                          ? descriptors - kReservedDescriptors
                          : descriptors / 2;
  limits.max_connections = static_cast<int>(std::min<rlim_t>(
      static_cast<rlim_t>(config.max_connections), std::max<rlim_t>(room, 1)));
  limits.max_connections_per_peer =
      std::min(config.max_connections_per_peer, limits.max_connections);
  limits.reserved_for_logged_in =
      static_cast<int>(static_cast<int64_t>(limits.max_connections) *
                       config.reserved_connections_percent / 100);
  limits.login_within = std::chrono::seconds(config.login_connection_seconds);
  // As long as the gateway keeps a logged-in client's unused objects.
  limits.logged_in_peer_memory =
      std::chrono::seconds(config.object_idle_seconds);
  limits.keepalive_idle_seconds = config.keepalive_idle_seconds;
  limits.keepalive_interval_seconds = config.keepalive_interval_seconds;
  limits.keepalive_count = config.keepalive_count;
  limits.watch_period = std::chrono::milliseconds(config.connection_check_ms);
  return limits;
}

// The ORB settings that serve a site: incoming connections without calls
// are closed after idle_connection_seconds, idle threads end after 2 s, and
// each connection is served by its one thread.
std::vector<std::pair<std::string, std::string>> SharedOrbOptions(
    const GatewayConfig& config) {
  return {{"inConScanPeriod", std::to_string(config.idle_connection_seconds)},
          {"scanGranularity",
           std::to_string(std::min(config.idle_connection_seconds, 5))},
          // The thread of a connection that has gone ends soon after.
          {"idleThreadTimeout", "2"},
          // By default the ORB watches a connection while its thread is in
          // a call and starts another thread for each call that comes in
          // meanwhile (up to 100 a connection). A client could take that
          // many threads through one connection; and when the call that woke
          // the watch is read by the connection's own thread first (its next
          // call, sent just after a reply, on a loaded machine), the extra
          // thread waits without a time limit for a call after that: a
          // connection at rest keeps two threads. With one, the calls of a
          // connection are served one after the other; an ORB client makes
          // one call at a time on a connection anyway.
          {"maxServerThreadPerConnection", "1"}};
}

ServicesOptions SharedServicesOptions(const GatewayConfig& config,
                                      ServicesOptions options) {
  options.max_objects_per_connection = config.max_objects_per_connection;
  options.max_objects_per_peer = config.max_objects_per_peer;
  options.object_idle = std::chrono::seconds(config.object_idle_seconds);
  options.login_idle = std::chrono::seconds(config.login_idle_seconds);
  options.max_unauthenticated_servers = config.max_unauthenticated_servers;
  options.max_unauthenticated_servers_per_peer =
      config.max_unauthenticated_servers_per_peer;
  options.login_window = std::chrono::seconds(config.login_window_seconds);
  options.login_delay = std::chrono::milliseconds(config.login_delay_ms);
  options.login_delay_max =
      std::chrono::milliseconds(config.login_delay_max_ms);
  options.max_password_checks = config.max_password_checks;
  options.log = [](const std::string& line) { Say(line); };
  options.logged_in_call = ConnectionLoggedIn;
  return options;
}

// How often idle objects are looked for: a quarter of the shortest idle
// time or login window, from 0.1 s to 1 s.
std::chrono::milliseconds ExpiryPeriod(const GatewayConfig& config) {
  const int shorter =
      std::min({config.object_idle_seconds, config.login_idle_seconds,
                config.login_window_seconds});
  return std::chrono::milliseconds(std::clamp(shorter * 250, 100, 1000));
}

// omniORB listens without SO_REUSEADDR, so that the connections it accepted
// and closed last (when the gateway ends while clients are connected) would
// keep the port from the next gateway for as long as they linger in
// TIME_WAIT. Sockets accepted after this inherit the option.
void LetTheNextGatewayTakeThePort() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
        listening) {
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
  }
  closedir(dir);
}

// Waits for a stop signal, or for unused_exit_seconds without any open
// object.
void WaitForStop(const sigset_t& stop_signals, const Services& services,
                 const GatewayConfig& config) {
  const timespec tick{0, 250 * 1000 * 1000};
  for (;;) {
    if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) return;
    if (config.unused_exit_seconds <= 0) continue;
    const auto since = services.empty_since();
    if (since && std::chrono::steady_clock::now() - *since >=
                     std::chrono::seconds(config.unused_exit_seconds)) {
      Say("no client has had an object open for " +
          std::to_string(config.unused_exit_seconds) + " s; ending");
      return;
    }
  }
}

// From here on the process ends within stop_seconds, whatever the calls
// still running are doing (the database keeps its own state safe).
void EndWithin(int seconds) {
  std::thread([seconds] {
    pthread_setname_np(pthread_self(), "end-within");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Say("calls still running after " + std::to_string(seconds) +
        " s; ending without them");
    std::fflush(stderr);
    _exit(0);
  }).detach();
}

// What the command line asks.
struct Arguments {
  bool announce = false;                     // --announce
  std::string config_path = "gateway.conf";  // CONFIG
};

// Reads the command line into *arguments. An exit code when the program
// ends at once (--help, a usage error, said on standard error); nullopt to
// go on.
std::optional<int> ReadArguments(int argc, char** argv, Arguments* arguments) {
  static const option kOptions[] = {{"announce", no_argument, nullptr, 'a'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the one line below says what is wrong
  for (int c; (c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'a':
        arguments->announce = true;
        break;
      case 'h':
        std::printf("usage: %s [--announce] [CONFIG]\n", kProgram);
        return 0;
      default:
        Say("unknown option '" + std::string(argv[optind - 1]) +
            "' (usage: " + kProgram + " [--announce] [CONFIG])");
        return 2;
    }
  }
  if (argc - optind > 1) {
    Say(std::string("one configuration file at most (usage: ") + kProgram +
        " [--announce] [CONFIG])");
    return 2;
  }
  if (optind < argc) arguments->config_path = argv[optind];
  return std::nullopt;
}

// Whether the files the configuration names may serve; a failure says why
// not: whoever may write the users file may log in as anyone, and whoever
// may read the private key may pose as the gateway.
Status CheckSiteFiles(const GatewayConfig& config) {
  if (access(config.users_file.c_str(), R_OK) != 0) {
    return Status::Failure("the users file " + config.users_file +
                           " cannot be read: " + strerror(errno));
  }
  struct stat users_info;
  if (stat(config.users_file.c_str(), &users_info) == 0 &&
      (users_info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::Failure(
        "the users file " + config.users_file +
        " is writable by others; make it mode 0600 (chmod 600)");
  }
  if (config.tls.enabled) return CheckPrivateKey(config.tls.private_key);
  return Status();
}

// The options of the serving ORB as ORB_init takes them (pairs closed by a
// pair of nulls); the texts live as long as this object.
class OrbInitOptions {
 public:
  explicit OrbInitOptions(std::vector<std::pair<std::string, std::string>> list)
      : list_(std::move(list)),
        pointers_(new const char*[list_.size() + 1][2]) {
    for (size_t i = 0; i < list_.size(); ++i) {
      pointers_[i][0] = list_[i].first.c_str();
      pointers_[i][1] = list_[i].second.c_str();
    }
    pointers_[list_.size()][0] = nullptr;
    pointers_[list_.size()][1] = nullptr;
  }
  const char* (*get() const)[2] { return pointers_.get(); }

 private:
  std::vector<std::pair<std::string, std::string>> list_;
  std::unique_ptr<const char*[][2]> pointers_;
};

// The endpoint the gateway listens on for its clients.
std::string EndpointOf(const GatewayConfig& config) {
  return std::string(config.tls.enabled ? "giop:ssl:" : "giop:tcp:") +
         HostForUri(config.host) + ":" +
         (config.port ? std::to_string(config.port) : std::string());
}

// The endpoints (with [tls], a plain one too when plain_port is given) and
// the settings that serve a site.
std::vector<std::pair<std::string, std::string>> ServingOrbOptions(
    const GatewayConfig& config) {
  std::vector<std::pair<std::string, std::string>> options = {
      {"endPoint", EndpointOf(config)}};
  if (config.tls.enabled && config.tls.plain_port > 0) {
    options.push_back({"endPoint", "giop:tcp:" + HostForUri(config.host) + ":" +
                                       std::to_string(config.tls.plain_port)});
  }
  for (auto& option : SharedOrbOptions(config)) options.push_back(option);
  return options;
}

// The gateway's object published: its ORB and services, and the port its
// reference names.
struct Published {
  CORBA::ORB_var orb;
  std::unique_ptr<Services> services;
  int port = -1;
};

// Starts the ORB with options, publishes the gateway's object under the
// configured key and starts its services over database. Throws what the ORB
// throws.
void Publish(const GatewayConfig& config, const OrbInitOptions& options,
             rlim_t descriptors, Database* database, Published* published) {
  int orb_argc = 0;
  published->orb =
      CORBA::ORB_init(orb_argc, nullptr, "omniORB4", options.get());
  CORBA::ORB_ptr orb = published->orb;
  InstallConnectionGate(SharedConnectionLimits(config, descriptors),
                        [](const std::string& line) { Say(line); });
  CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();  // the ORB listens from here on
  LetTheNextGatewayTakeThePort();
  PortableServer::ObjectId_var id =
      PortableServer::string_to_ObjectId(config.object_key.c_str());
  CORBA::Object_var reference =
      poa->create_reference_with_id(id, "IDL:LmCorbaServiceGateway:1.0");
  published->port = config.tls.enabled ? PublishedTlsPort(reference)
                                       : PublishedPort(reference);
  CORBA::String_var ior = orb->object_to_string(reference);
  ServicesOptions service_options;
  service_options.users_file = config.users_file;
  service_options.port_number = published->port;
  service_options.max_objects = config.max_objects;
  service_options.server_id = std::string(kProgram) + " " + LM_GATEWAY_VERSION;
  published->services = std::make_unique<Services>(
      database, SharedServicesOptions(config, service_options));
  Services* services = published->services.get();
  services->StartExpiry(ExpiryPeriod(config));
  // A client that goes away during a call has its work ended at once.
  WatchConnections([services](const std::string& connection) {
    services->ConnectionLost(connection);
  });
  const pid_t self = getpid();
  // From the gateway's shutdown on, requests that arrive are turned away
  // (TRANSIENT) while the process ends, so that a client that comes in
  // that moment finds no gateway, rather than one that goes away under
  // its login, and the gateway its connect starts takes the port.
  PortableServer::POAManager_var stopping = manager;
  GatewayServant* servant = new GatewayServant(  // reference counted by the POA
      services,
      [self, stopping, ends = config.ends_at_last_shutdown] {
        // A gateway run as a service outlives its clients' shutdowns.
        if (!ends) return;
        try {
          stopping->discard_requests(false);
        } catch (const CORBA::Exception&) {
        }
        kill(self, SIGUSR1);
      },
      ior.in());
  poa->activate_object_with_id(id, servant);
  servant->_remove_ref();  // the POA holds it now
}

// The end after a stop: new calls are turned away; the calls in progress
// (the shutdown call's reply included) are waited for, but not for ever.
void Stop(const GatewayConfig& config, Published* published) {
  CORBA::ORB_ptr orb = published->orb;
  try {
    PortableServer::POA_var poa = PortableServer::POA::_narrow(
        CORBA::Object_var(orb->resolve_initial_references("omniINSPOA")));
    PortableServer::POAManager_var(poa->the_POAManager())
        ->discard_requests(false);
  } catch (const CORBA::Exception&) {
  }
  EndWithin(config.stop_seconds);
  try {
    orb->shutdown(true);
    orb->destroy();
  } catch (const CORBA::Exception& e) {
    Say(std::string("the ORB did not shut down cleanly (") + e._name() + ")");
  }
  StopWatchingConnections();
  published->services.reset();
}

int Run(int argc, char** argv) {
  Arguments arguments;
  if (std::optional<int> code = ReadArguments(argc, argv, &arguments)) {
    return *code;
  }
  g_status_path = GatewayStatusPath(SiteFolderOf(arguments.config_path));

  // Signals that end the gateway are taken by sigwait in this thread; every
  // thread the ORB starts inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  GatewayConfig config;
  if (const Status loaded = LoadGatewayConfig(arguments.config_path, &config);
      !loaded.ok()) {
    return StartFailed(2, loaded.message());
  }
  StatementParts::Configure(config.statement_parts);
  if (const Status usable = CheckSiteFiles(config); !usable.ok()) {
    return StartFailed(2, usable.message());
  }
  std::unique_ptr<Database> database;
  if (const Status made = MakeDatabase(config.database, &database);
      !made.ok()) {
    return StartFailed(2, made.message());
  }
  if (config.port != 0) {
    PortState state;
    if (const Status probed = ProbePortWithGrace(config, &state);
        !probed.ok()) {
      return StartFailed(2, probed.message());
    }
    if (state == PortState::kInUse) return PortInUse(config);
  }

  const rlim_t descriptors = RaiseDescriptorLimit();
  KeepFreedHeapTails();
  WipeLibxml2Memory();
  xmlInitParser();
  if (config.tls.enabled) {
    if (const Status set_up = SetUpTls(config.tls); !set_up.ok()) {
      return StartFailed(2, set_up.message());
    }
  }
  const OrbInitOptions orb_options(ServingOrbOptions(config));
  Published published;
  try {
    Publish(config, orb_options, descriptors, database.get(), &published);
  } catch (const CORBA::Exception& e) {
    PortState state;
    if (config.port != 0 && ProbePort(config.host, config.port, &state).ok() &&
        state == PortState::kInUse) {
      return PortInUse(config);
    }
    return StartFailed(2, std::string("cannot publish the gateway on ") +
                              EndpointOf(config) + " (" + e._name() + ")");
  }
  RecordRunning();
  if (arguments.announce) {
    std::printf("%s: listening on corbaloc:%s:%s:%d/%s\n", kProgram,
                config.tls.enabled ? "ssliop" : "iiop",
                HostForUri(config.host).c_str(), published.port,
                config.object_key.c_str());
    std::fflush(stdout);
  }

  WaitForStop(stop_signals, *published.services, config);
  Stop(config, &published);
  return 0;
}

}  // namespace
}  // namespace lm::gateway

int main(int argc, char** argv) { return lm::gateway::Run(argc, argv); }
