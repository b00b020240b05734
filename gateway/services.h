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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "gateway/database.h"
#include "gateway/replies.h"
#include "gateway/request_reader.h"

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
  std::chrono::milliseconds login_delay{500};      // after the first failure
  std::chrono::milliseconds login_delay_max{30000};
  // Where the one line of each failed login goes (standard error when
  // empty).
  std::function<void(const std::string&)> log;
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
  // Records a refusal; returns the one log line for it.
  std::string Refused(const std::string& user, const std::string& peer);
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

class Services {
 public:
  // database must outlive the services.
  Services(Database* database, ServicesOptions options);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The reply to one request. Never throws: every failure, a malformed
  // document included, is answered in the values of the method's reply
  // (a failed login with exactly `<LmResponse/>`).
  std::string Invoke(std::string_view service, std::string_view method,
                     std::string_view document, const Caller& caller = {});

  // The gateway's own shutdown, sent by caller: closes the server objects
  // that were made over the caller's connection and that no login has
  // reached (what a refused login leaves behind), then answers whether the
  // process may end: true only when no client's server object is left.
  bool GatewayShutdown(const Caller& caller);

  // Closes every server object (with its sessions and services) that no
  // call has used for longer than its idle time: object_idle once a login
  // has reached it, login_idle before. Objects with a call in progress are
  // kept. Returns how many server objects were closed.
  size_t ExpireIdle(std::chrono::steady_clock::time_point now);
  // Runs ExpireIdle about every period on a thread of its own until the
  // services go.
  void StartExpiry(std::chrono::milliseconds period);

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
    // Server objects only:
    bool logged_in = false;  // a login over its connection has succeeded
    int calls = 0;           // calls in progress on its tree
    Clock::time_point last_used{};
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

  // Adds an object of kind under parent ("" for none); the reason of the
  // refusal when the table or a quota of the caller is full, else "".
  // Called with mu_ held.
  std::string AddLocked(const std::string& id, Kind kind,
                        const std::string& parent,
                        std::shared_ptr<OdbcService> odbc,
                        const Caller& caller);
  // The server object that holds id's tree, nullptr when none. With mu_.
  Object* ServerOfLocked(const Object& object);
  void Log(const std::string& line) const;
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
  Clock::time_point empty_since_ = Clock::now();  // when objects_ is empty
  LoginThrottle throttle_;

  std::mutex expiry_mu_;
  std::condition_variable expiry_cv_;
  bool stopping_ = false;
  std::thread expiry_;
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SERVICES_H_
