// Limits on the client connections the gateway accepts, and the watch over
// them: all together, and from one peer address, so that idle connections
// of one peer cannot use up the descriptors that everyone else's calls
// need; a share of the limit kept for the peers that logged in; a short
// time for each connection to carry a logged-in client's call; and a watch
// for clients that go away while a call of theirs runs. A connection over a
// limit is closed as soon as it is accepted.
//
// A connection is logged in once a call over it belongs to a logged-in
// client (ConnectionLoggedIn, told by the services). A connection that is
// not, login_within after its accept and with no call in progress, is shut
// down (its thread in the ORB sees the end and closes it). A new connection
// from an address without a logged-in call in the last
// logged_in_peer_memory is turned away once the connections not logged in
// hold all but reserved_for_logged_in of max_connections.
//
// While a call runs, the ORB's thread of its connection does not read the
// socket, so the watch polls the sockets of connections with a call in
// progress: a peer that has shut its side, or a socket in error (a reset,
// or TCP keepalive's probes unanswered after a network cut), is reported
// once to the handler given to WatchConnections. A connection that closes
// with no call in progress is the ORB's to close and is not reported: a
// client ORB closes idle connections and comes back over new ones.
//
// Threads: the accept check runs on the ORB's accepting thread, calls
// begin and end on the ORB's worker threads, the watch has a thread of its
// own; all share one lock, and the handler runs without it.
#ifndef LM_GATEWAY_CONNECTION_GATE_H_
#define LM_GATEWAY_CONNECTION_GATE_H_

#include <chrono>
#include <functional>
#include <string>

namespace lm::gateway {

struct ConnectionLimits {
  int max_connections = 1000;
  int max_connections_per_peer = 100;
  // Of max_connections, usable only by connections from the addresses of
  // logged-in clients.
  int reserved_for_logged_in = 200;
  // A connection that has carried no logged-in call this long is closed.
  std::chrono::milliseconds login_within{std::chrono::seconds(10)};
  // An address counts as a logged-in client's this long after its last
  // logged-in call.
  std::chrono::milliseconds logged_in_peer_memory{std::chrono::seconds(1800)};
  // TCP keepalive on each accepted socket: the first probe after this much
  // silence, then one each interval; after count unanswered the socket is
  // in error.
  int keepalive_idle_seconds = 20;
  int keepalive_interval_seconds = 5;
  int keepalive_count = 4;
  // How often the watch looks at the connections.
  std::chrono::milliseconds watch_period{250};
};

// Installs the check on the ORB's accepted connections; call once, after
// ORB_init and before the POA manager is activated. log receives one line
// when connections are turned away or closed (at most one a second).
void InstallConnectionGate(const ConnectionLimits& limits,
                           std::function<void(const std::string&)> log);

// Starts the watch's thread; lost(connection) is called from it, once for
// each connection (Caller::connection) that closed while a call over it was
// in progress. Without an installed gate, does nothing.
void WatchConnections(std::function<void(const std::string&)> lost);
// Ends the watch's thread; after it returns lost is not called again.
void StopWatchingConnections();

// A call over connection (Caller::connection; "" for a call from inside the
// process, which is not watched) in progress, for its lifetime.
class CallOnConnection {
 public:
  explicit CallOnConnection(std::string connection);
  ~CallOnConnection();
  CallOnConnection(const CallOnConnection&) = delete;
  CallOnConnection& operator=(const CallOnConnection&) = delete;

 private:
  std::string connection_;
};

// A call over connection belongs to a logged-in client: the connection is
// kept, and its address may use the reserved share.
void ConnectionLoggedIn(const std::string& connection);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_CONNECTION_GATE_H_
