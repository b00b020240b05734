// Choosing a live server of the site's list by asking its port.
#include "login/server_choice.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>

#include "common/ascii_text.h"
#include "login/server_list.h"
#include "platform/machine_setting.h"
#include "platform/settings_file.h"

namespace lm {
namespace {

// Whether a TCP connection to address is made within ms; else false with
// the reason (strerror's words, or "no answer within N ms").
bool Answers(const addrinfo& address, int ms, std::string* why) {
  const int fd = ::socket(address.ai_family,
                          address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool made = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!made && errno == EINPROGRESS) {
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&wait, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      *why = "no answer within " + std::to_string(ms) + " ms";
    } else if (ready > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      made = error == 0;
      if (!made) *why = std::strerror(error);
    } else {
      *why = std::strerror(errno);
    }
  } else if (!made) {
    *why = std::strerror(errno);
  }
  ::close(fd);
  return made;
}

// Whether host:port accepts a TCP connection within ms (its first address
// that does counts); else false with the reason.
bool PortAnswers(const ConnectInfo& server, int ms, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up =
      ::getaddrinfo(server.host.c_str(), server.port.c_str(), &hints, &found);
  if (looked_up != 0) {
    *why = ::gai_strerror(looked_up);
    return false;
  }
  bool answered = false;
  for (addrinfo* a = found; a != nullptr && !answered; a = a->ai_next)
    answered = Answers(*a, ms, why);
  ::freeaddrinfo(found);
  return answered;
}

// The place the next choice of this process begins at.
size_t NextStart() {
  static std::atomic<size_t> next{std::random_device{}()};
  return next.fetch_add(1);
}

}  // namespace

std::vector<std::string> SplitServerNames(std::string_view list) {
  std::vector<std::string> names;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view name = TrimBlanks(list.substr(0, comma));
    if (!name.empty()) names.emplace_back(name);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

ServerChoice ChooseLiveServer(const std::vector<std::string>& names,
                              int probe_ms) {
  ServerChoice choice;
  if (names.empty()) {
    choice.failure = "no server is named";
    return choice;
  }
  const DestinationPathSetting site = ReadDestinationPath();
  if (site.status != DestinationPathSetting::kFound) {
    choice.failure =
        "the machine-wide setting names no site folder (DestinationPath), so "
        "there is no server list";
    return choice;
  }
  const ServerList list = read_site_servers(site.value);
  std::vector<ConnectInfo> servers;
  for (const std::string& name : names) {
    std::optional<ConnectInfo> entry;
    for (size_t i = 0; i < list.size() && !entry; ++i) {
      if (list.at(i).name == name) entry = list.at(i);
    }
    if (!entry) {
      choice.failure = "the server " + name +
                       " is not in the site's server list (" +
                       site_file_path(site.value, "odbc.cfg") + ")";
      return choice;
    }
    servers.push_back(*entry);
  }
  const size_t start = NextStart() % servers.size();
  std::string reasons;
  for (size_t k = 0; k < servers.size(); ++k) {
    const ConnectInfo& server = servers[(start + k) % servers.size()];
    std::string why;
    if (PortAnswers(server, probe_ms, &why)) {
      choice.name = server.name;
      choice.reference = format_gateway_reference(server);
      return choice;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons +=
        server.name + " (" + server.host + ":" + server.port + ": " + why + ")";
  }
  choice.failure =
      "no gateway of the servers named answers on its port: " + reasons;
  return choice;
}

Status SaveChosenReference(const std::string& profile,
                           const std::string& reference) {
  if (profile.empty()) {
    return Status::Failure("no home folder is known for the login profile");
  }
  return WriteSettingsEntry(profile, "Login", "LastIOR", reference);
}

}  // namespace lm
