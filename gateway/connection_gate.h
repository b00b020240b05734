// Limits on the client connections the gateway accepts: all together, and
// from one peer address, so that idle connections of one peer cannot use up
// the descriptors that everyone else's calls need. A connection over a
// limit is closed as soon as it is accepted.
//
// Threads: the check runs on the ORB's accepting thread; it has its own
// lock.
#ifndef LM_GATEWAY_CONNECTION_GATE_H_
#define LM_GATEWAY_CONNECTION_GATE_H_

#include <functional>
#include <string>

namespace lm::gateway {

struct ConnectionLimits {
  int max_connections = 1000;
  int max_connections_per_peer = 100;
};

// Installs the check on the ORB's accepted connections; call once, after
// ORB_init and before the POA manager is activated. log receives one line
// when connections are turned away (at most one a second).
void InstallConnectionGate(const ConnectionLimits& limits,
                           std::function<void(const std::string&)> log);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_CONNECTION_GATE_H_
