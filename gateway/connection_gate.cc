// The accept-side check of client connections, as an omniORB interceptor.
//
// omniORB tells when it accepts a connection but not when it closes one, so
// the gate keeps each accepted connection's socket (its descriptor and the
// socket's inode) and counts only those whose descriptor still names the
// same socket.
#include "gateway/connection_gate.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/omniInterceptors.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

// omniORB's strand and TCP connection classes, to learn an accepted
// connection's socket.
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/tcpConnection.h>

#include "gateway/services.h"

namespace lm::gateway {
namespace {

struct Accepted {
  int fd;
  dev_t device;
  ino_t inode;
  std::string peer;
};

struct Gate {
  ConnectionLimits limits;
  std::function<void(const std::string&)> log;
  std::mutex mu;
  std::vector<Accepted> open;
  std::chrono::steady_clock::time_point last_log{};
  long turned_away = 0;  // since the last log line
};

Gate* gate = nullptr;

bool StillOpen(const Accepted& a) {
  struct stat info;
  return fstat(a.fd, &info) == 0 && info.st_dev == a.device &&
         info.st_ino == a.inode;
}

CORBA::Boolean CheckAccepted(
    omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
  auto* tcp = dynamic_cast<omni::tcpConnection*>(info.strand.connection);
  if (!tcp) return true;  // another transport keeps its own limits
  const int fd = tcp->handle();
  struct stat socket_info;
  if (fstat(fd, &socket_info) != 0) return true;
  const char* address = info.peeraddress();
  const std::string peer = Caller::FromPeerAddress(address ? address : "").peer;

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
  const char* why = nullptr;
  if (gate->open.size() >= static_cast<size_t>(gate->limits.max_connections)) {
    why = "the gateway has too many open connections";
  } else if (from_peer >=
             static_cast<size_t>(gate->limits.max_connections_per_peer)) {
    why = "too many open connections from this address";
  }
  if (!why) {
    gate->open.push_back(
        Accepted{fd, socket_info.st_dev, socket_info.st_ino, peer});
    return true;
  }
  info.reject = 1;
  info.why = why;
  ++gate->turned_away;
  const auto now = std::chrono::steady_clock::now();
  if (now - gate->last_log >= std::chrono::seconds(1)) {
    gate->log("turned away " + std::to_string(gate->turned_away) +
              " connection(s), the last from " + peer + ": " + why);
    gate->turned_away = 0;
    gate->last_log = now;
  }
  return true;
}

}  // namespace

void InstallConnectionGate(const ConnectionLimits& limits,
                           std::function<void(const std::string&)> log) {
  gate = new Gate{limits, std::move(log), {}, {}, {}, 0};
  omniORB::getInterceptors()->serverAcceptConnection.add(CheckAccepted);
}

}  // namespace lm::gateway
