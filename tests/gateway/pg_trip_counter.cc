// The round-trip counting relay of the PostgreSQL tests.
#include "tests/gateway/pg_trip_counter.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lm::gateway::test {
namespace {

sockaddr_un SocketAddress(const std::string& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/.s.PGSQL.5432";
  if (path.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The value of key= in a libpq option text.
std::string OptionValue(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  const size_t end = text.find_first_of(" \n", start);
  return text.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace

PgTripCounter::PgTripCounter(const std::string& upstream)
    : upstream_(upstream) {
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = SocketAddress(dir_.path());
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address),
           sizeof address) != 0 ||
      listen(listener_, 64) != 0 || pipe(wake_) != 0) {
    throw std::runtime_error("the trip counter cannot listen: " +
                             std::string(std::strerror(errno)));
  }
  thread_ = std::thread([this] { Run(); });
}

PgTripCounter::~PgTripCounter() {
  const char stop = 's';
  if (write(wake_[1], &stop, 1) != 1) {
  }
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void PgTripCounter::Run() {
  // Each connection is relayed by a thread a direction, so that a side that
  // does not read (a gateway sending a cancel on a connection of its own
  // while rows wait for it) holds up nothing else.
  std::vector<std::thread> relays;
  std::vector<int> sockets;
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (!(fds[1].revents & POLLIN)) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = SocketAddress(upstream_);
    if (client < 0 || server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
      if (client >= 0) close(client);
      if (server >= 0) close(server);
      continue;
    }
    ++connections_;
    sockets.push_back(client);
    sockets.push_back(server);
    // Whether the server spoke last on this connection (the start counts).
    auto server_spoke = std::make_shared<std::atomic<bool>>(true);
    const auto relay = [this, server_spoke](int from, int to, bool upward) {
      char buffer[65536];
      for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0) break;
        if (upward) {
          if (server_spoke->exchange(false)) ++trips_;
        } else {
          server_spoke->store(true);
        }
        ssize_t sent = 0;
        while (sent < got) {
          const ssize_t n = write(to, buffer + sent, got - sent);
          if (n <= 0) break;
          sent += n;
        }
        if (sent < got) break;
      }
      shutdown(to, SHUT_WR);
      shutdown(from, SHUT_RD);
    };
    relays.emplace_back(relay, client, server, true);
    relays.emplace_back(relay, server, client, false);
  }
  for (int fd : sockets) shutdown(fd, SHUT_RDWR);
  for (std::thread& relay : relays) relay.join();
  for (int fd : sockets) close(fd);
}

std::string ClusterSocketFolder(const std::string& database_section) {
  return OptionValue(database_section, "host");
}

std::string ThroughCounter(const std::string& database_section,
                           const PgTripCounter& counter) {
  const std::string host = "host=" + ClusterSocketFolder(database_section);
  std::string section = database_section;
  const size_t at = section.find(host);
  if (at == std::string::npos) {
    throw std::runtime_error("no host= in " + database_section);
  }
  return section.replace(at, host.size(), "host=" + counter.folder());
}

}  // namespace lm::gateway::test
