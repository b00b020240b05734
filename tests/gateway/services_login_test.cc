// The services' login path on its own, in this process, on a real SQLite
// database and users file: one password check per connect, SQLConnect
// opening the data source only for the credentials the login verified, and
// the objects of a refused session giving nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gateway/database.h"
#include "gateway/gateway_config.h"
#include "gateway/method_replies.h"
#include "gateway/reply_writer.h"
#include "gateway/request_reader.h"
#include "gateway/services.h"
#include "gateway/users_file.h"
#include "tests/support/gateway_messages.h"
#include "tests/support/test_env.h"

namespace lm::gateway {
namespace {

constexpr char kUser[] = "alice";
constexpr char kPassword[] = "pa ss&\"word";

// Request documents as the module's templates make them (values escaped).
using lm::test::CatalogRequest;
using lm::test::CreateSessionRequest;
using lm::test::GetKoltServerRequest;
using lm::test::GetOdbcServiceRequest;
using lm::test::LoginRequest;
using lm::test::LogoutRequest;
using lm::test::SqlConnectRequest;
using lm::test::StatementRequest;
using lm::test::Value;

class ServicesLogin : public ::testing::Test {
 protected:
  ServicesLogin() {
    users_ = dir_.File("users");
    const Status set = SetPassword(users_, kUser, kPassword, "$6$");
    EXPECT_TRUE(set.ok()) << set.message();
    const Status set_bob = SetPassword(users_, "bob", "bobs", "$6$");
    EXPECT_TRUE(set_bob.ok()) << set_bob.message();
    DatabaseConfig config;
    config.path = dir_.File("db.sqlite");
    config.create = true;
    const Status made = MakeDatabase(config, &database_);
    EXPECT_TRUE(made.ok()) << made.message();
    services_ = std::make_unique<Services>(database_.get(), Options());
  }

  ServicesOptions Options() {
    ServicesOptions options;
    options.users_file = users_;
    options.login_delay = std::chrono::milliseconds(1);
    options.login_delay_max = std::chrono::milliseconds(2);
    options.log = [this](const std::string& line) { log_ += line + "\n"; };
    return options;
  }
  // The services again, with options.
  void Restart(const ServicesOptions& options) {
    services_.reset();
    services_ = std::make_unique<Services>(database_.get(), options);
  }

  std::string Call(const std::string& service, const std::string& method,
                   const std::string& request, const Caller& caller) {
    return services_->Invoke(service, method, request, caller);
  }

  // getKoltServer and createSession over caller's connection; the session.
  std::string NewSession(const Caller& caller) {
    const std::string server = Value(
        Call("LmKOLTService", "getKoltServer", GetKoltServerRequest(), caller),
        "lmcorba_objid");
    return Value(Call("KOLTServer", "createSession",
                      CreateSessionRequest(server), caller),
                 "lmcorba_objid");
  }
  std::string Login(const std::string& user, const std::string& password,
                    const Caller& caller) {
    return Call("LmLoginService", "login",
                LoginRequest(user, password, "eng", "designer"), caller);
  }
  std::string OdbcService(const std::string& session, const Caller& caller) {
    return Value(Call("KOLTSession", "getOdbcService",
                      GetOdbcServiceRequest(session), caller),
                 "lmcorba_objid");
  }
  std::string SqlConnect(const std::string& odbc, const std::string& user,
                         const std::string& password, const Caller& caller) {
    return Call("KOLTOdbcService", "SQLConnect",
                SqlConnectRequest(odbc, user, password, "eng"), caller);
  }
  std::string Execute(const std::string& odbc, const std::string& sql,
                      const Caller& caller) {
    return Call("KOLTOdbcService", "SQLExecute",
                StatementRequest("SQLExecute", odbc, sql, 1), caller);
  }

  const Caller kClient{"127.0.0.1:40001", "127.0.0.1"};
  lm::test::TempDir dir_;
  std::string users_;
  std::unique_ptr<Database> database_;
  std::string log_;
  std::unique_ptr<Services> services_;
};

TEST_F(ServicesLogin, AConnectChecksThePasswordOnceAtTheLogin) {
  const uint64_t before = PasswordChecksMadeForTesting();
  const std::string session = NewSession(kClient);
  EXPECT_EQ(Value(Login(kUser, kPassword, kClient), "native_error_code"), "0");
  EXPECT_EQ(PasswordChecksMadeForTesting() - before, 1u);
  const std::string odbc = OdbcService(session, kClient);
  const std::string connected = SqlConnect(odbc, kUser, kPassword, kClient);
  EXPECT_EQ(Value(connected, "native_error_code"), "0") << connected;
  EXPECT_EQ(Value(connected, "error"), "");
  EXPECT_EQ(PasswordChecksMadeForTesting() - before, 1u)
      << "SQLConnect checked the password again";
  EXPECT_EQ(Value(Execute(odbc, "SELECT 1", kClient), "VEP_error_code"), "0");
}

TEST_F(ServicesLogin, SqlConnectWithOtherCredentialsThanTheLoginsIsRefused) {
  const std::string session = NewSession(kClient);
  ASSERT_EQ(Value(Login(kUser, kPassword, kClient), "native_error_code"), "0");
  const std::string odbc = OdbcService(session, kClient);
  const uint64_t before = PasswordChecksMadeForTesting();
  struct Case {
    const char* name;
    std::string user, password;
  };
  const Case kCases[] = {
      {"another password", kUser, "pa ss&\"wordX"},
      {"the password in another case", kUser, "PA SS&\"WORD"},
      {"another user with his own right password", "bob", "bobs"},
      {"another user with the login's password", "bob", kPassword},
      {"an empty password", kUser, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string refused = SqlConnect(odbc, c.user, c.password, kClient);
    EXPECT_EQ(Value(refused, "native_error_code"),
              std::to_string(kLoginRefused));
    EXPECT_EQ(Value(refused, "error").rfind("login refused: ", 0), 0u)
        << refused;
    // The service stays unconnected.
    EXPECT_EQ(Value(Execute(odbc, "SELECT 1", kClient), "class_name"), "Error");
  }
  EXPECT_EQ(PasswordChecksMadeForTesting(), before)
      << "SQLConnect hashed a password";
  // The login's own credentials still open it.
  EXPECT_EQ(
      Value(SqlConnect(odbc, kUser, kPassword, kClient), "native_error_code"),
      "0");
}

TEST_F(ServicesLogin, ASessionWithoutALoginIsRefusedAtSqlConnect) {
  const uint64_t before = PasswordChecksMadeForTesting();
  const std::string session = NewSession(kClient);
  const std::string odbc = OdbcService(session, kClient);
  ASSERT_NE(odbc, "");
  const std::string refused = SqlConnect(odbc, kUser, kPassword, kClient);
  EXPECT_EQ(Value(refused, "native_error_code"), std::to_string(kLoginRefused));
  EXPECT_EQ(Value(refused, "error"),
            "login refused: no login was made for this session");
  EXPECT_EQ(PasswordChecksMadeForTesting(), before);
  // A login over another client's connection is not this session's.
  const Caller other{"127.0.0.1:40002", "127.0.0.2"};
  const std::string other_session = NewSession(other);
  ASSERT_EQ(Value(Login(kUser, kPassword, other), "native_error_code"), "0");
  EXPECT_EQ(
      Value(SqlConnect(odbc, kUser, kPassword, kClient), "native_error_code"),
      std::to_string(kLoginRefused));
  EXPECT_NE(other_session, "");
}

TEST_F(ServicesLogin, ARefusedLoginIsAnsweredAndItsSessionGivesNothing) {
  const std::string session = NewSession(kClient);
  const std::string login = Login(kUser, "wrong", kClient);
  // Not the empty reply, so that the module goes on to SQLConnect.
  EXPECT_NE(login, std::string(kEmptyReply));
  EXPECT_EQ(Value(login, "native_error_code"), std::to_string(kLoginRefused));
  EXPECT_EQ(Value(login, "error"), "login refused: wrong user ID or password");
  // The delay's log line stays at the login.
  EXPECT_NE(log_.find("login of user 'alice' from 127.0.0.1 refused (1 "
                      "failed for this user"),
            std::string::npos)
      << log_;
  const std::string odbc = OdbcService(session, kClient);
  ASSERT_NE(odbc, "");
  const uint64_t before = PasswordChecksMadeForTesting();
  // The client's SQLConnect sends the login's credentials again: answered
  // with the login's refusal, without another try or log line.
  const std::string again = SqlConnect(odbc, kUser, "wrong", kClient);
  EXPECT_EQ(Value(again, "error"), "login refused: wrong user ID or password");
  EXPECT_EQ(log_.find("refused", log_.find("refused") + 1), std::string::npos)
      << log_;
  // Even the right password at SQLConnect: the login was refused. (Another
  // try than the login's, which is slowed down and logged as one.)
  const std::string refused = SqlConnect(odbc, kUser, kPassword, kClient);
  EXPECT_EQ(Value(refused, "native_error_code"), std::to_string(kLoginRefused));
  EXPECT_EQ(Value(refused, "error"),
            "login refused: wrong user ID or password");
  EXPECT_EQ(Value(refused, "information"), "");
  EXPECT_EQ(PasswordChecksMadeForTesting(), before);
  const std::string executed = Execute(odbc, "SELECT 1", kClient);
  EXPECT_EQ(Value(executed, "class_name"), "Error");
  EXPECT_EQ(Value(executed, "VEP_error_code"), std::to_string(kLoginRefused));
  const std::string tables =
      Call("KOLTOdbcService", "SQLTables",
           CatalogRequest("SQLTables", odbc, "", ""), kClient);
  EXPECT_EQ(Value(tables, "native_error_code"), std::to_string(kLoginRefused));
  EXPECT_EQ(Value(tables, "information"), "");
  // The login's line and the other try's; the other methods log nothing.
  EXPECT_NE(log_.find("SQLConnect of user 'alice' from 127.0.0.1 refused"),
            std::string::npos)
      << log_;
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 2) << log_;
}

TEST_F(ServicesLogin, ALoginOverAnotherConnectionOfThePeerIsClaimedOnce) {
  const std::string session = NewSession(kClient);
  const Caller second{"127.0.0.1:40003", "127.0.0.1"};
  ASSERT_EQ(Value(Login(kUser, kPassword, second), "native_error_code"), "0");
  const std::string odbc = OdbcService(session, kClient);
  // A wrong guess is refused and leaves it waiting.
  EXPECT_EQ(
      Value(SqlConnect(odbc, kUser, "guess", kClient), "native_error_code"),
      std::to_string(kLoginRefused));
  EXPECT_EQ(
      Value(SqlConnect(odbc, kUser, kPassword, kClient), "native_error_code"),
      "0");
  // Claimed: another session of the peer finds none.
  const std::string odbc_later = OdbcService(NewSession(kClient), kClient);
  EXPECT_EQ(Value(SqlConnect(odbc_later, kUser, kPassword, kClient), "error"),
            "login refused: no login was made for this session");
  // A new one, claimed with the right credentials.
  ASSERT_EQ(Value(Login(kUser, kPassword, second), "native_error_code"), "0");
  EXPECT_EQ(Value(SqlConnect(odbc_later, kUser, kPassword, kClient),
                  "native_error_code"),
            "0");
}

// Two clients of one user on one machine whose ORB sent both logins over a
// connection that neither of their sessions was made on: each session
// claims one of them, and a wrong guess uses up none.
TEST_F(ServicesLogin, LoginsOfTwoClientsOverAThirdConnectionAreEachClaimed) {
  const Caller first{"127.0.0.1:40004", "127.0.0.1"};
  const Caller second{"127.0.0.1:40005", "127.0.0.1"};
  const Caller third{"127.0.0.1:40006", "127.0.0.1"};
  const std::string odbc_first = OdbcService(NewSession(first), first);
  const std::string odbc_second = OdbcService(NewSession(second), second);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Value(Login(kUser, kPassword, third), "native_error_code"), "0");
  }
  EXPECT_EQ(Value(SqlConnect(odbc_first, kUser, kPassword, first),
                  "native_error_code"),
            "0");
  EXPECT_EQ(Value(SqlConnect(odbc_second, kUser, kPassword, second),
                  "native_error_code"),
            "0");

  const std::string odbc_guess = OdbcService(NewSession(first), first);
  const std::string odbc_late = OdbcService(NewSession(second), second);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Value(Login(kUser, kPassword, third), "native_error_code"), "0");
  }
  EXPECT_EQ(
      Value(SqlConnect(odbc_guess, kUser, "guess", first), "native_error_code"),
      std::to_string(kLoginRefused));
  EXPECT_EQ(Value(SqlConnect(odbc_late, kUser, kPassword, second),
                  "native_error_code"),
            "0");
  EXPECT_EQ(Value(SqlConnect(odbc_guess, kUser, kPassword, first),
                  "native_error_code"),
            "0");
  // Both are gone now.
  const std::string odbc_third = OdbcService(NewSession(first), first);
  EXPECT_EQ(Value(SqlConnect(odbc_third, kUser, kPassword, first),
                  "native_error_code"),
            std::to_string(kLoginRefused));
}

// The same, when the first login reaches the other client's session over a
// connection both use, before the second client's own login has come: each
// SQLConnect still finds a login, whatever order the rest comes in.
TEST_F(ServicesLogin, ALoginThatReachedAnotherClientsSessionIsStillClaimed) {
  const Caller one{"127.0.0.1:40007", "127.0.0.1"};
  const Caller two{"127.0.0.1:40008", "127.0.0.1"};
  const auto session_over = [&](const Caller& server_caller,
                                const Caller& session_caller) {
    const std::string server =
        Value(Call("LmKOLTService", "getKoltServer", GetKoltServerRequest(),
                   server_caller),
              "lmcorba_objid");
    return Value(Call("KOLTServer", "createSession",
                      CreateSessionRequest(server), session_caller),
                 "lmcorba_objid");
  };
  // Client a's session came over connection two, client b's over one.
  const std::string odbc_a = OdbcService(session_over(one, two), one);
  const std::string odbc_b = OdbcService(session_over(two, one), two);
  // a's login goes over one, where b's session waits for its login.
  ASSERT_EQ(Value(Login(kUser, kPassword, one), "native_error_code"), "0");
  EXPECT_EQ(
      Value(SqlConnect(odbc_a, kUser, kPassword, one), "native_error_code"),
      "0");
  ASSERT_EQ(Value(Login(kUser, kPassword, two), "native_error_code"), "0");
  EXPECT_EQ(
      Value(SqlConnect(odbc_b, kUser, kPassword, two), "native_error_code"),
      "0");

  // A login of bob that reached a session of alice's client stays bob's.
  const std::string odbc_alice = OdbcService(session_over(one, one), one);
  const std::string odbc_bob = OdbcService(NewSession(two), two);
  ASSERT_EQ(Value(Login("bob", "bobs", one), "native_error_code"), "0");
  ASSERT_EQ(Value(Login(kUser, kPassword, two), "native_error_code"), "0");
  EXPECT_EQ(
      Value(SqlConnect(odbc_alice, kUser, kPassword, one), "native_error_code"),
      "0");
  EXPECT_EQ(
      Value(SqlConnect(odbc_bob, "bob", "bobs", two), "native_error_code"),
      "0");

  // A stranger's guess leaves the login it does not match to its owner,
  // after whom the stranger finds none.
  const std::string odbc_owner = OdbcService(NewSession(one), one);
  const std::string odbc_stranger = OdbcService(NewSession(two), two);
  ASSERT_EQ(Value(Login(kUser, kPassword, one), "native_error_code"), "0");
  EXPECT_EQ(Value(SqlConnect(odbc_stranger, kUser, "guess", two),
                  "native_error_code"),
            std::to_string(kLoginRefused));
  EXPECT_EQ(
      Value(SqlConnect(odbc_owner, kUser, kPassword, one), "native_error_code"),
      "0");
  EXPECT_EQ(Value(SqlConnect(odbc_stranger, kUser, kPassword, two),
                  "native_error_code"),
            std::to_string(kLoginRefused));

  // A session that logs out takes the login it held with it (over
  // connections of their own: owner's session above waits for a login).
  const Caller three{"127.0.0.1:40009", "127.0.0.1"};
  const Caller four{"127.0.0.1:40010", "127.0.0.1"};
  const std::string gone = NewSession(three);
  const std::string odbc_later = OdbcService(NewSession(four), four);
  ASSERT_EQ(Value(Login(kUser, kPassword, three), "native_error_code"), "0");
  ASSERT_EQ(Value(Call("KOLTSession", "logout", LogoutRequest(gone), three),
                  "native_error_code"),
            "0");
  EXPECT_EQ(Value(SqlConnect(odbc_later, kUser, kPassword, four), "error"),
            "login refused: no login was made for this session");
}

// A process of the victim's address that made no login loops SQLConnects
// with the victim's user on a service of its own: however its login came,
// the victim's login stays the victim's, and every try is slowed down and
// logged as a failed login is (without the password).
TEST_F(ServicesLogin, GuessesAtSqlConnectLeaveTheVictimsLoginAlone) {
  enum class Held { kByItsSession, kWaitingToBeClaimed, kByAnotherSession };
  struct Case {
    const char* name;
    Held held;
  };
  const Case kCases[] = {
      {"the login reached the victim's session", Held::kByItsSession},
      {"the login came over a connection without a session",
       Held::kWaitingToBeClaimed},
      {"the login reached another client's session over a shared connection",
       Held::kByAnotherSession},
  };
  constexpr int kTries = 100;
  int port = 40100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    const Caller victim{"127.0.0.1:" + std::to_string(port++), "127.0.0.1"};
    const Caller shared{"127.0.0.1:" + std::to_string(port++), "127.0.0.1"};
    const Caller attacker{"127.0.0.1:" + std::to_string(port++), "127.0.0.1"};
    const std::string odbc = OdbcService(NewSession(victim), victim);
    if (c.held == Held::kByAnotherSession) NewSession(shared);
    const Caller& over = c.held == Held::kByItsSession ? victim : shared;
    ASSERT_EQ(Value(Login(kUser, kPassword, over), "native_error_code"), "0");

    const std::string own = OdbcService(NewSession(attacker), attacker);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kTries; ++i) {
      const std::string refused =
          SqlConnect(own, kUser, "guess-" + std::to_string(i), attacker);
      ASSERT_EQ(Value(refused, "error"),
                "login refused: no login was made for this session");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kTries - 1))
        << "the tries were not slowed down";

    const std::string connected = SqlConnect(odbc, kUser, kPassword, victim);
    EXPECT_EQ(Value(connected, "native_error_code"), "0") << connected;
    EXPECT_EQ(Value(Execute(odbc, "SELECT 1", victim), "VEP_error_code"), "0");
    size_t lines = 0;
    for (size_t at = log_.find("SQLConnect of user 'alice' from 127.0.0.1 "
                               "refused (");
         at != std::string::npos; at = log_.find("SQLConnect of user", at + 1))
      ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kTries)) << log_;
    EXPECT_EQ(log_.find("guess-"), std::string::npos) << log_;
  }
}

// Strangers from five addresses, the victim's among them, make connects
// without a login over two connections each until they are refused: they
// hold their whole pool. A logged-in client's objects are never refused for
// it, a new connect from the victim's address gets in, and the strangers'
// objects go once no login has reached them within the window.
TEST_F(ServicesLogin, StrangersHoldingTheirPoolTakeNoLoggedInClientsPlace) {
  ServicesOptions options = Options();
  options.max_objects = 60;
  options.max_objects_per_connection = 100;
  options.max_objects_per_peer = 60;
  options.max_unauthenticated_servers = 10;  // at most 30 objects
  options.max_unauthenticated_servers_per_peer = 4;
  options.login_window = std::chrono::seconds(10);
  // The strangers' objects have waited long enough not to be taken for
  // connects midway (the clock does not move in this test).
  options.connect_midway = std::chrono::milliseconds(0);
  Restart(options);
  std::string server_of_last;  // of the last connect
  const auto connect = [&](const Caller& caller) {
    server_of_last = Value(
        Call("LmKOLTService", "getKoltServer", GetKoltServerRequest(), caller),
        "lmcorba_objid");
    const std::string session =
        Value(Call("KOLTServer", "createSession",
                   CreateSessionRequest(server_of_last), caller),
              "lmcorba_objid");
    EXPECT_EQ(Value(Login(kUser, kPassword, caller), "native_error_code"), "0");
    const std::string odbc = OdbcService(session, caller);
    EXPECT_EQ(
        Value(SqlConnect(odbc, kUser, kPassword, caller), "native_error_code"),
        "0");
    return std::make_pair(session, odbc);
  };
  const Caller victim{"127.0.0.1:41000", "127.0.0.1"};
  const auto [victim_session, victim_odbc] = connect(victim);
  const std::string victim_server = server_of_last;
  const size_t resting = services_->object_count();
  ASSERT_EQ(resting, 3u);

  std::vector<std::string> servers;
  int refused = 0;
  for (const char* peer :
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.1"}) {
    for (int port : {42001, 42002}) {
      const Caller stranger{std::string(peer) + ":" + std::to_string(port),
                            peer};
      for (int i = 0; i < 30; ++i) {
        const std::string server = Value(Call("LmKOLTService", "getKoltServer",
                                              GetKoltServerRequest(), stranger),
                                         "lmcorba_objid");
        if (server.empty() || server[0] == '<') {
          ++refused;
          break;
        }
        servers.push_back(server);
        const std::string session =
            Value(Call("KOLTServer", "createSession",
                       CreateSessionRequest(server), stranger),
                  "lmcorba_objid");
        EXPECT_EQ(session.rfind("session", 0), 0u) << session;
        EXPECT_EQ(OdbcService(session, stranger).rfind("odbc", 0), 0u);
        // One session to a server object until a login reaches it.
        EXPECT_EQ(Value(Call("KOLTServer", "createSession",
                             CreateSessionRequest(server), stranger),
                        "lmcorba_objid"),
                  "");
      }
    }
  }
  EXPECT_EQ(refused, 10) << "every stranger's connection ends refused";
  EXPECT_EQ(services_->object_count(), resting + 30)
      << "the strangers hold their pool, and no more";

  // A client of the victim's address gets in, and its login takes its
  // objects out of the pool.
  const Caller newcomer{"127.0.0.1:41001", "127.0.0.1"};
  const auto [newcomer_session, newcomer_odbc] = connect(newcomer);
  EXPECT_EQ(
      Value(Execute(newcomer_odbc, "SELECT 1", newcomer), "VEP_error_code"),
      "0");
  // Everything beyond the strangers' pool is the logged-in clients': the
  // victim's further sessions and services are none of them refused.
  // (The newcomer took the place of one of them.)
  const size_t strangers_hold = services_->object_count() - 2 * resting;
  EXPECT_EQ(strangers_hold, 27u);
  for (size_t made = services_->object_count(); made + 2 <= 60; made += 2) {
    const std::string session =
        Value(Call("KOLTServer", "createSession",
                   CreateSessionRequest(victim_server), victim),
              "lmcorba_objid");
    ASSERT_EQ(session.rfind("session", 0), 0u)
        << "object " << made << ": " << session;
    ASSERT_EQ(OdbcService(session, victim).rfind("odbc", 0), 0u) << made;
  }
  EXPECT_EQ(Value(Execute(victim_odbc, "SELECT 1", victim), "VEP_error_code"),
            "0");

  // No login reached the strangers' objects in time: they go, the
  // logged-in clients' stay.
  const size_t before_expiry = services_->object_count();
  EXPECT_EQ(
      services_->ExpireIdle(std::chrono::steady_clock::now() +
                            options.login_window + std::chrono::seconds(1)),
      strangers_hold / 3);
  EXPECT_EQ(services_->object_count(), before_expiry - strangers_hold);
  for (const std::string& server : servers) {
    EXPECT_EQ(Value(Call("KOLTServer", "createSession",
                         CreateSessionRequest(server), victim),
                    "lmcorba_objid"),
              "")
        << server;
  }
  EXPECT_NE(log_.find("that no login reached in time"), std::string::npos)
      << log_;
  EXPECT_EQ(
      Value(Execute(newcomer_odbc, "SELECT 1", newcomer), "VEP_error_code"),
      "0");
}

// Clients that connect at once from one address (the people of a shared
// site all come from its loopback) while its share of the strangers' pool
// is full: the one over the share is refused with the reason, and none
// takes the place of another's connect midway, which would end it with
// "the request names no object".
TEST_F(ServicesLogin, ConnectsAtOnceFromOneAddressDoNotEndEachOther) {
  ServicesOptions options = Options();
  options.max_unauthenticated_servers = 10;
  options.max_unauthenticated_servers_per_peer = 2;
  Restart(options);
  std::vector<Caller> callers;
  std::vector<std::string> servers;
  for (int port : {43001, 43002}) {
    callers.push_back(Caller{"127.0.0.1:" + std::to_string(port), "127.0.0.1"});
    servers.push_back(Value(Call("LmKOLTService", "getKoltServer",
                                 GetKoltServerRequest(), callers.back()),
                            "lmcorba_objid"));
    ASSERT_EQ(servers.back().rfind("server", 0), 0u) << servers.back();
  }
  const Caller third{"127.0.0.1:43003", "127.0.0.1"};
  const std::string refused =
      Call("LmKOLTService", "getKoltServer", GetKoltServerRequest(), third);
  EXPECT_EQ(Value(refused, "lmcorba_objid"), "") << refused;
  EXPECT_NE(refused.find("made from this address"), std::string::npos)
      << refused;
  for (size_t i = 0; i < callers.size(); ++i) {
    SCOPED_TRACE(callers[i].connection);
    const std::string session =
        Value(Call("KOLTServer", "createSession",
                   CreateSessionRequest(servers[i]), callers[i]),
              "lmcorba_objid");
    ASSERT_EQ(session.rfind("session", 0), 0u) << session;
    EXPECT_EQ(Value(Login(kUser, kPassword, callers[i]), "native_error_code"),
              "0");
    const std::string odbc = OdbcService(session, callers[i]);
    EXPECT_EQ(Value(SqlConnect(odbc, kUser, kPassword, callers[i]),
                    "native_error_code"),
              "0");
  }
}

TEST(CredentialDigest, TellsCredentialsApartWithoutKeepingThem) {
  const CredentialDigest a = DigestCredentials("alice", "pw");
  EXPECT_TRUE(SameCredentials(a, DigestCredentials("alice", "pw")));
  EXPECT_FALSE(SameCredentials(a, DigestCredentials("alice", "pW")));
  EXPECT_FALSE(SameCredentials(a, DigestCredentials("alicep", "w")));
  EXPECT_FALSE(SameCredentials(a, DigestCredentials("bob", "pw")));
  EXPECT_FALSE(SameCredentials(DigestCredentials("", "ab"),
                               DigestCredentials("a", "b")));
}

}  // namespace
}  // namespace lm::gateway
