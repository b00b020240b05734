// The remote services behind the gateway object: the server objects
// (`LmKOLTService`, `KOLTServer`), their sessions (`KOLTSession`), the login
// service (`LmLoginService`) and the sessions' ODBC services
// (`KOLTOdbcService`). Invoke hands one request document to the method it
// names and returns the reply document.
//
// Objects are named by random ids; every request's `lmcorba_objid` must
// name a live object of the kind its service expects. Closing a server
// object closes its sessions, closing a session closes its ODBC service.
//
// The gateway is shared by every client of a site, so each server object
// belongs to the client connection that asked for it: the gateway's own
// shutdown ends the process only when no client's server object is left,
// quotas count objects per connection and per peer address, objects unused
// for too long are closed, and failed logins slow down the next ones of the
// same user and of the same address.
//
// Every peer is a stranger until a login reaches its server object, so the
// server objects that no login has reached draw from a pool of their own,
// all peers together and per peer address, and each holds one session (with
// its ODBC service) until then: strangers hold at most three objects per
// place in the pool, and the rest of max_objects (and of
// max_objects_per_peer) stays for the objects of logged-in clients. A
// stranger's server object that no login reached within login_window is
// closed, used or not. When the pool or an address's share is full, a new
// server object takes the place of a stranger's that waited longest for its
// login, of an address or connection that holds more of the pool than the
// caller's (MakeRoomForStrangerLocked), so that a client that has just come
// in gets its place next to strangers who hold theirs.
//
// One password check per connect, at the login, and only a bounded number
// of checks at once (each takes the memory of its hash while it runs). The
// login message names no
// object: its verdict goes to the sessions made over the same client
// connection that have none yet. An accepted login keeps a keyed digest of
// its user and password on them (never the password); a refused one keeps
// the refusal and is answered with a non-empty reply that carries it, so
// that the client goes on to SQLConnect. SQLConnect opens the data source
// only for the credentials whose digest its session holds (compared in
// constant time); a refused session, a session without a login, or other
// credentials than the login's are refused there with native_error_code
// kLoginRefused, and every other method of a refused session's ODBC
// service is refused alike. An accepted login that found no session on its
// connection (an ORB may send overlapping calls over another connection) is
// kept for a while for the same peer and user, for one SQLConnect to claim.
// An SQLConnect that its own session's login does not answer is a try at
// the logins of others: it waits its turn and is logged as a failed login
// is, and only the right credentials take a login of another session or
// one waiting to be claimed; a wrong try leaves every login as it was.
//
// Threads: Invoke may be called from many threads at once. The object table
// has one lock, held only to look up, add or remove entries; each ODBC
// service has its own lock (see odbc_service.h). A login that has to wait
// sleeps without holding any lock.
#ifndef LM_GATEWAY_SERVICES_H_
#define LM_GATEWAY_SERVICES_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "gateway/database.h"
#include "gateway/method_replies.h"
#include "gateway/request_reader.h"
#include "gateway/users_file.h"

namespace lm::gateway {

class OdbcService;

struct ServicesOptions {
  std::string users_file;      // salted password hashes
  int32_t port_number = 0;     // the gateway's port, given back by SQLConnect
  int32_t max_objects = 1000;  // open server objects, sessions, ODBC services
  std::string server_id;       // the gateway's name and version (<= 32 bytes)
  // --- the shared gateway: quotas, expiry, logins ---
  int32_t max_objects_per_connection = 100;
  int32_t max_objects_per_peer = 300;
  std::chrono::milliseconds object_idle{std::chrono::seconds(1800)};
  std::chrono::milliseconds login_idle{std::chrono::seconds(120)};
  // Server objects that no login has reached (each with at most one session
  // and its ODBC service), all peers together and from one address.
  int32_t max_unauthenticated_servers = 200;
  int32_t max_unauthenticated_servers_per_peer = 50;
  // How long after it was made a server object may wait for a login to
  // reach it. The module asks for the password before it makes any object,
  // then sends getKoltServer, createSession, login, getOdbcService and
  // SQLConnect one after the other with nobody in between: the window spans
  // round trips, not typing. The login's own waits (its turn after failed
  // logins, its place in the line of password checks, the hash) do not
  // count: while a login from its address is in progress the window waits,
  // and the login's end starts it afresh for the calls after it. 15 s is
  // many times the round trips of a slow network.
  std::chrono::milliseconds login_window{std::chrono::seconds(15)};
  // A stranger's server object that is the only one of its connection and
  // had a call this recently is taken to be a connect between two of its
  // calls, and keeps its place in the pool (see MakeRoomForStrangerLocked).
  std::chrono::milliseconds connect_midway{std::chrono::seconds(2)};
  std::chrono::milliseconds login_delay{500};  // after the first failure
  std::chrono::milliseconds login_delay_max{30000};
  // Password checks running at once; the other logins wait in line, each
  // at most login_delay_max (at least a second).
  int32_t max_password_checks = 4;
  // Where the one line of each failed login goes (standard error when
  // empty).
  std::function<void(const std::string&)> log;
  // Told the connection (Caller::connection) of each call that belongs to
  // a logged-in client: an accepted login, or a call on the objects of a
  // server object a login has reached. May be empty.
  std::function<void(const std::string& connection)> logged_in_call;
};

// Who sends a call: the client connection's peer address and port, and the
// address alone. Both empty for a call from inside the process, which has
// no quota and whose failed logins are not slowed down.
struct Caller {
  std::string connection;  // e.g. "127.0.0.1:40312"
  std::string peer;        // e.g. "127.0.0.1"
  // From the ORB's peer address ("giop:tcp:127.0.0.1:40312",
  // "giop:tcp:[::1]:40312").
  static Caller FromPeerAddress(std::string_view address);
};

// The increasing delay after failed logins, per user and per peer address.
class LoginThrottle {
 public:
  LoginThrottle(std::chrono::milliseconds first, std::chrono::milliseconds max)
      : first_(first), max_(max) {}
  // Waits (holding no lock) until user and peer may try again: at most the
  // longest delay for the user's sake. False, at once, when the peer's own
  // turn is further away than the longest delay (its attempts came in
  // together): the attempt is then refused without looking at the password.
  bool WaitForTurn(const std::string& user, const std::string& peer);
  // Records a refusal of what ("login", "SQLConnect"); returns the one log
  // line for it.
  std::string Refused(const std::string& user, const std::string& peer,
                      const char* what = "login");
  // A login of user succeeded: its own delay ends.
  void Accepted(const std::string& user);

 private:
  using Clock = std::chrono::steady_clock;
  struct Record {
    int failures = 0;
    Clock::time_point next{};  // no attempt before this
    Clock::time_point last{};  // the last refusal
  };
  std::chrono::milliseconds DelayAfter(int failures) const;
  Record& At(std::unordered_map<std::string, Record>* records,
             const std::string& key, Clock::time_point now);

  const std::chrono::milliseconds first_, max_;
  std::mutex mu_;
  std::unordered_map<std::string, Record> users_, peers_;
};

// Lets at most a bound of password checks run at once; the others wait in
// line, first come first served.
class CheckGate {
 public:
  explicit CheckGate(int bound) : bound_(bound > 0 ? bound : 1) {}
  // Waits (holding no lock of the caller's) until a check may start, or
  // until deadline: false then, and the place in the line is given up.
  // Each true is followed by one Leave.
  bool Enter(std::chrono::steady_clock::time_point deadline);
  void Leave();

 private:
  const int bound_;
  std::mutex mu_;
  std::condition_variable turn_;
  int running_ = 0;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> line_;  // the tickets of those waiting, oldest first
};

class Services {
 public:
  // database must outlive the services.
  Services(Database* database, ServicesOptions options);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The reply to one request. Never throws: every failure, a malformed
  // document included, is answered in the values of the method's reply
  // (a refused login in native_error_code and error; a login document that
  // cannot be read with exactly `<LmResponse/>`).
  std::string Invoke(std::string_view service, std::string_view method,
                     std::string_view document, const Caller& caller = {});

  // The gateway's own shutdown, sent by caller: closes the server objects
  // that were made over the caller's connection and that no login has
  // reached (what a refused login leaves behind), then answers whether the
  // process may end: true only when no client's server object is left.
  bool GatewayShutdown(const Caller& caller);

  // Closes every server object (with its sessions and services) that no
  // call has used for longer than its idle time: object_idle once a login
  // has reached it, login_idle before; and those that no login reached
  // within login_window (unless a login from their address is in
  // progress). Objects with a call in progress are kept. Returns how many
  // server objects were closed.
  size_t ExpireIdle(std::chrono::steady_clock::time_point now);
  // Runs ExpireIdle about every period on a thread of its own until the
  // services go.
  void StartExpiry(std::chrono::milliseconds period);

  // The client connection (Caller::connection) closed while a call over it
  // was in progress: its client has gone. Closes, at once, every server
  // object (with its sessions and services) that has a call over that
  // connection in progress or that was made over it; the running
  // statements are stopped and the open transactions rolled back, as at a
  // shutdown. Returns how many server objects were closed; one log line
  // when any were.
  size_t ConnectionLost(const std::string& connection);

  // Since when no object has been open (the start, or the close of the last
  // one); nullopt while objects are open.
  std::optional<std::chrono::steady_clock::time_point> empty_since() const;

  // Open objects of every kind.
  size_t object_count() const;

 private:
  enum class Kind { kServer, kSession, kOdbcService };
  using Clock = std::chrono::steady_clock;
  struct Object {
    Kind kind = Kind::kServer;
    std::vector<std::string> children;  // sessions, or the ODBC service
    std::shared_ptr<OdbcService> odbc;  // kOdbcService only
    std::string server;      // the server object of its tree (itself)
    std::string connection;  // the caller that made it, for the quotas
    std::string peer;
    std::string parent;  // the object it was made under ("" for a server)
    // Sessions only: the verdict of the login made for it.
    enum class Login { kNone, kAccepted, kRefused };
    Login login = Login::kNone;
    // Of the login's user and password: those accepted, or (kRefused) those
    // refused, which its client's SQLConnect sends again.
    CredentialDigest credentials{};
    std::string refusal;   // kRefused: why
    std::string user;      // kAccepted: whose login
    bool claimed = false;  // an SQLConnect has taken its login
    // Server objects only:
    bool logged_in = false;  // a login over its connection has succeeded
    int calls = 0;           // calls in progress on its tree
    Clock::time_point last_used{};
    // Until logged_in: when it is closed unless a login reaches it.
    Clock::time_point login_by{};
  };
  // Marks the tree of a server object as used by a call until it goes.
  class CallScope;
  using Handler = std::string (Services::*)(const GatewayRequest&,
                                            const Caller&);
  struct Method {
    const char* service;
    const char* method;
    ReplyKind kind;
    Handler handler;
  };
  static const Method kMethods[];

  std::string GetKoltServer(const GatewayRequest& request,
                            const Caller& caller);
  std::string CreateSession(const GatewayRequest& request,
                            const Caller& caller);
  std::string Login(const GatewayRequest& request, const Caller& caller);
  std::string GetOdbcService(const GatewayRequest& request,
                             const Caller& caller);
  std::string Logout(const GatewayRequest& request, const Caller& caller);
  std::string ShutdownServer(const GatewayRequest& request,
                             const Caller& caller);
  std::string OdbcMethod(const GatewayRequest& request, const Caller& caller);
  // Logout and ShutdownServer: removes the object the request names, which
  // must be of kind, with everything under it, and closes its ODBC
  // services.
  std::string RemoveNamed(const GatewayRequest& request, Kind kind);

  // Adds an object of kind under parent ("" for none); a failure, the
  // refusal's reason, when the table or a quota of the caller is full.
  // Called with mu_ held.
  Status AddLocked(const std::string& id, Kind kind, const std::string& parent,
                   std::shared_ptr<OdbcService> odbc, const Caller& caller);
  // The server object that holds id's tree, nullptr when none. With mu_.
  Object* ServerOfLocked(const Object& object);

  // --- the strangers' pool (server objects that no login has reached) ---
  // Whether a server object counts in the pool: made over a connection
  // (calls from inside the process have no quota) and not logged in.
  static bool IsStranger(const Object& object);
  // Before a new server object of caller: when the pool or the caller's
  // share is full, closes the stranger's server object whose place it takes
  // (appending its ODBC services to *closed); a failure, the refusal, when
  // there is none to take. With mu_.
  Status MakeRoomForStrangerLocked(
      const Caller& caller, std::vector<std::shared_ptr<OdbcService>>* closed);
  // A login has reached server: it leaves the pool. With mu_.
  void LogInLocked(Object* server);
  // object is closed or logged in: its place in the pool is free. With mu_.
  void LeavePoolLocked(const Object& object);
  // A login from caller begins or ends: while one from an address is in
  // progress its strangers' window waits, and those of its connection keep
  // their place in the pool. With mu_.
  void LoginBeganLocked(const Caller& caller);
  void LoginEndedLocked(const Caller& caller);
  size_t strangers_ = 0;
  std::unordered_map<std::string, int> strangers_per_peer_,
      strangers_per_connection_;
  std::unordered_map<std::string, int> logins_per_peer_, logins_per_connection_;
  // Gives the verdict of a login (refusal empty: accepted), with the digest
  // of the credentials it was given, to the sessions of the caller's
  // connection that have none.
  void RecordLogin(const Caller& caller, const std::string& user,
                   const std::string& refusal, const CredentialDigest& digest);
  // Whether SQLConnect on ODBC service id may open the data source for user
  // and password: "" when they are the credentials the login accepted for
  // its session, else the refusal.
  std::string ClaimLogin(const std::string& id, const Caller& caller,
                         const std::string& user, const std::string& password);
  // Takes a login that matches digest from those waiting to be claimed or
  // held by another session of the caller's address and user, for the
  // session id of ODBC service service_id; "" when one was taken, else the
  // refusal. Touches no login that does not match. With mu_.
  std::string ClaimOthersLocked(const std::string& service_id,
                                const Caller& caller, const std::string& user,
                                const CredentialDigest& digest);
  void Log(const std::string& line) const;
  // Tells options_.logged_in_call of a call from caller (none from inside
  // the process). Called without mu_.
  void NoteLoggedIn(const Caller& caller) const;
  // Removes id and everything under it, appending their ODBC services to
  // *closed so that they are closed after mu_ is released.
  void RemoveLocked(const std::string& id,
                    std::vector<std::shared_ptr<OdbcService>>* closed);

  Database* database_;
  const ServicesOptions options_;
  std::atomic<int32_t> next_connection_{1};
  mutable std::mutex mu_;
  std::unordered_map<std::string, Object> objects_;
  std::unordered_map<std::string, int> per_connection_, per_peer_;
  // The server objects with a call in progress, by the call's connection
  // (once per call).
  using RunningCalls = std::multimap<std::string, std::string>;
  RunningCalls running_;
  Clock::time_point empty_since_ = Clock::now();  // when objects_ is empty
  LoginThrottle throttle_;
  CheckGate checks_;
  // Accepted logins that found no session on their connection, by peer
  // address and user, until SQLConnect claims them or they are too old.
  struct UnclaimedLogin {
    CredentialDigest credentials{};
    Clock::time_point until{};
  };
  // Several clients of one user on one machine can each have a login
  // waiting at once; each is claimed by one session.
  std::multimap<std::pair<std::string, std::string>, UnclaimedLogin> unclaimed_;
  // The sessions that hold an accepted login no SQLConnect has taken yet,
  // by peer address and user: another session of theirs may claim it.
  std::multimap<std::pair<std::string, std::string>, std::string>
      unclaimed_sessions_;
  void ForgetUnclaimedSessionLocked(const std::string& id,
                                    const Object& session);

  std::mutex expiry_mu_;
  std::condition_variable expiry_cv_;
  bool stopping_ = false;
  std::thread expiry_;
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SERVICES_H_
