// The accept-side check of client connections, as an omniORB interceptor,
// and the watch over the accepted ones.
//
// omniORB tells when it accepts a connection but not when it closes one, so
// the gate keeps each accepted connection's socket (its descriptor and the
// socket's inode) and counts only those whose descriptor still names the
// same socket; the watch acts on a descriptor only after the same check,
// under the lock.
#include "gateway/connection_gate.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// omniORB's strand and socket classes, to learn an accepted connection's
// socket.
#include <omniORB4/internal/SocketCollection.h>
#include <omniORB4/internal/giopStrand.h>

#include "gateway/services.h"

namespace lm::gateway {
namespace {

using Clock = std::chrono::steady_clock;

// The socket of an accepted connection, of either transport: omniORB's TCP
// and SSL connections both hold their socket as a SocketHolder (the SSL
// transport lives in the TLS plug-in, so its class is not named here), and
// the TLS session runs over that same TCP socket, so its end, keepalive and
// shutdown are the socket's. -1 for a connection of another kind.
class SocketOf : public omni::SocketHolder {
 public:
  static int Find(omni::giopConnection* connection) {
    auto* holder = dynamic_cast<omni::SocketHolder*>(connection);
    if (!holder) return -1;
    constexpr omni::SocketHandle_t omni::SocketHolder::*kSocket =
        &SocketOf::pd_socket;
    return static_cast<int>(holder->*kSocket);
  }
};

struct Accepted {
  int fd;
  dev_t device;
  ino_t inode;
  std::string connection;  // as Caller::connection names it
  std::string peer;
  Clock::time_point accepted_at;
  int calls = 0;           // calls over it in progress
  bool logged_in = false;  // it has carried a logged-in client's call
  bool shut = false;       // shut down for want of a login
  bool lost = false;       // reported as closed during a call
};

struct Gate {
  ConnectionLimits limits;
  std::function<void(const std::string&)> log;
  std::mutex mu;
  std::vector<Accepted> open;
  // The last logged-in call from each address.
  std::map<std::string, Clock::time_point> logged_in_peers;
  Clock::time_point last_log{};
  // Since the last log line:
  long turned_away = 0;
  std::string turned_away_last;  // the peer and the reason of the last
  long shut_unlogged = 0;
  std::string shut_unlogged_last;  // its peer

  // The watch.
  std::function<void(const std::string&)> lost;
  std::thread watch;
  std::condition_variable wake;
  bool stopping = false;
};

Gate* gate = nullptr;

bool StillOpen(const Accepted& a) {
  struct stat info;
  return fstat(a.fd, &info) == 0 && info.st_dev == a.device &&
         info.st_ino == a.inode;
}

Accepted* FindLocked(const std::string& connection) {
  for (Accepted& a : gate->open) {
    if (a.connection == connection) return &a;
  }
  return nullptr;
}

// One line for what was turned away and closed since the last one, when a
// second has passed since it. With gate->mu.
void LogLocked(Clock::time_point now) {
  if (gate->turned_away == 0 && gate->shut_unlogged == 0) return;
  if (now - gate->last_log < std::chrono::seconds(1)) return;
  std::string line;
  if (gate->turned_away > 0) {
    line = "turned away " + std::to_string(gate->turned_away) +
           " connection(s), the last from " + gate->turned_away_last;
  }
  if (gate->shut_unlogged > 0) {
    if (!line.empty()) line += "; ";
    line += "closed " + std::to_string(gate->shut_unlogged) +
            " connection(s) that carried no login within " +
            std::to_string(gate->limits.login_within.count() / 1000) +
            " s, the last from " + gate->shut_unlogged_last;
  }
  gate->log(line);
  gate->turned_away = 0;
  gate->shut_unlogged = 0;
  gate->last_log = now;
}

// TCP keepalive with the gate's timings, so that a peer that is cut off
// puts its socket in error within about idle + interval * count.
void KeepAlive(int fd) {
  const ConnectionLimits& limits = gate->limits;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &limits.keepalive_idle_seconds,
             sizeof limits.keepalive_idle_seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &limits.keepalive_interval_seconds,
             sizeof limits.keepalive_interval_seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &limits.keepalive_count,
             sizeof limits.keepalive_count);
}

// Whether an address has had a logged-in call recently. With gate->mu.
bool PeerLoggedInLocked(const std::string& peer, Clock::time_point now) {
  auto it = gate->logged_in_peers.find(peer);
  return it != gate->logged_in_peers.end() &&
         now - it->second <= gate->limits.logged_in_peer_memory;
}

CORBA::Boolean CheckAccepted(
    omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
  const int fd = SocketOf::Find(info.strand.connection);
  if (fd < 0) return true;  // another transport keeps its own limits
  struct stat socket_info;
  if (fstat(fd, &socket_info) != 0) return true;
  const char* address = info.peeraddress();
  const Caller caller = Caller::FromPeerAddress(address ? address : "");
  const std::string& peer = caller.peer;
  const Clock::time_point now = Clock::now();

  std::lock_guard<std::mutex> lock(gate->mu);
  // A descriptor the ORB has closed (or reused for this very socket) is no
  // longer counted.
  std::vector<Accepted>& open = gate->open;
  open.erase(std::remove_if(open.begin(), open.end(),
                            [fd](const Accepted& a) {
                              return a.fd == fd || !StillOpen(a);
                            }),
             open.end());
  const size_t from_peer = static_cast<size_t>(
      std::count_if(open.begin(), open.end(),
                    [&peer](const Accepted& a) { return a.peer == peer; }));
  const ConnectionLimits& limits = gate->limits;
  const char* why = nullptr;
  if (open.size() >= static_cast<size_t>(limits.max_connections)) {
    why = "the gateway has too many open connections";
  } else if (from_peer >=
             static_cast<size_t>(limits.max_connections_per_peer)) {
    why = "too many open connections from this address";
  } else if (!PeerLoggedInLocked(peer, now)) {
    const size_t not_logged_in = static_cast<size_t>(
        std::count_if(open.begin(), open.end(),
                      [](const Accepted& a) { return !a.logged_in; }));
    if (not_logged_in + static_cast<size_t>(limits.reserved_for_logged_in) >=
        static_cast<size_t>(limits.max_connections)) {
      why =
          "the connections without a login have used up their share; the "
          "rest is kept for logged-in clients";
    }
  }
  if (!why) {
    KeepAlive(fd);
    Accepted accepted{
        fd, socket_info.st_dev, socket_info.st_ino, caller.connection, peer,
        now};
    open.push_back(std::move(accepted));
    return true;
  }
  info.reject = 1;
  info.why = why;
  ++gate->turned_away;
  gate->turned_away_last = peer + ": " + why;
  LogLocked(now);
  return true;
}

// One round of the watch: connections without a login past their time are
// shut down, and the connections with a call in progress whose peer has
// gone are returned, each once.
std::vector<std::string> WatchRoundLocked(Clock::time_point now) {
  std::vector<Accepted>& open = gate->open;
  open.erase(std::remove_if(open.begin(), open.end(),
                            [](const Accepted& a) { return !StillOpen(a); }),
             open.end());
  std::vector<pollfd> polled;
  std::vector<Accepted*> of_polled;
  for (Accepted& a : open) {
    if (a.calls > 0) {
      if (a.lost) continue;
      polled.push_back(pollfd{a.fd, POLLRDHUP, 0});
      of_polled.push_back(&a);
    } else if (!a.logged_in && !a.shut &&
               now - a.accepted_at >= gate->limits.login_within) {
      // The ORB's thread of the connection sees its end and closes it.
      shutdown(a.fd, SHUT_RDWR);
      a.shut = true;
      ++gate->shut_unlogged;
      gate->shut_unlogged_last = a.peer;
    }
  }
  std::vector<std::string> lost;
  if (!polled.empty() &&
      poll(polled.data(), static_cast<nfds_t>(polled.size()), 0) > 0) {
    for (size_t i = 0; i < polled.size(); ++i) {
      // Data alone is the client's next request: only an end or an error
      // says that it has gone.
      if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
      of_polled[i]->lost = true;
      lost.push_back(of_polled[i]->connection);
    }
  }
  LogLocked(now);
  return lost;
}

void WatchLoop() {
  pthread_setname_np(pthread_self(), "connections");
  std::unique_lock<std::mutex> lock(gate->mu);
  while (!gate->wake.wait_for(lock, gate->limits.watch_period,
                              [] { return gate->stopping; })) {
    const std::vector<std::string> lost = WatchRoundLocked(Clock::now());
    if (lost.empty()) continue;
    lock.unlock();
    for (const std::string& connection : lost) gate->lost(connection);
    lock.lock();
  }
}

}  // namespace

void InstallConnectionGate(const ConnectionLimits& limits,
                           std::function<void(const std::string&)> log) {
  gate = new Gate;
  gate->limits = limits;
  gate->log = std::move(log);
  omniORB::getInterceptors()->serverAcceptConnection.add(CheckAccepted);
}

void WatchConnections(std::function<void(const std::string&)> lost) {
  if (!gate || gate->watch.joinable()) return;
  gate->lost = std::move(lost);
  gate->watch = std::thread(WatchLoop);
}

void StopWatchingConnections() {
  if (!gate || !gate->watch.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(gate->mu);
    gate->stopping = true;
  }
  gate->wake.notify_all();
  gate->watch.join();
}

CallOnConnection::CallOnConnection(std::string connection)
    : connection_(std::move(connection)) {
  if (!gate || connection_.empty()) return;
  std::lock_guard<std::mutex> lock(gate->mu);
  if (Accepted* a = FindLocked(connection_)) ++a->calls;
}

CallOnConnection::~CallOnConnection() {
  if (!gate || connection_.empty()) return;
  std::lock_guard<std::mutex> lock(gate->mu);
  if (Accepted* a = FindLocked(connection_)) {
    if (a->calls > 0) --a->calls;
  }
}

void ConnectionLoggedIn(const std::string& connection) {
  if (!gate || connection.empty()) return;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(gate->mu);
  Accepted* a = FindLocked(connection);
  if (!a) return;
  a->logged_in = true;
  auto& peers = gate->logged_in_peers;
  if (peers.size() >= 4096) {
    // Made only by logged-in calls; the old ones go once there are many.
    for (auto it = peers.begin(); it != peers.end();) {
      it = now - it->second > gate->limits.logged_in_peer_memory
               ? peers.erase(it)
               : std::next(it);
    }
  }
  peers[a->peer] = now;
}

}  // namespace lm::gateway
