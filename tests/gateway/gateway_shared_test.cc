// The gateway shared by a whole site: one row per attack a client can make
// on the others' work. Each row makes the attack from another peer address
// (127.0.0.2, through a client that speaks GIOP by hand, as a stranger's
// program would), then shows that a second client's session, from
// 127.0.0.1 through the ORB, goes on unharmed, and that the gateway's
// resident size, descriptors and threads come back where they were.
// The gateway runs with short limits so that the rows end quickly.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "tests/gateway/gateway_harness.h"
#include "tests/support/wait_for.h"

namespace lm::gateway::test {
namespace {

using lm::test::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kStranger[] = "127.0.0.2";
// The address of the logged-in clients (the victim's ORB connects from it).
constexpr char kClient[] = "127.0.0.1";
constexpr char kSqlite[] =
    "backend = sqlite\npath = dozod.db\ncreate = yes\nbusy_timeout_ms = "
    "30000\n";
// Resident memory that may stay taken after an attack (the allocator keeps
// some of what it was given back).
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps the pages of freed blocks and their
// shadow for itself, which a plain build's allocator gives back or reuses,
// and caches them per thread: an attack from fifteen connections at once
// (each served by a thread of its own) left 23 MB of them.
constexpr long kSlackKb = 32 * 1024;
#else
constexpr long kSlackKb = 4096;
#endif

// Short limits for the tests; each row may add its own lines after them
// (a later line wins).
std::string Limits(const std::string& more = "") {
  return "max_objects_per_connection = 9\n"
         "max_objects_per_peer = 30\n"
         "object_idle_seconds = 60\n"
         "login_idle_seconds = 1\n"
         "unused_exit_seconds = 0\n"
         "max_connections_per_peer = 20\n"
         "idle_connection_seconds = 600\n"
         "login_delay_ms = 100\n"
         "login_delay_max_ms = 400\n"
         "stop_seconds = 1\n" +
         more;
}

// Whether the kernel's table of TCP sockets (/proc/net/tcp) has the
// gateway's side of a connection from client_port open: established, or
// closed by the client and not yet by the gateway (CLOSE_WAIT).
bool GatewayHoldsConnectionFrom(int gateway_port, int client_port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    char local[64] = {}, remote[64] = {};
    unsigned state = 0;
    if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) !=
        3) {
      continue;
    }
    const auto port_of = [](const char* address) {
      const char* colon = std::strchr(address, ':');
      return colon ? static_cast<int>(std::strtol(colon + 1, nullptr, 16)) : -1;
    };
    if (port_of(local) == gateway_port && port_of(remote) == client_port &&
        (state == 0x01 || state == 0x08)) {
      return true;
    }
  }
  return false;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::string Count(GatewayClient& client, const std::string& sql) {
  const std::string executed = client.Execute(sql, 3);
  EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
  const std::vector<DecodedRow> rows =
      DecodeRows(Value(client.Fetch(3, 1), "information"));
  return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] ? *rows[0][0]
                                                               : "<none>";
}

// A gateway with a victim: a client from 127.0.0.1 with a table of its own.
class SharedGateway : public ::testing::Test {
 protected:
  void Start(const std::string& limits) {
    site_ = std::make_unique<Site>(SiteOptions{kSqlite, 0}, limits);
    server_ = std::make_unique<GatewayServer>(*site_, true);
    victim_ = std::make_unique<GatewayClient>(server_->reference());
    ASSERT_EQ(Value(victim_->Connect(), "native_error_code"), "0");
    MustRun(*victim_, "CREATE TABLE mine (n INTEGER)");
    MustRun(*victim_, "INSERT INTO mine VALUES (1)");
    // SQLite keeps the descriptor of a connection closed while another one
    // holds the file (and uses it again for the next open): one session
    // that came and went belongs to the resting state.
    {
      GatewayClient warm_up(server_->reference());
      EXPECT_EQ(Value(warm_up.Connect(), "native_error_code"), "0");
      warm_up.Leave();
    }
    baseline_ = Snapshot(pid());
    baseline_descriptors_ = DescriptorList(pid());
    baseline_threads_ = ThreadList(pid());
  }

  static void MustRun(GatewayClient& client, const std::string& sql) {
    const std::string reply = client.Execute(sql, 9);
    ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << sql << "\n" << reply;
  }

  // The victim's session goes on, and a new one can start.
  void ExpectTheVictimUnharmed() {
    MustRun(*victim_, "INSERT INTO mine VALUES (2)");
    EXPECT_EQ(Count(*victim_, "SELECT count(*) FROM mine WHERE n = 2"), "1");
    MustRun(*victim_, "DELETE FROM mine WHERE n = 2");
    GatewayClient next(server_->reference());
    EXPECT_EQ(Value(next.Connect(), "native_error_code"), "0");
    EXPECT_EQ(Count(next, "SELECT count(*) FROM mine"), "1");
    next.Leave();
  }

  void ExpectResourcesBack() {
    const ProcessSnapshot now = WaitUntilBackTo(pid(), baseline_, kSlackKb);
    EXPECT_TRUE(IsBackTo(now, baseline_, kSlackKb))
        << "before: " << baseline_ << "; after: " << now << "\nbefore:\n"
        << baseline_descriptors_ << baseline_threads_ << "after:\n"
        << DescriptorList(pid()) << ThreadList(pid());
  }

  // The victim's own disconnect ends the gateway.
  void ExpectTheLastDisconnectEndsTheGateway() {
    victim_->Leave();
    victim_->gateway()->shutdown();
    ASSERT_TRUE(server_->process().Wait(20000));
    EXPECT_EQ(server_->process().exit_code(), 0) << server_->process().err();
  }

  pid_t pid() { return server_->process().pid(); }
  std::string err() {
    server_->process().ReadAvailable();
    return server_->process().err();
  }

  std::unique_ptr<Site> site_;
  std::unique_ptr<GatewayServer> server_;
  std::unique_ptr<GatewayClient> victim_;
  ProcessSnapshot baseline_;
  std::string baseline_descriptors_;
  std::string baseline_threads_;
};

// --- 2: another client's disconnect, refused login or shutdown
// -----------------

TEST_F(SharedGateway,
       AnotherClientsDisconnectRefusedLoginOrShutdownEndsOnlyItsOwnWork) {
  Start(Limits());
  struct Attack {
    const char* name;
    std::function<void(RawGiopClient&)> run;
  };
  const Attack kAttacks[] = {
      {"the gateway's shutdown from a stranger who has nothing",
       [](RawGiopClient& c) { EXPECT_TRUE(c.Shutdown()); }},
      {"a refused login, then the gateway's shutdown",
       [](RawGiopClient& c) {
         // The chain goes on to SQLConnect, which refuses.
         EXPECT_EQ(Value(c.Connect(kUser, "wrong"), "native_error_code"),
                   "-28000");
         EXPECT_EQ(Value(c.Execute("SELECT count(*) FROM mine").value_or(""),
                         "class_name"),
                   "Error");
         EXPECT_TRUE(c.Shutdown());
       }},
      {"a whole session, then the module's disconnect",
       [](RawGiopClient& c) {
         ASSERT_EQ(Value(c.Connect(kUser, kPassword), "native_error_code"),
                   "0");
         c.Invoke("KOLTOdbcService", "SQLDisconnect",
                  DisconnectRequest(c.odbc_objid, 0, 0));
         c.Invoke("KOLTSession", "logout", LogoutRequest(c.session_objid));
         c.Invoke("KOLTServer", "shutdown", ShutdownRequest(c.server_objid));
         EXPECT_TRUE(c.Shutdown());
       }},
      {"the server object's shutdown inside an open write transaction",
       [](RawGiopClient& c) {
         ASSERT_EQ(Value(c.Connect(kUser, kPassword), "native_error_code"),
                   "0");
         EXPECT_EQ(
             Value(c.Execute("BEGIN IMMEDIATE").value_or(""), "VEP_error_code"),
             "0");
         EXPECT_EQ(Value(c.Execute("INSERT INTO mine VALUES (7)").value_or(""),
                         "VEP_error_code"),
                   "0");
         const auto closed = c.Invoke("KOLTServer", "shutdown",
                                      ShutdownRequest(c.server_objid));
         EXPECT_EQ(Value(closed.value_or(""), "native_error_code"), "0");
         // Its objects are gone: the service answers no more.
         EXPECT_EQ(Value(c.Execute("SELECT 1").value_or(""), "class_name"),
                   "Error");
         EXPECT_TRUE(c.Shutdown());
       }},
  };
  for (const Attack& attack : kAttacks) {
    SCOPED_TRACE(attack.name);
    {
      RawGiopClient stranger(kStranger, server_->port());
      attack.run(stranger);
    }
    ASSERT_FALSE(server_->process().Wait(0)) << err();
    ExpectTheVictimUnharmed();
    // The transaction of the closed server object was rolled back, and its
    // lock released (the victim's write above went through).
    EXPECT_EQ(Count(*victim_, "SELECT count(*) FROM mine WHERE n = 7"), "0");
  }
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

TEST_F(SharedGateway,
       ASessionWhoseLoginCameOverAnotherConnectionStaysLoggedIn) {
  Start(Limits());
  // Its objects are made over one connection, its login goes over another
  // (as an ORB may do when calls overlap), its SQLConnect over the first.
  RawGiopClient first(kStranger, server_->port());
  const auto id = [](const std::optional<std::string>& reply) {
    return reply ? ArgValue(*reply, "lmcorba_objid").value_or("") : "";
  };
  first.server_objid = id(
      first.Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest()));
  first.session_objid = id(first.Invoke(
      "KOLTServer", "createSession", CreateSessionRequest(first.server_objid)));
  {
    RawGiopClient second(kStranger, server_->port());
    EXPECT_NE(second
                  .Invoke("LmLoginService", "login",
                          LoginRequest(kUser, kPassword, "eng", "designer"))
                  .value_or("<LmResponse/>"),
              "<LmResponse/>");
  }
  first.odbc_objid =
      id(first.Invoke("KOLTSession", "getOdbcService",
                      GetOdbcServiceRequest(first.session_objid)));
  ASSERT_EQ(Value(first
                      .Invoke("KOLTOdbcService", "SQLConnect",
                              SqlConnectRequest(first.odbc_objid, kUser,
                                                kPassword, "eng"))
                      .value_or(""),
                  "native_error_code"),
            "0");
  // An object no login reaches, made after the first's last call, expires.
  RawGiopClient probe(kStranger, server_->port());
  EXPECT_NE(id(probe.Invoke("LmKOLTService", "getKoltServer",
                            GetKoltServerRequest())),
            "");
  const std::string probe_line =
      "unused for too long, the last used of " + probe.local_address();
  ASSERT_TRUE(
      WaitFor([&] { return err().find(probe_line) != std::string::npos; },
              seconds(30), milliseconds(50)))
      << "the gateway never closed the probe's unused object\n"
      << err();
  // The first one's session is a logged-in client's: it is still there.
  EXPECT_EQ(Value(first.Execute("SELECT 1").value_or(""), "class_name"),
            "ResultSet");
  ExpectTheVictimUnharmed();
}

// --- 4: objects asked for by strangers
// ----------------------------------------

TEST_F(SharedGateway, AStrangerCannotFillTheObjectTable) {
  Start(Limits("login_idle_seconds = 5\n"));
  int made = 0;
  int refused_here = 0, refused_from_peer = 0;
  std::string last_made;
  const auto ask = [&](RawGiopClient& c) {
    const std::string reply =
        c.Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest())
            .value_or("");
    if (!ArgValue(reply, "lmcorba_objid").value_or("").empty() &&
        ArgValue(reply, "error").value_or("").empty()) {
      last_made = ArgValue(reply, "lmcorba_objid").value_or("");
      ++made;
    } else if (reply.find("over this connection") != std::string::npos) {
      ++refused_here;
    } else if (reply.find("from this address") != std::string::npos) {
      ++refused_from_peer;
    }
  };
  {
    // 1,200 on one connection, then 40 more connections of 30 each.
    RawGiopClient one(kStranger, server_->port());
    for (int i = 0; i < 1200; ++i) ask(one);
    EXPECT_GE(made, 9);
    EXPECT_LE(made, 9 * 3);  // (some may have expired on the way)
    EXPECT_GT(refused_here, 1000);
    for (int c = 0; c < 40; ++c) {
      RawGiopClient more(kStranger, server_->port());
      for (int i = 0; i < 30; ++i) ask(more);
    }
  }
  EXPECT_GT(refused_from_peer, 0);
  EXPECT_GE(made, 30);
  EXPECT_LT(made, 200);
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  // Once they have expired the stranger may ask again (a new connection
  // of its may at once, taking the place of the one that has waited
  // longest for a login).
  RawGiopClient later(kStranger, server_->port());
  made = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        ask(later);
        return made > 0;
      },
      seconds(30), milliseconds(50)))
      << "the stranger's expired objects never made room for a new one\n"
      << err();
  EXPECT_EQ(made, 1) << err();
  later.Invoke("KOLTServer", "shutdown", ShutdownRequest(last_made));
  // The victim's disconnect ends the gateway once the stranger's objects
  // that are left have expired.
  victim_->Leave();
  EXPECT_TRUE(WaitFor(
      [&] {
        if (server_->process().Wait(0)) return true;
        try {
          victim_->gateway()->shutdown();
        } catch (const CORBA::SystemException&) {
          // The gateway is ending.
        }
        return false;
      },
      seconds(30), milliseconds(200)))
      << "the stranger's objects never expired\n"
      << err();
  EXPECT_EQ(server_->process().exit_code(), 0) << err();
}

// Strangers from four addresses and from the victim's own make connects
// without a login until the gateway refuses them, and keep them: they hold
// their whole pool. A client of the victim's address connects, reads and
// writes meanwhile as if they were not there; their objects go once no
// login has reached them within the window, and the gateway is back where
// it was.
TEST_F(SharedGateway, StrangersHoldingTheirWholePoolLeaveConnectsServed) {
  constexpr int kWindowSeconds = 8;
  Start(
      Limits("max_objects = 150\n"
             "login_idle_seconds = 600\n"
             "max_unauthenticated_servers = 20\n"
             "max_unauthenticated_servers_per_peer = 5\n"
             "login_window_seconds = " +
             std::to_string(kWindowSeconds) + "\n"));
  const auto id = [](const std::optional<std::string>& reply) {
    const std::string value = Value(reply.value_or(""), "lmcorba_objid");
    return value[0] == '<' ? std::string() : value;
  };
  struct Held {
    RawGiopClient* over;
    std::string session;
  };
  std::vector<std::unique_ptr<RawGiopClient>> strangers;
  std::vector<Held> held;
  int refused = 0, refused_for_the_pool = 0;
  for (const char* peer :
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.1"}) {
    for (int c = 0; c < 3; ++c) {
      strangers.push_back(
          std::make_unique<RawGiopClient>(peer, server_->port()));
      RawGiopClient& stranger = *strangers.back();
      for (int i = 0; i < 30; ++i) {
        const auto asked = stranger.Invoke("LmKOLTService", "getKoltServer",
                                           GetKoltServerRequest());
        const std::string server = id(asked);
        if (server.empty()) {
          ++refused;
          if (asked.value_or("").find("no login has reached") !=
              std::string::npos)
            ++refused_for_the_pool;
          break;
        }
        const std::string session = id(stranger.Invoke(
            "KOLTServer", "createSession", CreateSessionRequest(server)));
        if (id(stranger.Invoke("KOLTSession", "getOdbcService",
                               GetOdbcServiceRequest(session)))
                .empty())
          break;  // over the connection's quota
        held.push_back({&stranger, session});
      }
    }
  }
  EXPECT_EQ(refused, 15) << "a stranger's connection was never refused";
  EXPECT_GT(refused_for_the_pool, 0);
  // A session held answers getOdbcService (with the service it has).
  const auto still_held = [&] {
    int count = 0;
    for (const Held& h : held) {
      if (!id(h.over->Invoke("KOLTSession", "getOdbcService",
                             GetOdbcServiceRequest(h.session)))
               .empty())
        ++count;
    }
    return count;
  };
  ASSERT_EQ(still_held(), 20) << "the strangers do not hold their pool";

  GatewayClient innocent(server_->reference());
  ASSERT_EQ(Value(innocent.Connect(), "native_error_code"), "0") << err();
  MustRun(innocent, "INSERT INTO mine VALUES (5)");
  MustRun(innocent, "INSERT INTO mine VALUES (6)");
  EXPECT_EQ(Count(innocent, "SELECT sum(n) FROM mine"), "12");
  MustRun(innocent, "DELETE FROM mine WHERE n IN (5, 6)");
  EXPECT_EQ(Count(innocent, "SELECT count(*) FROM mine"), "1");
  // (Its session ends before the next one starts: SQLite keeps the
  // descriptors of connections closed while others hold the file.)
  innocent.Leave();
  ExpectTheVictimUnharmed();
  // The newcomers took the places of two; the strangers hold the rest.
  EXPECT_GE(still_held(), 18);

  ASSERT_TRUE(WaitFor([&] { return still_held() == 0; },
                      seconds(kWindowSeconds + 10), milliseconds(200)))
      << "the strangers' objects outlived the login window\n"
      << err();
  EXPECT_NE(err().find("that no login reached in time"), std::string::npos)
      << err();
  strangers.clear();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// A login that waits its turn longer than the login window (after a failed
// login of its user elsewhere) loses none of its objects midway: an
// accepted one goes on to its SQLConnect and statements, a refused one
// reads its refusal at SQLConnect, as the module expects.
TEST_F(SharedGateway, ALoginThatWaitsLongerThanTheLoginWindowKeepsItsObjects) {
  Start(
      Limits("login_idle_seconds = 600\nlogin_window_seconds = 1\n"
             "login_delay_ms = 3000\nlogin_delay_max_ms = 3000\n"));
  {
    RawGiopClient guesser(kStranger, server_->port());
    EXPECT_EQ(Value(guesser
                        .Invoke("LmLoginService", "login",
                                LoginRequest(kUser, "guess", "eng", "designer"))
                        .value_or(""),
                    "native_error_code"),
              "-28000");
  }
  struct Case {
    const char* name;
    const char* source;
    const char* password;
    const char* code;
    const char* error;
  };
  // Each login waits the 3 s of its user's failure before it (the refused
  // one's own failure makes the next one wait as long).
  const Case kCases[] = {
      {"refused", "127.0.0.3", "wrong", "-28000",
       "login refused: wrong user ID or password"},
      {"accepted", "127.0.0.4", kPassword, "0", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RawGiopClient client(c.source, server_->port());
    const std::string connected = client.Connect(kUser, c.password);
    EXPECT_EQ(Value(connected, "native_error_code"), c.code)
        << connected << "\n"
        << err();
    EXPECT_EQ(Value(connected, "error"), c.error);
    if (std::string(c.code) == "0") {
      EXPECT_EQ(Value(client.Execute("SELECT count(*) FROM mine").value_or(""),
                      "class_name"),
                "ResultSet");
      client.Invoke("KOLTServer", "shutdown",
                    ShutdownRequest(client.server_objid));
    }
    // The module's disconnect.
    EXPECT_TRUE(client.Shutdown());
  }
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// --- 8: idle TCP connections
// ----------------------------------------------------

TEST_F(SharedGateway,
       ElevenHundredIdleConnectionsOfAStrangerLeaveOthersServed) {
  Start(Limits());
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GT(limit.rlim_cur, 1200u) << "the test needs 1,200 descriptors";
  std::vector<int> idle;
  for (int i = 0; i < 1100; ++i) {
    const int fd = IdleConnection(kStranger, server_->port());
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GT(idle.size(), 1000u);
  // The last ones were turned away: the gateway closed them at once.
  const timeval patience{20, 0};
  setsockopt(idle.back(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char byte;
  EXPECT_EQ(recv(idle.back(), &byte, 1, 0), 0);
  ExpectTheVictimUnharmed();
  EXPECT_NE(err().find("turned away"), std::string::npos) << err();
  // While the stranger keeps them open, the gateway holds only the ones it
  // took. Each connection is checked and closed on a thread the ORB starts
  // for it, in no set order: that the last one is closed does not say that
  // the others are already.
  EXPECT_TRUE(WaitFor(
      [&] { return Snapshot(pid()).descriptors <= baseline_.descriptors + 30; },
      seconds(20)))
      << "the gateway kept the connections it turned away: " << Snapshot(pid())
      << "\n"
      << DescriptorList(pid());
  for (int fd : idle) close(fd);
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// --- calls sent together over one connection
// ------------------------------------

// A connection's calls are served one after the other by its one thread, so
// a stranger's threads are bounded by its connections, and a connection at
// rest holds one thread.
TEST_F(SharedGateway, CallsSentTogetherOverOneConnectionTakeItsOneThread) {
  Start(Limits());
  RawGiopClient stranger(kStranger, server_->port());
  ASSERT_EQ(Value(stranger.Connect(kUser, kPassword), "native_error_code"),
            "0");
  // The victim holds the write lock: the first of the stranger's statements
  // waits for it, and the others are not read before it is done.
  MustRun(*victim_, "BEGIN IMMEDIATE");
  constexpr int kCalls = 6;
  const std::vector<RawGiopClient::Invocation> calls(
      kCalls, {"KOLTOdbcService", "SQLExecute",
               StatementRequest("SQLExecute", stranger.odbc_objid,
                                "INSERT INTO mine VALUES (9)", 1)});
  std::vector<std::optional<std::string>> replies;
  std::thread sending([&] { replies = stranger.InvokeTogether(calls); });
  // While the first call waits, the gateway has one thread more than at
  // rest: the stranger's connection's own. An ORB that gives the calls
  // waiting on a connection threads of their own starts them as soon as the
  // first call is under way, well within the two seconds looked at here.
  const int bound = baseline_.threads + 1;
  std::string threads;
  const bool more = WaitFor(
      [&] {
        if (Snapshot(pid()).threads <= bound) return false;
        threads = ThreadList(pid());
        return true;
      },
      seconds(2), milliseconds(5));
  MustRun(*victim_, "ROLLBACK");
  sending.join();
  EXPECT_FALSE(more) << "more than " << bound
                     << " threads while the calls waited:\n"
                     << threads;
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(Value(replies[i].value_or(""), "VEP_error_code"), "0")
        << "call " << i << ": " << replies[i].value_or("(no reply)");
  }
  EXPECT_EQ(Value(stranger.Execute("DELETE FROM mine WHERE n = 9").value_or(""),
                  "VEP_error_code"),
            "0");
  stranger.Invoke("KOLTServer", "shutdown",
                  ShutdownRequest(stranger.server_objid));
  stranger.Drop();
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// --- 9: password guessing
// -------------------------------------------------------

TEST_F(SharedGateway, GuessedPasswordsAreSlowedDownAndLoggedWithoutThem) {
  Start(Limits());
  const int kGuesses = 6;
  std::atomic<bool> guessing{true};
  std::atomic<int> served{0};
  // The victim works while the guesses wait their turn.
  std::thread victim_work([&] {
    while (guessing) {
      if (Count(*victim_, "SELECT count(*) FROM mine") == "1") ++served;
    }
  });
  const auto started = Clock::now();
  {
    RawGiopClient guesser(kStranger, server_->port());
    for (int i = 0; i < kGuesses; ++i) {
      const auto reply = guesser.Invoke(
          "LmLoginService", "login",
          LoginRequest(kUser, "guess-" + std::to_string(i), "eng", "designer"));
      EXPECT_EQ(Value(reply.value_or(""), "native_error_code"), "-28000");
    }
  }
  const auto took = Clock::now() - started;
  guessing = false;
  victim_work.join();
  // 100, 200, then 400 ms thrice before the guesses after the first.
  EXPECT_GE(took, milliseconds(1500));
  EXPECT_GT(served.load(), 0);
  const std::string log = err();
  EXPECT_EQ(Occurrences(log, "login of user 'alice' from 127.0.0.2 refused"),
            kGuesses)
      << log;
  EXPECT_EQ(log.find("guess-"), std::string::npos) << log;
  // The user whose password was guessed still logs in (after a bounded
  // wait).
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// A process on the victim's own address that made no login loops
// SQLConnects with the victim's user and wrong passwords on a service of
// its own, between the victim's login and its SQLConnect: the tries are
// slowed down and logged as failed logins are, and use up no login.
TEST_F(SharedGateway, GuessesAtSqlConnectAreSlowedAndTakeNoOnesLogin) {
  Start(Limits());
  // The victim's next connect, up to its SQLConnect.
  GatewayClient waiting(server_->reference());
  waiting.server_objid = Value(
      waiting.Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest()),
      "lmcorba_objid");
  waiting.session_objid =
      Value(waiting.Invoke("KOLTServer", "createSession",
                           CreateSessionRequest(waiting.server_objid)),
            "lmcorba_objid");
  ASSERT_EQ(
      Value(waiting.Invoke("LmLoginService", "login",
                           LoginRequest(kUser, kPassword, "eng", "designer")),
            "native_error_code"),
      "0");
  waiting.odbc_objid =
      Value(waiting.Invoke("KOLTSession", "getOdbcService",
                           GetOdbcServiceRequest(waiting.session_objid)),
            "lmcorba_objid");

  const int kMostTries = 300;
  const auto kWindow = seconds(3);
  int tries = 0;
  {
    RawGiopClient guesser("127.0.0.1", server_->port());
    const auto id = [](const std::optional<std::string>& reply) {
      return Value(reply.value_or(""), "lmcorba_objid");
    };
    guesser.server_objid = id(guesser.Invoke("LmKOLTService", "getKoltServer",
                                             GetKoltServerRequest()));
    guesser.session_objid =
        id(guesser.Invoke("KOLTServer", "createSession",
                          CreateSessionRequest(guesser.server_objid)));
    guesser.odbc_objid =
        id(guesser.Invoke("KOLTSession", "getOdbcService",
                          GetOdbcServiceRequest(guesser.session_objid)));
    ASSERT_EQ(guesser.odbc_objid.rfind("odbc", 0), 0u) << guesser.odbc_objid;
    const auto started = Clock::now();
    while (tries < kMostTries && Clock::now() - started < kWindow) {
      const auto reply = guesser.Invoke(
          "KOLTOdbcService", "SQLConnect",
          SqlConnectRequest(guesser.odbc_objid, kUser,
                            "guess-" + std::to_string(tries), "eng"));
      ASSERT_EQ(Value(reply.value_or(""), "native_error_code"), "-28000");
      ++tries;
    }
  }
  // 100, 200, then 400 ms before each next try: about ten in the window.
  EXPECT_LE(tries, 20) << "the tries were not slowed down";
  const std::string connected = waiting.Invoke(
      "KOLTOdbcService", "SQLConnect",
      SqlConnectRequest(waiting.odbc_objid, kUser, kPassword, "eng"));
  EXPECT_EQ(Value(connected, "native_error_code"), "0") << connected;
  EXPECT_EQ(Count(waiting, "SELECT count(*) FROM mine"), "1");
  waiting.Leave();
  const std::string log = err();
  EXPECT_EQ(
      Occurrences(log, "SQLConnect of user 'alice' from 127.0.0.1 refused ("),
      tries)
      << log;
  EXPECT_EQ(log.find("guess-"), std::string::npos) << log;
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// Many wrong logins at once, from ten addresses with user names nobody
// has: at most max_password_checks of them are checked at once (each
// yescrypt check takes 16 MiB while it runs, which the gateway's largest
// resident size shows), the others wait in line and are checked too.
TEST_F(SharedGateway, ManyLoginsAtOnceRunABoundedNumberOfPasswordChecks) {
  constexpr int kChecks = 2;
  Start(Limits("max_password_checks = " + std::to_string(kChecks) +
               "\nlogin_delay_max_ms = 30000\nmax_connections_per_peer = "
               "50\n"));
  constexpr int kLogins = 40;
  constexpr long kCheckKb = 16 * 1024;
  std::vector<std::unique_ptr<RawGiopClient>> clients;
  for (int i = 0; i < kLogins; ++i) {
    clients.push_back(std::make_unique<RawGiopClient>(
        "127.0.0." + std::to_string(2 + i % 10), server_->port()));
  }
  ASSERT_TRUE(ResetPeakResident(pid())) << "cannot reset the peak resident";
  const ProcessSnapshot before = Snapshot(pid());
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::string> replies(kLogins);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLogins; ++i) {
    threads.emplace_back([&, i] {
      started.wait();
      replies[i] = clients[i]
                       ->Invoke("LmLoginService", "login",
                                LoginRequest("nobody-" + std::to_string(i) +
                                                 "-" + std::to_string(rand()),
                                             "guess", "eng", "designer"))
                       .value_or("<no reply>");
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();
  const ProcessSnapshot after = Snapshot(pid());
  clients.clear();
  for (int i = 0; i < kLogins; ++i) {
    EXPECT_EQ(Value(replies[i], "error"),
              "login refused: wrong user ID or password")
        << i << ": " << replies[i];
  }
  // The checks' memory, and a slack of one check's for the rest.
  EXPECT_LT(after.peak_resident_kb - before.resident_kb,
            (kChecks + 1) * kCheckKb)
      << "before: " << before << "; after: " << after;
  EXPECT_EQ(Occurrences(err(), "login of user 'nobody-"), kLogins) << err();
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

// --- 3 and 11: clients that leave without a word
// --------------------------------

TEST_F(SharedGateway, ClientsThatLeaveWithoutDisconnectingAreCleanedUp) {
  Start(Limits("object_idle_seconds = 2\nmax_objects_per_peer = 200\n"));
  // One dies inside BEGIN IMMEDIATE, holding the write lock.
  {
    RawGiopClient dying(kStranger, server_->port());
    ASSERT_EQ(Value(dying.Connect(kUser, kPassword), "native_error_code"), "0");
    ASSERT_EQ(
        Value(dying.Execute("BEGIN IMMEDIATE").value_or(""), "VEP_error_code"),
        "0");
    ASSERT_EQ(Value(dying.Execute("INSERT INTO mine VALUES (7)").value_or(""),
                    "VEP_error_code"),
              "0");
  }
  // The victim's write waits for the lock until the dead client's objects
  // expire and its transaction is rolled back.
  MustRun(*victim_, "INSERT INTO mine VALUES (8)");
  EXPECT_EQ(Count(*victim_, "SELECT count(*) FROM mine WHERE n = 7"), "0");
  MustRun(*victim_, "DELETE FROM mine WHERE n = 8");
  // Twenty more leave with an open data source each.
  for (int i = 0; i < 20; ++i) {
    RawGiopClient leaving(kStranger, server_->port());
    ASSERT_EQ(Value(leaving.Connect(kUser, kPassword), "native_error_code"),
              "0");
    leaving.Execute("SELECT count(*) FROM mine");
  }
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  EXPECT_NE(err().find("unused for too long, the last used of 127.0.0.2:"),
            std::string::npos)
      << err();
}

// A client ORB closes a connection it has not used for a while and makes a
// new one for its next call: a connection that closes with no call of it in
// progress leaves the client's objects, its open transaction among them,
// as they were.
TEST_F(SharedGateway, AClientWhoseConnectionClosesWhileIdleKeepsItsWork) {
  Start(Limits("connection_check_ms = 20\n"));
  RawGiopClient before(kClient, server_->port());
  ASSERT_EQ(Value(before.Connect(kUser, kPassword), "native_error_code"), "0");
  ASSERT_EQ(
      Value(before.Execute("BEGIN IMMEDIATE").value_or(""), "VEP_error_code"),
      "0");
  ASSERT_EQ(Value(before.Execute("INSERT INTO mine VALUES (7)").value_or(""),
                  "VEP_error_code"),
            "0");
  const std::string closed = before.local_address();
  const int closed_port = std::atoi(closed.c_str() + closed.rfind(':') + 1);
  before.Drop();
  // Until the gateway has seen the end and closed its side.
  EXPECT_TRUE(WaitFor(
      [&] { return !GatewayHoldsConnectionFrom(server_->port(), closed_port); },
      seconds(20)))
      << "the gateway never closed the connection from " << closed;
  RawGiopClient after(kClient, server_->port());
  after.server_objid = before.server_objid;
  after.session_objid = before.session_objid;
  after.odbc_objid = before.odbc_objid;
  for (const char* sql : {"INSERT INTO mine VALUES (8)", "COMMIT"}) {
    EXPECT_EQ(Value(after.Execute(sql).value_or(""), "VEP_error_code"), "0")
        << sql;
  }
  EXPECT_EQ(Count(*victim_, "SELECT count(*) FROM mine WHERE n IN (7, 8)"),
            "2");
  MustRun(*victim_, "DELETE FROM mine WHERE n IN (7, 8)");
  EXPECT_EQ(err().find("went away during a call"), std::string::npos) << err();
  after.Invoke("KOLTServer", "shutdown", ShutdownRequest(after.server_objid));
  after.Drop();
  ExpectTheVictimUnharmed();
  ExpectTheLastDisconnectEndsTheGateway();
}

// Strangers' connections that never log in, from several addresses, as
// many as the gateway takes: they are closed login_connection_seconds after
// their accept, and while they are held a share of the connection limit is
// kept for the addresses of logged-in clients, where a client connects and
// works over a new connection of its own.
TEST_F(SharedGateway,
       ConnectionsThatNeverLogInAreClosedAndLeaveRoomForClients) {
  Start(
      Limits("max_connections = 50\nlogin_connection_seconds = 4\n"
             "reserved_connections_percent = 20\n"));
  std::vector<int> idle;
  for (const char* stranger :
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 20; ++i) {
      const int fd = IdleConnection(stranger, server_->port());
      if (fd >= 0) idle.push_back(fd);
    }
  }
  ASSERT_EQ(idle.size(), 80u);
  // Those that are still open: no end of file waits on them.
  const auto held = [&] {
    int open = 0;
    for (int fd : idle) {
      pollfd watched{fd, POLLIN | POLLRDHUP, 0};
      if (poll(&watched, 1, 0) == 0) ++open;
    }
    return open;
  };
  // Until the gateway has turned away what it does not take: all but the
  // victim's connection at most.
  EXPECT_TRUE(WaitFor([&] { return held() <= 49; }, seconds(20))) << held();
  {
    RawGiopClient client(kClient, server_->port());
    EXPECT_EQ(Value(client.Connect(kUser, kPassword), "native_error_code"), "0")
        << err();
    EXPECT_EQ(Value(client.Execute("INSERT INTO mine VALUES (3)").value_or(""),
                    "VEP_error_code"),
              "0");
    EXPECT_GT(held(), 0) << "the strangers' connections were gone before the "
                            "client came";
    // They hold at most the share that is not kept for logged-in clients.
    EXPECT_LE(held(), 40);
    EXPECT_TRUE(WaitFor([&] { return held() == 0; }, seconds(30)))
        << held() << " connection(s) without a login are still open\n"
        << err();
    // The client's own connection is a logged-in one: it stays.
    EXPECT_EQ(Value(client.Execute("DELETE FROM mine WHERE n = 3").value_or(""),
                    "VEP_error_code"),
              "0");
    client.Invoke("KOLTServer", "shutdown",
                  ShutdownRequest(client.server_objid));
  }
  EXPECT_NE(err().find("that carried no login within 4 s"), std::string::npos)
      << err();
  for (int fd : idle) close(fd);
  ExpectTheVictimUnharmed();
  ExpectResourcesBack();
  ExpectTheLastDisconnectEndsTheGateway();
}

TEST(SharedGatewayLifetime, AGatewayNoClientReachesEndsByItself) {
  Site site(SiteOptions{kSqlite, 0}, Limits("unused_exit_seconds = 1\n"));
  GatewayServer server(site);
  ASSERT_TRUE(server.process().Wait(20000));
  EXPECT_EQ(server.process().exit_code(), 0);
  EXPECT_NE(server.process().err().find("no client has had an object open"),
            std::string::npos)
      << server.process().err();
}

TEST(SharedGatewayLifetime, AGatewayWhoseLastClientVanishedEndsByItself) {
  Site site(SiteOptions{kSqlite, 0},
            Limits("unused_exit_seconds = 1\nobject_idle_seconds = 1\n"));
  GatewayServer server(site);
  {
    RawGiopClient vanishing(kStranger, server.port());
    ASSERT_EQ(Value(vanishing.Connect(kUser, kPassword), "native_error_code"),
              "0");
  }
  ASSERT_TRUE(server.process().Wait(20000));
  EXPECT_EQ(server.process().exit_code(), 0)
      << "signal " << server.process().signal() << "\n"
      << server.process().err();
}

// --- SIGTERM during a request that does not end
// ----------------------------------

TEST(SharedGatewayLifetime, SigtermEndsTheGatewayWhateverARequestIsDoing) {
  Site site(SiteOptions{kSqlite, 0}, Limits());
  auto server = std::make_unique<GatewayServer>(site);
  const int port = server->port();
  std::atomic<bool> answered{false};
  std::thread endless([&] {
    try {
      RawGiopClient client(kStranger, port);
      if (Value(client.Connect(kUser, kPassword), "native_error_code") != "0")
        return;
      answered = true;
      client.Execute(
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
          "SELECT count(*) FROM c");
    } catch (const std::exception&) {
    }
  });
  ASSERT_TRUE(WaitFor([&] { return answered.load(); }, seconds(20)))
      << "the endless statement's client never connected\n"
      << server->process().err();
  // The statement runs once one of the gateway's threads computes: nothing
  // else a gateway does uses the processor for that long.
  const pid_t gateway = server->process().pid();
  const ThreadTimes before = ThreadCpuTicks(gateway);
  ASSERT_TRUE(WaitFor([&] { return AThreadHasComputed(gateway, before, 200); },
                      seconds(60), milliseconds(20)))
      << "no thread of the gateway ran the endless statement\n"
      << ThreadList(gateway) << server->process().err();
  kill(gateway, SIGTERM);
  ASSERT_TRUE(server->process().Wait(15000)) << "SIGTERM did not end it";
  EXPECT_EQ(server->process().exit_code(), 0);
  endless.join();
  // A new gateway takes the port and serves.
  site.SetPort(port);
  GatewayServer next(site);
  EXPECT_EQ(next.port(), port);
  GatewayClient client(next.reference());
  EXPECT_EQ(Value(client.Connect(), "native_error_code"), "0");
}

// --- passwords in memory
// -----------------------------------------------------------

// Whether the running process pid holds needle anywhere in its readable
// memory.
bool MemoryHolds(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::ifstream memory("/proc/" + std::to_string(pid) + "/mem",
                       std::ios::binary);
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long begin = 0, end = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) !=
            3 ||
        permissions[0] != 'r' || line.find("[vvar]") != std::string::npos) {
      continue;
    }
    // What a sanitizer reserves for its shadow is terabytes that hold no
    // data of the gateway's; the gateway's own memory is bounded far below.
    constexpr unsigned long kLargestRegion = 1ul << 32;
    if (end - begin > kLargestRegion) continue;
    // In pieces that overlap by the needle's length less one byte, so that
    // a copy across two pieces is found too.
    constexpr unsigned long kPiece = 1ul << 20;
    std::string piece;
    for (unsigned long at = begin; at < end;) {
      const unsigned long size = std::min(kPiece, end - at);
      piece.assign(size, '\0');
      memory.clear();
      memory.seekg(static_cast<std::streamoff>(at));
      memory.read(piece.data(), static_cast<std::streamsize>(size));
      piece.resize(static_cast<size_t>(memory.gcount()));
      if (piece.find(needle) != std::string::npos) return true;
      if (at + size >= end || piece.size() < size) break;
      at += size - (needle.size() > 1 ? needle.size() - 1 : 0);
    }
  }
  return false;
}

TEST(SharedGatewaySecrets, NoPasswordStaysInTheGatewaysMemory) {
  struct Case {
    const char* name;
    std::string password;
  };
  const Case kCases[] = {
      {"a short password (held inside its string objects)", "Batt-42xq"},
      {"a long password (held in allocated memory)",
       "Correct-Horse-Battery-Staple-4242"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Site site(SiteOptions{kSqlite, 0}, Limits());
    ASSERT_EQ(RunProgram({PasswdBinary(), site.folder() + "/users", "bob"},
                         c.password + "\n")
                  .exit_code,
              0);
    GatewayServer server(site);
    GatewayClient client(server.reference());
    // One SQLConnect and three logins.
    ASSERT_EQ(Value(client.Connect("bob", c.password), "native_error_code"),
              "0");
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(
          client.Invoke("LmLoginService", "login",
                        LoginRequest("bob", c.password, "eng", "designer")),
          "<LmResponse/>");
    }
    EXPECT_EQ(Value(client.Execute("SELECT 1"), "class_name"), "ResultSet");
    // The search can find it: the test process holds it.
    EXPECT_TRUE(MemoryHolds(getpid(), c.password));
    EXPECT_FALSE(MemoryHolds(server.process().pid(), c.password));
    EXPECT_FALSE(MemoryHolds(server.process().pid(), c.password.substr(2)));
  }
}

// --- two clients leave in the middle of a third one's long fetch
// --------------------

TEST(SharedGatewayLifetime,
     AMillionRowsArriveWhileOneClientDisconnectsAndOneIsKilled) {
  Site site(SiteOptions{kSqlite, 0}, Limits("object_idle_seconds = 3\n"));
  GatewayServer server(site);
  GatewayClient reader(server.reference());
  ASSERT_EQ(Value(reader.Connect(), "native_error_code"), "0");
  ASSERT_EQ(Value(reader.Execute("CREATE TABLE big (n INTEGER PRIMARY KEY, "
                                 "label TEXT)"),
                  "VEP_error_code"),
            "0");
  const int kRows = 1000000;
  ASSERT_EQ(Value(reader.Execute("INSERT INTO big WITH RECURSIVE c(x) AS "
                                 "(SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                 "WHERE x < " +
                                 std::to_string(kRows) +
                                 ") SELECT x, 'row-' || x FROM c"),
                  "VEP_error_code"),
            "0");

  // The one to be killed: another process, in the middle of a read.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t doomed = fork();
  ASSERT_GE(doomed, 0);
  if (doomed == 0) {
    close(ready[0]);
    RawGiopClient client(kStranger, server.port());
    char ok = 'n';
    if (Value(client.Connect(kUser, kPassword), "native_error_code") == "0" &&
        client.Execute("SELECT n FROM big ORDER BY n DESC")) {
      client.Invoke("KOLTOdbcService", "SQLFetch",
                    FetchRequest(client.odbc_objid, 1, 1));
      ok = 'y';
    }
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  GatewayClient leaving(server.reference());
  ASSERT_EQ(Value(leaving.Connect(), "native_error_code"), "0");

  const std::string executed =
      reader.Execute("SELECT n, label FROM big ORDER BY n");
  ASSERT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
  int next = 1;
  bool unchanged = true;
  for (int trip = 1; trip < 10000000; ++trip) {
    if (trip == 10) {
      leaving.Leave();
      leaving.gateway()->shutdown();
    }
    if (trip == 20) {
      kill(doomed, SIGKILL);
      waitpid(doomed, nullptr, 0);
    }
    const std::string reply = reader.Fetch(1, trip);
    ASSERT_EQ(Value(reply, "native_error_code"), "0") << reply;
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(reply, "information"));
    if (rows.empty()) break;
    for (const DecodedRow& row : rows) {
      const std::string n = std::to_string(next);
      if (row.size() != 2 || row[0] != n || row[1] != "row-" + n) {
        unchanged = false;
      }
      ++next;
    }
    ASSERT_TRUE(unchanged) << "row " << next;
  }
  EXPECT_EQ(next - 1, kRows);
  // The killed client's objects expire (the reader's stay: it is busy).
  const auto expired = [&] {
    server.process().ReadAvailable();
    return server.process().err().find(
               "unused for too long, the last used of 127.0.0.2:") !=
           std::string::npos;
  };
  ASSERT_TRUE(WaitFor(expired, seconds(30), milliseconds(50)))
      << "the killed client's objects never expired\n"
      << server.process().err();
  // Then the reader's own disconnect ends the gateway.
  reader.Leave();
  reader.gateway()->shutdown();
  ASSERT_TRUE(server.process().Wait(20000));
  EXPECT_EQ(server.process().exit_code(), 0) << server.process().err();
  EXPECT_EQ(server.process().err().find("no client has had an object open"),
            std::string::npos);
}

}  // namespace
}  // namespace lm::gateway::test
