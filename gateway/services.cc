// Dispatch of request documents to the remote services.
#include "gateway/services.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/wipe.h"
#include "gateway/object_ids.h"
#include "gateway/odbc_service.h"
#include "gateway/reply_writer.h"
#include "gateway/users_file.h"

namespace lm::gateway {
namespace {

// The interface name of an object of a kind, by the order of
// Services::Kind (server, session, ODBC service).
const char* KindName(int kind) {
  // Indexed by the numeric value of Kind, so the two orders must agree and kind must be 0, 1 or 2.
  static const char* const kNames[] = {"KOLTServer", "KOLTSession",
                                       "KOLTOdbcService"};
  return kNames[kind];
}

// A user name as a log line may show it: printable ASCII, at most 64 bytes.
std::string Printable(const std::string& text) {
  // Counted in bytes before the replacement: a name of 70 bytes shows its first 64 and then three
  // dots. Control characters become question marks, so a name cannot start a new log line.
  std::string out;
  for (unsigned char c : text.substr(0, 64)) {
    out.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  if (text.size() > 64) out += "...";
  return out;
}

// Overwrites the values of a request (passwords among them) before its
// memory goes back.
void Wipe(GatewayRequest* request) {
  for (auto& [name, value] : request->values) {
    WipeBytes(value.data(), value.size());
  }
}

// One less of key in *counts; a count that reaches nothing goes.
void Release(std::unordered_map<std::string, int>* counts,
             const std::string& key) {
  auto count = counts->find(key);
  if (count != counts->end() && --count->second <= 0) counts->erase(count);
}

// How many of key *counts holds.
int CountOf(const std::unordered_map<std::string, int>& counts,
            const std::string& key) {
  auto count = counts.find(key);
  return count == counts.end() ? 0 : count->second;
}

}  // namespace

// --- callers
// ------------------------------------------------------------------

Caller Caller::FromPeerAddress(std::string_view address) {
  // connection keeps host and port and tells one connection from another; peer keeps the host
  // alone, so that all ports of one host share a quota and a login delay. An empty address leaves
  // connection empty, which the services take for a call from inside the process.
  Caller caller;
  // "giop:tcp:HOST:PORT": the transport's name is the second field.
  if (address.rfind("giop:", 0) == 0) {
    // The search starts behind "giop:", so it finds the colon after the transport name:
    // giop:tcp:HOST:PORT becomes HOST:PORT.
    const size_t second = address.find(':', 5);
    if (second != std::string_view::npos) address.remove_prefix(second + 1);
  }
  caller.connection = std::string(address);
  // The last colon parts host from port, because an IPv6 host has colons of its own; its brackets
  // are taken off next, so [HOST]:PORT gives HOST.
  const size_t colon = address.rfind(':');
  std::string_view host =
      colon == std::string_view::npos ? address : address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  caller.peer = std::string(host);
  return caller;
}

// --- the delay after failed logins ------------------------------------------

namespace {
// A record without a refusal for this long starts again from no failures.
constexpr std::chrono::minutes kForgetAfter{15};
constexpr size_t kPruneFrom = 4096;
}  // namespace

// Doubles with each failure after the first and is capped at max_. With a first delay of 500 ms
// and a cap of 3 s, one to four failures give 500, 1000, 2000 and 3000 ms. A first delay of zero
// or less makes every delay zero.
std::chrono::milliseconds LoginThrottle::DelayAfter(int failures) const {
  if (failures <= 0 || first_.count() <= 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds delay = first_;
  for (int i = 1; i < failures && delay < max_; ++i) delay *= 2;
  return std::min(delay, max_);
}

// Finds or makes the record of key; mu_ must be held. Pruning comes before the lookup, so the
// record returned is not one that is erased here.
LoginThrottle::Record& LoginThrottle::At(
    std::unordered_map<std::string, Record>* records, const std::string& key,
    Clock::time_point now) {
  if (records->size() >= kPruneFrom) {
    // Records are made only by refusals, which are themselves slowed down;
    // the old ones are dropped once there are many.
    for (auto it = records->begin(); it != records->end();) {
      // max_ is added so that a record is not forgotten while the delay it imposed may still be
      // running.
      if (now - it->second.last > kForgetAfter + max_) {
        it = records->erase(it);
      } else {
        ++it;
      }
    }
  }
  Record& record = (*records)[key];
  if (record.failures > 0 && now - record.last > kForgetAfter + max_) {
    record = Record{};
  }
  return record;
}

// Sleeps until the attempt may be made, or returns false at once when the address already has too
// many in line. Login calls this before the password check and reports the outcome of that check
// to Refused or Accepted.
bool LoginThrottle::WaitForTurn(const std::string& user,
                                const std::string& peer) {
  const Clock::time_point now = Clock::now();
  Clock::time_point turn = now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Record& by_user = At(&users_, user, now);
    Record& by_peer = At(&peers_, peer, now);
    // Attempts from one address that come in together wait one after the
    // other, each as long as if the one before it fails; beyond the longest
    // delay they are refused. A user's own wait is never longer than the
    // longest delay, so that guesses from elsewhere cannot lock them out.
    if (by_peer.next - now > max_) return false;
    turn = std::max({now, std::min(by_user.next, now + max_), by_peer.next});
    // Books the slot behind this one. If the delay is 1 s, the cap 2 s, the user has no wait and
    // next is now, attempts arriving together get turns at 0, 1 and 2 s; next then stands at 3 s
    // and the fourth is refused.
    if (by_peer.failures > 0) {
      by_peer.next = turn + DelayAfter(by_peer.failures);
    }
  }
  if (turn > now) std::this_thread::sleep_until(turn);
  return true;
}

std::string LoginThrottle::Refused(const std::string& user,
                                   const std::string& peer, const char* what) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  Record& by_user = At(&users_, user, now);
  Record& by_peer = At(&peers_, peer, now);
  std::chrono::milliseconds longest(0);
  for (Record* record : {&by_user, &by_peer}) {
    ++record->failures;
    record->last = now;
    const std::chrono::milliseconds delay = DelayAfter(record->failures);
    record->next = std::max(record->next, now + delay);
    longest = std::max(longest, delay);
  }
  return std::string(what) + " of user '" + Printable(user) + "' from " +
         (peer.empty() ? std::string("inside the gateway") : peer) +
         " refused (" + std::to_string(by_user.failures) +
         " failed for this user, " + std::to_string(by_peer.failures) +
         " from this address); the next attempt waits " +
         std::to_string(longest.count()) + " ms";
}

// Only the user's record goes. The address keeps its count until At forgets it, so a good login
// for one user does not shorten the wait for the others tried from there.
void LoginThrottle::Accepted(const std::string& user) {
  std::lock_guard<std::mutex> lock(mu_);
  users_.erase(user);
}

namespace {

// The log line of a try refused without a look at its credentials.
std::string UncheckedLine(const char* what, const std::string& user,
                          const std::string& peer, const char* why) {
  return std::string(what) + " of user '" + Printable(user) + "' from " +
         (peer.empty() ? std::string("inside the gateway") : peer) +
         " refused unchecked: " + why;
}

constexpr char kTooManyFailures[] =
    "too many failed logins in a row; try again later";

}  // namespace

// --- the password checks at once --------------------------------------------

bool CheckGate::Enter(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  const uint64_t ticket = next_ticket_++;
  line_.push_back(ticket);
  const bool turn = turn_.wait_until(lock, deadline, [&] {
    return running_ < bound_ && line_.front() == ticket;
  });
  line_.erase(std::find(line_.begin(), line_.end(), ticket));
  if (turn) ++running_;
  // The next in line may be free to go now (or, after a time-out, the one
  // behind this one).
  turn_.notify_all();
  return turn;
}

void CheckGate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    --running_;
  }
  turn_.notify_all();
}

// --- the services
// -------------------------------------------------------------

const Services::Method Services::kMethods[] = {
    {"LmKOLTService", "getKoltServer", ReplyKind::kObjectId,
     &Services::GetKoltServer},
    {"KOLTServer", "createSession", ReplyKind::kObjectId,
     &Services::CreateSession},
    {"KOLTServer", "shutdown", ReplyKind::kStatus, &Services::ShutdownServer},
    {"LmLoginService", "login", ReplyKind::kLogin, &Services::Login},
    {"KOLTSession", "getOdbcService", ReplyKind::kObjectId,
     &Services::GetOdbcService},
    {"KOLTSession", "logout", ReplyKind::kStatus, &Services::Logout},
    {"KOLTOdbcService", "SQLConnect", ReplyKind::kConnect,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLPrepare", ReplyKind::kStatement,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLExecute", ReplyKind::kStatement,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLFetch", ReplyKind::kFetch, &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLTables", ReplyKind::kFetch, &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLColumns", ReplyKind::kFetch, &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLDisconnect", ReplyKind::kStatus,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLCancel", ReplyKind::kStatus, &Services::OdbcMethod},
};

Services::Services(Database* database, ServicesOptions options)
    : database_(database),
      options_(std::move(options)),
      throttle_(options_.login_delay, options_.login_delay_max),
      checks_(options_.max_password_checks) {}

// The expiry thread is stopped and joined first, since it works on objects_ as well. stopping_ is
// set under expiry_mu_ so that the thread cannot miss it between its test and its wait.
Services::~Services() {
  {
    std::lock_guard<std::mutex> lock(expiry_mu_);
    stopping_ = true;
  }
  expiry_cv_.notify_all();
  if (expiry_.joinable()) expiry_.join();
  // ODBC services close their connections before the database goes.
  std::vector<std::shared_ptr<OdbcService>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, object] : objects_) {
      if (object.odbc) open.push_back(object.odbc);
    }
    objects_.clear();
  }
  for (auto& service : open) service->Close();
}

size_t Services::object_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return objects_.size();
}

std::optional<std::chrono::steady_clock::time_point> Services::empty_since()
    const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!objects_.empty()) return std::nullopt;
  return empty_since_;
}

void Services::NoteLoggedIn(const Caller& caller) const {
  if (options_.logged_in_call && !caller.connection.empty())
    options_.logged_in_call(caller.connection);
}

void Services::Log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Holds a call's mark on the tree of a server object: while any call is in
// progress the tree does not expire, its end counts as a use, and the
// tree is known by the call's connection (for ConnectionLost). Every call
// of every client marks and unmarks under mu_: what a mark takes (its entry
// of running_, room for the server's id) is made before mu_ and let go
// after it, so that the holds of mu_ allocate and free nothing.
class Services::CallScope {
 public:
  // Without mu_.
  CallScope(Services* services, const Caller& caller)
      : services_(services), connection_(caller.connection) {
    server_.reserve(kIdRoom);
    if (!connection_.empty()) {
      RunningCalls spare;
      entry_ = spare.extract(spare.emplace(connection_, std::string()));
      entry_.mapped().reserve(kIdRoom);
    }
  }
  // With mu_ held: marks the tree of server (nothing when null).
  void Enter(Object* server) {
    if (!server) return;
    server_ = server->server;
    ++server->calls;
    server->last_used = Clock::now();
    if (entry_) {
      entry_.mapped() = server_;
      services_->running_.insert(std::move(entry_));
    }
    entered_ = true;
  }
  ~CallScope() {
    if (!entered_) return;
    std::lock_guard<std::mutex> lock(services_->mu_);
    if (!connection_.empty()) {
      auto [first, end] = services_->running_.equal_range(connection_);
      for (auto run = first; run != end; ++run) {
        if (run->second == server_) {
          entry_ = services_->running_.extract(run);  // freed after mu_
          break;
        }
      }
    }
    auto it = services_->objects_.find(server_);
    if (it == services_->objects_.end()) return;  // closed meanwhile
    --it->second.calls;
    it->second.last_used = Clock::now();
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  // Object ids are a short prefix, a dash and 32 hex digits.
  static constexpr size_t kIdRoom = 64;
  Services* services_;
  std::string connection_;
  std::string server_;
  bool entered_ = false;
  RunningCalls::node_type entry_;
};

// Each object carries the id of the server at the root of its tree, so last_used, calls and
// logged_in are kept up on the server for the whole tree. mu_ must be held while the pointer is
// used.
Services::Object* Services::ServerOfLocked(const Object& object) {
  auto it = objects_.find(object.server);
  return it == objects_.end() ? nullptr : &it->second;
}

std::string Services::Invoke(std::string_view service, std::string_view method,
                             std::string_view document, const Caller& caller) {
  const Method* found = nullptr;
  for (const Method& m : kMethods) {
    if (service == m.service && method == m.method) found = &m;
  }
  const ReplyKind kind = found ? found->kind : ReplyKind::kUnknown;
  try {
    if (!found) {
      return ErrorReply(kind, kGatewayError,
                        "unknown method '" + std::string(method) +
                            "' of service '" + std::string(service) + "'");
    }
    GatewayRequest request;
    struct Wiper {
      GatewayRequest* request;
      ~Wiper() { Wipe(request); }
    } wiper{&request};
    if (const Status read = ReadRequest(document, &request); !read.ok()) {
      return ErrorReply(kind, kGatewayError,
                        "cannot read the request: " + read.message());
    }
    if (request.service != service || request.method != method) {
      return ErrorReply(kind, kGatewayError,
                        "the request names method '" + request.method +
                            "' of service '" + request.service +
                            "' but was sent to '" + std::string(method) +
                            "' of '" + std::string(service) + "'");
    }
    return (this->*found->handler)(request, caller);
  } catch (const std::exception& e) {
    return ErrorReply(kind, kGatewayError,
                      std::string("the gateway failed: ") + e.what());
  } catch (...) {
    return ErrorReply(kind, kGatewayError, "the gateway failed");
  }
}

Status Services::AddLocked(const std::string& id, Kind kind,
                           const std::string& parent,
                           std::shared_ptr<OdbcService> odbc,
                           const Caller& caller) {
  if (objects_.size() >= static_cast<size_t>(options_.max_objects))
    return Status::Failure("the gateway has too many open objects");
  // Calls from inside the process have no connection and no quota.
  if (!caller.connection.empty()) {
    auto connection = per_connection_.find(caller.connection);
    if (connection != per_connection_.end() &&
        connection->second >= options_.max_objects_per_connection) {
      return Status::Failure(
          "too many open objects were made over this connection");
    }
    auto peer = per_peer_.find(caller.peer);
    if (peer != per_peer_.end() &&
        peer->second >= options_.max_objects_per_peer) {
      return Status::Failure(
          "too many open objects were made from this address");
    }
    ++per_connection_[caller.connection];
    ++per_peer_[caller.peer];
  }
  Object object;
  object.kind = kind;
  object.odbc = std::move(odbc);
  object.connection = caller.connection;
  object.peer = caller.peer;
  object.last_used = Clock::now();
  object.parent = parent;
  if (parent.empty()) {
    object.server = id;
    object.login_by = object.last_used + options_.login_window;
    if (IsStranger(object)) {
      ++strangers_;
      ++strangers_per_peer_[object.peer];
      ++strangers_per_connection_[object.connection];
    }
  } else {
    Object& up = objects_.at(parent);
    up.children.push_back(id);
    object.server = up.server;
  }
  objects_.emplace(id, std::move(object));
  return Status();
}

void Services::RemoveLocked(const std::string& id,
                            std::vector<std::shared_ptr<OdbcService>>* closed) {
  auto it = objects_.find(id);
  if (it == objects_.end()) return;
  ForgetUnclaimedSessionLocked(it->first, it->second);
  Object object = std::move(it->second);
  objects_.erase(it);
  LeavePoolLocked(object);
  if (!object.connection.empty()) {
    Release(&per_connection_, object.connection);
    Release(&per_peer_, object.peer);
  }
  if (object.odbc) closed->push_back(std::move(object.odbc));
  for (const std::string& child : object.children) RemoveLocked(child, closed);
  if (objects_.empty()) empty_since_ = Clock::now();
}

// True when no server object is left that is logged in, busy or made over another connection. Idle
// servers that the caller's own connection made without a login do not count: they are removed on
// the way, even when the answer is false.
bool Services::GatewayShutdown(const Caller& caller) {
  std::vector<std::shared_ptr<OdbcService>> closed;
  bool none_left = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> leftovers;
    for (const auto& [id, object] : objects_) {
      if (object.kind != Kind::kServer) continue;
      if (!object.logged_in && object.calls == 0 &&
          object.connection == caller.connection) {
        leftovers.push_back(id);
      } else {
        none_left = false;
      }
    }
    for (const std::string& id : leftovers) RemoveLocked(id, &closed);
  }
  for (auto& service : closed) service->Close();
  return none_left;
}

size_t Services::ExpireIdle(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<OdbcService>> closed;
  std::vector<std::string> idle, late;
  std::string last_of;       // the connection of the one used last
  std::string last_late_of;  // that of the one made last of the late ones
  {
    std::lock_guard<std::mutex> lock(mu_);
    Clock::time_point latest{}, latest_late{};
    for (const auto& [id, object] : objects_) {
      if (object.kind != Kind::kServer || object.calls > 0) continue;
      const auto limit =
          object.logged_in ? options_.object_idle : options_.login_idle;
      if (now - object.last_used > limit) {
        idle.push_back(id);
        if (last_of.empty() || object.last_used >= latest) {
          latest = object.last_used;
          last_of = object.connection.empty() ? "a call inside the gateway"
                                              : object.connection;
        }
      } else if (IsStranger(object) && now >= object.login_by &&
                 CountOf(logins_per_peer_, object.peer) == 0) {
        late.push_back(id);
        if (last_late_of.empty() || object.login_by >= latest_late) {
          latest_late = object.login_by;
          last_late_of = object.connection;
        }
      }
    }
    for (const std::string& id : idle) RemoveLocked(id, &closed);
    for (const std::string& id : late) RemoveLocked(id, &closed);
  }
  // Closing a connection rolls its open transaction back and releases its
  // locks.
  for (auto& service : closed) service->Close();
  // One line a round for each cause, however many there were.
  if (!idle.empty()) {
    Log("closed the objects of " + std::to_string(idle.size()) +
        " server object(s) unused for too long, the last used of " + last_of);
  }
  if (!late.empty()) {
    Log("closed the objects of " + std::to_string(late.size()) +
        " server object(s) that no login reached in time, the last made over " +
        last_late_of);
  }
  return idle.size() + late.size();
}

// --- the strangers' pool ----------------------------------------------------

bool Services::IsStranger(const Object& object) {
  return object.kind == Kind::kServer && !object.connection.empty() &&
         !object.logged_in;
}

void Services::LeavePoolLocked(const Object& object) {
  if (!IsStranger(object)) return;
  --strangers_;
  Release(&strangers_per_peer_, object.peer);
  Release(&strangers_per_connection_, object.connection);
}

void Services::LogInLocked(Object* server) {
  LeavePoolLocked(*server);
  server->logged_in = true;
}

void Services::LoginBeganLocked(const Caller& caller) {
  if (caller.connection.empty()) return;
  ++logins_per_peer_[caller.peer];
  ++logins_per_connection_[caller.connection];
}

void Services::LoginEndedLocked(const Caller& caller) {
  if (caller.connection.empty()) return;
  Release(&logins_per_peer_, caller.peer);
  Release(&logins_per_connection_, caller.connection);
}

Status Services::MakeRoomForStrangerLocked(
    const Caller& caller, std::vector<std::shared_ptr<OdbcService>>* closed) {
  if (caller.connection.empty()) return Status();
  const int mine_here = CountOf(strangers_per_peer_, caller.peer);
  const bool share_full =
      mine_here >= options_.max_unauthenticated_servers_per_peer;
  const bool pool_full =
      strangers_ >= static_cast<size_t>(options_.max_unauthenticated_servers);
  if (!share_full && !pool_full) return Status();
  // The place is taken from another address that holds more than the
  // caller's (not while the caller's share is full), else from a connection
  // of the caller's own address that holds more than the caller's; there
  // from the address and connection that hold the most, and from the one
  // that has waited longest for its login. Only from one that holds more
  // than the caller, so that strangers who fill their share over many
  // connections cannot push out the client that has just come in; and
  // only from one without a call or a login in progress. A server object
  // that is the only one of its connection and had a call within the last
  // connect_midway is not taken either: a client's connect sends its calls
  // one right after the other, so it is most likely a connect between two
  // of them, and clients that connect at once from one address (the people
  // of a shared site, all from its loopback) must not end each other's.
  const Clock::time_point now = Clock::now();
  const int mine_over_connection =
      CountOf(strangers_per_connection_, caller.connection);
  const Object* best = nullptr;
  std::string best_id;
  int best_peer = 0, best_connection = 0;
  for (const auto& [id, object] : objects_) {
    if (!IsStranger(object) || object.calls > 0 ||
        CountOf(logins_per_connection_, object.connection) > 0) {
      continue;
    }
    const int held_there = CountOf(strangers_per_peer_, object.peer);
    const int held_over = CountOf(strangers_per_connection_, object.connection);
    if (held_over < 2 && now - object.last_used < options_.connect_midway)
      continue;
    const bool elsewhere =
        !share_full && object.peer != caller.peer && held_there > mine_here;
    const bool here =
        object.peer == caller.peer && held_over > mine_over_connection;
    if (!elsewhere && !here) continue;
    const int peer_rank = elsewhere ? held_there : 0;
    if (best == nullptr || peer_rank > best_peer ||
        (peer_rank == best_peer &&
         (held_over > best_connection || (held_over == best_connection &&
                                          object.login_by < best->login_by)))) {
      best = &object;
      best_id = id;
      best_peer = peer_rank;
      best_connection = held_over;
    }
  }
  if (best == nullptr) {
    return Status::Failure(
        share_full ? "too many server objects that no login has reached were "
                     "made from this address"
                   : "the gateway holds too many server objects that no login "
                     "has reached");
  }
  RemoveLocked(best_id, closed);
  return Status();
}

size_t Services::ConnectionLost(const std::string& connection) {
  if (connection.empty()) return 0;
  std::vector<std::shared_ptr<OdbcService>> closed;
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto [first, end] = running_.equal_range(connection);
    for (auto it = first; it != end; ++it) gone.push_back(it->second);
    for (const auto& [id, object] : objects_) {
      if (object.kind == Kind::kServer && object.connection == connection)
        gone.push_back(id);
    }
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    gone.erase(std::remove_if(gone.begin(), gone.end(),
                              [this](const std::string& id) {
                                return objects_.count(id) == 0;
                              }),
               gone.end());
    for (const std::string& id : gone) RemoveLocked(id, &closed);
  }
  // Closing stops the running statement first, then rolls back.
  for (auto& service : closed) service->Close();
  if (!gone.empty()) {
    Log("closed the objects of " + std::to_string(gone.size()) +
        " server object(s) whose client went away during a call over " +
        connection);
  }
  return gone.size();
}

void Services::StartExpiry(std::chrono::milliseconds period) {
  expiry_ = std::thread([this, period] {
    // Named, so that a list of the gateway's threads tells its own from the
    // ORB's (which keep the program's name).
    pthread_setname_np(pthread_self(), "expiry");
    std::unique_lock<std::mutex> lock(expiry_mu_);
    while (!expiry_cv_.wait_for(lock, period, [this] { return stopping_; })) {
      lock.unlock();
      ExpireIdle(Clock::now());
      lock.lock();
    }
  });
}

namespace {

// The object id the request names, or false with the error reply.
bool NamedId(const GatewayRequest& request, ReplyKind kind, std::string* id,
             std::string* reply) {
  const std::string* value = request.Find("lmcorba_objid");
  if (!value || value->empty()) {
    *reply = ErrorReply(kind, kGatewayError,
                        "the request names no object (lmcorba_objid)");
    return false;
  }
  *id = *value;
  return true;
}

std::string NoSuchObject(ReplyKind kind, const char* kind_name) {
  return ErrorReply(kind, kGatewayError,
                    std::string("lmcorba_objid names no open ") + kind_name +
                        " object of this gateway");
}

}  // namespace

std::string Services::GetKoltServer(const GatewayRequest&,
                                    const Caller& caller) {
  const std::string id = NewObjectId("server");
  std::vector<std::shared_ptr<OdbcService>> closed;
  Status added;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A connection over its own quota takes no stranger's place.
    if (!caller.connection.empty() &&
        CountOf(per_connection_, caller.connection) >=
            options_.max_objects_per_connection) {
      added = Status::Failure(
          "too many open objects were made over this connection");
    } else {
      added = MakeRoomForStrangerLocked(caller, &closed);
    }
    if (added.ok()) added = AddLocked(id, Kind::kServer, "", nullptr, caller);
  }
  for (auto& service : closed) service->Close();
  if (!added.ok()) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError, added.message());
  }
  return ObjectIdReply(id);
}

std::string Services::CreateSession(const GatewayRequest& request,
                                    const Caller& caller) {
  std::string server, reply;
  if (!NamedId(request, ReplyKind::kObjectId, &server, &reply)) return reply;
  const std::string id = NewObjectId("session");
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find(server);
  if (it == objects_.end() || it->second.kind != Kind::kServer) {
    return NoSuchObject(ReplyKind::kObjectId, KindName(0));
  }
  it->second.last_used = Clock::now();
  // What a stranger holds is bounded by its places in the pool.
  if (IsStranger(it->second) && !it->second.children.empty()) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError,
                      "a server object that no login has reached has one "
                      "session");
  }
  const Status added = AddLocked(id, Kind::kSession, server, nullptr, caller);
  if (!added.ok()) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError, added.message());
  }
  return ObjectIdReply(id);
}

std::string Services::Login(const GatewayRequest& request,
                            const Caller& caller) {
  const std::string* user = request.Find("user");
  const std::string* password = request.Find("password");
  const std::string user_name = user ? *user : std::string();
  {
    std::lock_guard<std::mutex> lock(mu_);
    LoginBeganLocked(caller);
  }
  struct Ending {
    Services* services;
    const Caller& caller;
    ~Ending() {
      std::lock_guard<std::mutex> lock(services->mu_);
      services->LoginEndedLocked(caller);
    }
  } ending{this, caller};
  // Calls from inside the process (no connection) are not slowed down.
  const bool throttled = !caller.connection.empty();
  std::string refusal;  // empty: accepted
  if (throttled && !throttle_.WaitForTurn(user_name, caller.peer)) {
    Log(UncheckedLine("login", user_name, caller.peer,
                      "too many failed logins in a row"));
    refusal = kTooManyFailures;
  } else if (!user || !password) {
    if (throttled) Log(throttle_.Refused(user_name, caller.peer));
    refusal = "wrong user ID or password";
  } else {
    // The checks at once are bounded (each holds its hash's memory); a
    // login waits in line as long as it could wait for its turn above.
    const auto deadline =
        Clock::now() + std::max<std::chrono::milliseconds>(
                           options_.login_delay_max, std::chrono::seconds(1));
    if (!checks_.Enter(deadline)) {
      Log(UncheckedLine("login", user_name, caller.peer,
                        "too many logins are being checked at once"));
      refusal = "too many logins at once; try again later";
    } else {
      bool right = false;
      {
        struct Leaving {
          CheckGate* gate;
          ~Leaving() { gate->Leave(); }
        } leaving{&checks_};
        right = CheckPassword(options_.users_file, *user, *password);
      }
      if (!right) {
        if (throttled) Log(throttle_.Refused(user_name, caller.peer));
        refusal = "wrong user ID or password";
      } else if (throttled) {
        throttle_.Accepted(user_name);
      }
    }
  }
  // Kept for a refusal too: the client's SQLConnect sends the same
  // credentials again, and is then answered without another try.
  const CredentialDigest digest = user && password
                                      ? DigestCredentials(*user, *password)
                                      : CredentialDigest{};
  RecordLogin(caller, user_name, refusal, digest);
  if (refusal.empty()) NoteLoggedIn(caller);
  if (!refusal.empty()) {
    // Not the empty reply: the client goes on to SQLConnect, which gives it
    // the refusal where it reads the connect's verdict.
    return ReplyWriter()
        .Add("native_error_code", kLoginRefused)
        .Add("error", "login refused: " + refusal)
        .Finish();
  }
  const std::string* group = request.Find("group");
  const std::string* role = request.Find("role");
  return ReplyWriter()
      .Add("user", *user)
      .Add("group", group ? *group : std::string())
      .Add("role", role ? *role : std::string())
      .Add("native_error_code", 0)
      .Add("error", "")
      .Finish();
}

namespace {
// How many accepted logins without a session are kept at most.
constexpr size_t kMaxUnclaimed = 4096;
}  // namespace

void Services::RecordLogin(const Caller& caller, const std::string& user,
                           const std::string& refusal,
                           const CredentialDigest& digest) {
  const bool accepted = refusal.empty();
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  bool given = false;
  for (auto& [id, object] : objects_) {
    if (object.connection != caller.connection) continue;
    if (object.kind == Kind::kSession && object.login == Object::Login::kNone) {
      object.login =
          accepted ? Object::Login::kAccepted : Object::Login::kRefused;
      object.credentials = digest;
      object.refusal = refusal;
      object.user = user;
      if (accepted)
        unclaimed_sessions_.emplace(std::make_pair(object.peer, user), id);
      given = true;
      // The client goes on to getOdbcService and SQLConnect (where a
      // refused one reads its refusal), however long its login waited.
      if (Object* server = ServerOfLocked(object))
        server->login_by =
            std::max(server->login_by, now + options_.login_window);
    } else if (accepted && object.kind == Kind::kServer) {
      // The server objects this client connection is making are now its
      // logged-in client's.
      LogInLocked(&object);
      object.last_used = now;
    }
  }
  if (!accepted || given) return;
  // The login's own session came over another connection of the address
  // (overlapping calls of one client process): its SQLConnect, which is to
  // claim the login, finds its objects still there.
  for (auto& [id, object] : objects_) {
    if (object.kind != Kind::kSession || object.peer != caller.peer ||
        object.login != Object::Login::kNone) {
      continue;
    }
    Object* server = ServerOfLocked(object);
    if (server && IsStranger(*server))
      server->login_by =
          std::max(server->login_by, now + options_.login_window);
  }
  for (auto it = unclaimed_.begin(); it != unclaimed_.end();) {
    it = it->second.until <= now ? unclaimed_.erase(it) : std::next(it);
  }
  if (unclaimed_.size() >= kMaxUnclaimed) return;
  unclaimed_.emplace(std::make_pair(caller.peer, user),
                     UnclaimedLogin{digest, now + options_.login_idle});
}

// The entry is keyed by peer and user, so call this before a session's user, login or claimed
// changes; afterwards the entry would not be found.
void Services::ForgetUnclaimedSessionLocked(const std::string& id,
                                            const Object& session) {
  if (session.kind != Kind::kSession ||
      session.login != Object::Login::kAccepted || session.claimed) {
    return;
  }
  auto [it, end] =
      unclaimed_sessions_.equal_range({session.peer, session.user});
  for (; it != end; ++it) {
    if (it->second == id) {
      unclaimed_sessions_.erase(it);
      return;
    }
  }
}

std::string Services::ClaimLogin(const std::string& id, const Caller& caller,
                                 const std::string& user,
                                 const std::string& password) {
  const CredentialDigest digest = DigestCredentials(user, password);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto service = objects_.find(id);
    if (service == objects_.end()) return "the ODBC service is closed";
    auto found = objects_.find(service->second.parent);
    if (found == objects_.end()) return "the session is closed";
    Object& session = found->second;
    if (SameCredentials(session.credentials, digest)) {
      // The session's own login answers: the credentials it accepted, or
      // those it refused, a try already slowed down and logged there.
      if (session.login == Object::Login::kAccepted) {
        ForgetUnclaimedSessionLocked(found->first, session);
        session.claimed = true;
        return "";
      }
      if (session.login == Object::Login::kRefused) return session.refusal;
    }
  }
  // Any other try is one at the logins of others, which SQLConnect could
  // otherwise guess at without end: it waits its turn and is logged as a
  // failed login is.
  const bool throttled = !caller.connection.empty();
  if (throttled && !throttle_.WaitForTurn(user, caller.peer)) {
    Log(UncheckedLine("SQLConnect", user, caller.peer,
                      "too many failed logins in a row"));
    return kTooManyFailures;
  }
  std::string refusal;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refusal = ClaimOthersLocked(id, caller, user, digest);
  }
  if (!throttled) return refusal;
  if (refusal.empty()) {
    throttle_.Accepted(user);
  } else {
    Log(throttle_.Refused(user, caller.peer, "SQLConnect"));
  }
  return refusal;
}

std::string Services::ClaimOthersLocked(const std::string& service_id,
                                        const Caller& caller,
                                        const std::string& user,
                                        const CredentialDigest& digest) {
  const Clock::time_point now = Clock::now();
  auto service = objects_.find(service_id);
  if (service == objects_.end()) return "the ODBC service is closed";
  auto found = objects_.find(service->second.parent);
  if (found == objects_.end()) return "the session is closed";
  const std::string& session_id = found->first;
  Object& session = found->second;
  const auto accept = [&] {
    // A login of another client that reached this session over a shared
    // connection stays to be claimed by that client.
    if (session.login == Object::Login::kAccepted && !session.claimed &&
        unclaimed_.size() < kMaxUnclaimed) {
      unclaimed_.emplace(
          std::make_pair(session.peer, session.user),
          UnclaimedLogin{session.credentials, now + options_.login_idle});
    }
    ForgetUnclaimedSessionLocked(session_id, session);
    session.login = Object::Login::kAccepted;
    session.credentials = digest;
    session.user = user;
    session.refusal.clear();
    session.claimed = true;
    return std::string();
  };
  // The session's own login may have come while this try waited its turn.
  if (session.login == Object::Login::kAccepted &&
      SameCredentials(session.credentials, digest)) {
    ForgetUnclaimedSessionLocked(session_id, session);
    session.claimed = true;
    return "";
  }
  // A login of the same user from the same address that came over another
  // connection. Only the right credentials take one; a wrong try leaves
  // them for their clients (it was slowed down and logged instead).
  auto [first, end] = unclaimed_.equal_range({caller.peer, user});
  for (auto it = first; it != end;) {
    if (it->second.until <= now) {
      it = unclaimed_.erase(it);
    } else if (SameCredentials(it->second.credentials, digest)) {
      unclaimed_.erase(it);
      return accept();
    } else {
      ++it;
    }
  }
  // The client ORB of a process with several connects at once sends each
  // call over whichever of its connections is free, so a login can reach
  // the session of another client of the same user there while this
  // session's own login is still to come. Such a login not yet taken by an
  // SQLConnect is as good as a waiting one, under the same rule.
  auto [held, held_end] = unclaimed_sessions_.equal_range({caller.peer, user});
  for (auto it = held; it != held_end; ++it) {
    if (it->second == session_id) continue;
    Object& other = objects_.at(it->second);
    if (!SameCredentials(other.credentials, digest)) continue;
    unclaimed_sessions_.erase(it);
    other.login = Object::Login::kNone;
    other.credentials = CredentialDigest{};
    other.user.clear();
    return accept();
  }
  switch (session.login) {
    case Object::Login::kRefused:
      return session.refusal;
    case Object::Login::kAccepted:
      return "the user ID or password is not the login's";
    case Object::Login::kNone:
      break;
  }
  return "no login was made for this session";
}

std::string Services::GetOdbcService(const GatewayRequest& request,
                                     const Caller& caller) {
  std::string session, reply;
  if (!NamedId(request, ReplyKind::kObjectId, &session, &reply)) return reply;
  const std::string id = NewObjectId("odbc");
  ConnectValues values{next_connection_.fetch_add(1), options_.port_number,
                       options_.server_id};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find(session);
  if (it == objects_.end() || it->second.kind != Kind::kSession) {
    return NoSuchObject(ReplyKind::kObjectId, KindName(1));
  }
  if (Object* server = ServerOfLocked(it->second))
    server->last_used = Clock::now();
  // A session has one ODBC service; asking again gives the same one.
  if (!it->second.children.empty())
    return ObjectIdReply(it->second.children.front());
  auto odbc = std::make_shared<OdbcService>(database_, values);
  const Status added =
      AddLocked(id, Kind::kOdbcService, session, std::move(odbc), caller);
  if (!added.ok()) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError, added.message());
  }
  return ObjectIdReply(id);
}

std::string Services::Logout(const GatewayRequest& request, const Caller&) {
  return RemoveNamed(request, Kind::kSession);
}

// Closes one server object with all that is under it, not the gateway process.
std::string Services::ShutdownServer(const GatewayRequest& request,
                                     const Caller&) {
  return RemoveNamed(request, Kind::kServer);
}

std::string Services::RemoveNamed(const GatewayRequest& request, Kind kind) {
  std::string id, reply;
  if (!NamedId(request, ReplyKind::kStatus, &id, &reply)) return reply;
  std::vector<std::shared_ptr<OdbcService>> closed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(id);
    if (it == objects_.end() || it->second.kind != kind) {
      return NoSuchObject(ReplyKind::kStatus, KindName(static_cast<int>(kind)));
    }
    // A call in progress does not stop the removal: OdbcMethod holds its own shared_ptr to the
    // service.
    RemoveLocked(id, &closed);
  }
  for (auto& service : closed) service->Close();
  return StatusReply();
}

std::string Services::OdbcMethod(const GatewayRequest& request,
                                 const Caller& caller) {
  const std::string& method = request.method;
  const ReplyKind kind =
      method == "SQLConnect"                             ? ReplyKind::kConnect
      : method == "SQLPrepare" || method == "SQLExecute" ? ReplyKind::kStatement
      : method == "SQLDisconnect" || method == "SQLCancel" ? ReplyKind::kStatus
                                                           : ReplyKind::kFetch;
  std::string id, reply;
  if (!NamedId(request, kind, &id, &reply)) return reply;
  std::shared_ptr<OdbcService> service;
  CallScope scope(this, caller);
  bool logged_in = false;
  // A refused session's ODBC service gives nothing but the refusal (its
  // SQLConnect the refusal of the credentials, below); found under the same
  // hold of mu_ as the service, which every call of every client takes.
  bool refused = false;
  std::string refusal;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(id);
    if (it != objects_.end() && it->second.kind == Kind::kOdbcService) {
      service = it->second.odbc;
      Object* server = ServerOfLocked(it->second);
      scope.Enter(server);
      logged_in = server && server->logged_in;
      auto session = objects_.find(it->second.parent);
      if (method != "SQLConnect" && session != objects_.end() &&
          session->second.login == Object::Login::kRefused) {
        refused = true;
        refusal = session->second.refusal;
      }
    }
  }
  if (!service) return NoSuchObject(kind, KindName(2));
  if (logged_in) NoteLoggedIn(caller);
  if (method == "SQLConnect") {
    // The password was checked at the login: SQLConnect only compares.
    const std::string* user = request.Find("orva_username");
    const std::string* password = request.Find("orva_password");
    const std::string refusal = user && password
                                    ? ClaimLogin(id, caller, *user, *password)
                                    : std::string("no user ID or password");
    std::string connected = service->Connect(
        request, refusal.empty() ? std::string() : "login refused: " + refusal);
    if (refusal.empty() &&
        connected.find("<Arg name=\"native_error_code\" val=\"0\"/>") !=
            std::string::npos) {
      // The tree is a logged-in client's, whatever connection its login
      // came over.
      std::lock_guard<std::mutex> lock(mu_);
      auto it = objects_.find(id);
      if (it != objects_.end()) {
        if (Object* server = ServerOfLocked(it->second)) LogInLocked(server);
      }
    }
    if (refusal.empty()) NoteLoggedIn(caller);
    return connected;
  }
  if (refused)
    return ErrorReply(kind, kLoginRefused, "login refused: " + refusal);
  if (method == "SQLPrepare") return service->Prepare(request);
  if (method == "SQLExecute") return service->Execute(request);
  if (method == "SQLFetch") return service->Fetch(request);
  if (method == "SQLTables") return service->Tables(request);
  if (method == "SQLColumns") return service->Columns(request);
  if (method == "SQLCancel") return service->Cancel(request);
  return service->Disconnect(request);
}

}  // namespace lm::gateway
