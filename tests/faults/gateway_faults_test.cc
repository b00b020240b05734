// A gateway that dies at every step of a session, and replies larger than
// the ORB's message limit: each failure has its message and result, leaves
// the bridge session as far as it had come, and a later connect to a fresh
// gateway works.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/flows.h"
#include "tests/bridge/flow_fixture.h"
#include "tests/faults/fault_support.h"
#include "tests/support/wait_for.h"

namespace lm::test {
namespace {

using Members = SessionMembers;

enum class Phase { kNarrow, kConnect, kRefusedLogin, kStatement, kDisconnect };

struct KillCase {
  const char* name;
  Phase phase;
  const char* service;  // the call the gateway dies on; nullptr at the
  const char* method;   // narrow and at the gateway's own shutdown, which
                        // follows a refused login or ends a disconnect
  std::vector<std::string> sent;  // what the gateway got before it died
  int32_t result;
  std::vector<std::string> messages;
  Members members;
  bool open;  // the session still counts as connected
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

const char kCorba[] = "CORBA Exception!";

// omniORB reads its configuration when an ORB is initialised: the ORB that
// earlier tests left is destroyed, so that the next connect reads the
// settings in force then.
void StartFromNoOrb() {
  CORBA::ORB_var orb = InitOrb();
  orb->destroy();
}
const Members kAllSet = {true, true, true, true, true, true};

const KillCase kKillCases[] = {
    {"at the narrow",
     Phase::kNarrow,
     nullptr,
     nullptr,
     {},
     ORVA_ERROR,
     {"ServiceGateway is not found!"},
     {true, true, false, false, false, false},
     false},
    {"at getKoltServer",
     Phase::kConnect,
     "LmKOLTService",
     "getKoltServer",
     {"getKoltServer"},
     ORVA_NO_DATA,
     {kCorba},
     {true, true, true, false, false, false},
     false},
    {"at createSession",
     Phase::kConnect,
     "KOLTServer",
     "createSession",
     {"getKoltServer", "createSession"},
     ORVA_NO_DATA,
     {kCorba},
     {true, true, true, true, false, false},
     false},
    {"at login",
     Phase::kConnect,
     "LmLoginService",
     "login",
     {"getKoltServer", "createSession", "login"},
     ORVA_NO_DATA,
     {kCorba},
     {true, true, true, true, true, false},
     false},
    {"at getOdbcService",
     Phase::kConnect,
     "KOLTSession",
     "getOdbcService",
     {"getKoltServer", "createSession", "login", "getOdbcService"},
     ORVA_NO_DATA,
     {kCorba},
     {true, true, true, true, true, false},
     false},
    {"at SQLConnect",
     Phase::kConnect,
     "KOLTOdbcService",
     "SQLConnect",
     {"getKoltServer", "createSession", "login", "getOdbcService",
      "SQLConnect"},
     ORVA_NO_DATA,
     {kCorba},
     kAllSet,
     false},
    {"at the gateway shutdown after a refused login",
     Phase::kRefusedLogin,
     nullptr,
     nullptr,
     {"getKoltServer", "createSession", "login", "gateway shutdown"},
     ORVA_NO_DATA,
     {"Login Failed!", kCorba},
     {true, true, true, true, true, false},
     false},
    {"at SQLPrepare",
     Phase::kStatement,
     "KOLTOdbcService",
     "SQLPrepare",
     {"SQLPrepare"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at SQLExecute",
     Phase::kStatement,
     "KOLTOdbcService",
     "SQLExecute",
     {"SQLExecute"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at SQLFetch",
     Phase::kStatement,
     "KOLTOdbcService",
     "SQLFetch",
     {"SQLFetch"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at SQLColumns",
     Phase::kStatement,
     "KOLTOdbcService",
     "SQLColumns",
     {"SQLColumns"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at SQLTables",
     Phase::kStatement,
     "KOLTOdbcService",
     "SQLTables",
     {"SQLTables"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at SQLDisconnect",
     Phase::kDisconnect,
     "KOLTOdbcService",
     "SQLDisconnect",
     {"SQLDisconnect"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at logout",
     Phase::kDisconnect,
     "KOLTSession",
     "logout",
     {"SQLDisconnect", "logout"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at the remote shutdown",
     Phase::kDisconnect,
     "KOLTServer",
     "shutdown",
     {"SQLDisconnect", "logout", "shutdown"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
    {"at the gateway shutdown",
     Phase::kDisconnect,
     nullptr,
     nullptr,
     {"SQLDisconnect", "logout", "shutdown", "gateway shutdown"},
     ORVA_ERROR,
     {kCorba},
     kAllSet,
     true},
};

// Whether a connection accepted on 127.0.0.1:port holds bytes that its
// server has not read yet (the receive queue in /proc/net/tcp).
bool UnreadRequestAt(int port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues;
    fields >> slot >> local_address >> remote_address >> state >> queues;
    if (local_address != local || state != "01") continue;
    size_t colon = queues.find(':');
    if (colon != std::string::npos &&
        std::stoul(queues.substr(colon + 1), nullptr, 16) > 0) {
      return true;
    }
  }
  return false;
}

// Kills the gateway while the first narrow waits for its answer: the gateway
// is stopped, so the narrow's request stays unread in its socket; once it is
// there, the gateway is killed.
class KillAtNarrow {
 public:
  explicit KillAtNarrow(const TestGateway& gateway)
      : pid_(gateway.pid()),
        port_(gateway.port()),
        stopped_(gateway.Suspend()) {
    thread_ = std::thread([this] {
      WaitFor([this] { return UnreadRequestAt(port_); },
              std::chrono::seconds(20), std::chrono::milliseconds(2));
      killed_with_request_waiting_ = UnreadRequestAt(port_);
      kill(pid_, SIGKILL);
    });
  }
  ~KillAtNarrow() {
    if (thread_.joinable()) thread_.join();
  }
  bool KilledWithRequestWaiting() {
    thread_.join();
    return stopped_ && killed_with_request_waiting_;
  }

 private:
  pid_t pid_;
  int port_;
  bool stopped_;
  std::thread thread_;
  std::atomic<bool> killed_with_request_waiting_{false};
};

class GatewayFaultTest : public FlowTest {
 protected:
  // A whole session against a fresh gateway, after whatever came before.
  void ExpectAFreshGatewayWorks() {
    SCOPED_TRACE("a fresh gateway afterwards");
    TestGateway fresh;
    fresh.Start();
    SaveLastIor(fresh.reference());
    recorder_.clear();
    StatementRecords records;
    EXPECT_EQ(ConnectSilently(), ORVA_SUCCESS);
    EXPECT_EQ(CallStatementExport("SQLFetch", &records), ORVA_SUCCESS);
    EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(SentMethods(fresh),
              (std::vector<std::string>{"getKoltServer", "createSession",
                                        "login", "getOdbcService", "SQLConnect",
                                        "SQLFetch", "SQLDisconnect", "logout",
                                        "shutdown", "gateway shutdown"}));
  }
};

class GatewayKilledTest : public GatewayFaultTest,
                          public ::testing::WithParamInterface<KillCase> {};

TEST_P(GatewayKilledTest,
       FailsWithItsMessageKeepsTheSessionAndAFreshGatewayWorks) {
  const KillCase& c = GetParam();
  StatementRecords records;
  gateway_.Start();
  ASSERT_GT(gateway_.pid(), 0);  // kill() of -1 would signal every process
  if (c.phase == Phase::kNarrow) {
    KillAtNarrow killer(gateway_);
    EXPECT_EQ(ConnectSilently(), c.result);
    EXPECT_TRUE(killer.KilledWithRequestWaiting());
    EXPECT_EQ(clock_.waits, 60) << "the narrows after the kill were retried";
  } else if (c.phase == Phase::kConnect) {
    gateway_.DieOn(c.service, c.method);
    EXPECT_EQ(ConnectSilently(), c.result);
  } else if (c.phase == Phase::kRefusedLogin) {
    gateway_.ReplyWith("LmLoginService", "login", "<LmResponse/>");
    gateway_.ShutdownDies();
    EXPECT_EQ(ConnectSilently(), c.result);
  } else {
    ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS);
    gateway_.ClearCalls();
    if (c.service != nullptr) {
      gateway_.DieOn(c.service, c.method);
    } else {
      gateway_.ShutdownDies();
    }
    EXPECT_EQ(c.phase == Phase::kStatement
                  ? CallStatementExport(c.method, &records)
                  : ORVA_SQLDisconnect(0, 3),
              c.result);
  }
  EXPECT_TRUE(gateway_.WaitForExit(10000)) << "the gateway died";
  EXPECT_EQ(messages(), c.messages);
  EXPECT_EQ(SentMethods(gateway_), c.sent);
  EXPECT_TRUE(records.Unwritten());
  ExpectMembers(c.members);
  EXPECT_EQ(session().open, c.open);
  EXPECT_TRUE(OrbAlive()) << "no failure destroys the ORB";
  if (c.open) {
    recorder_.clear();
    EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_ERROR) << "the gateway is gone";
    EXPECT_EQ(messages(), std::vector<std::string>{kCorba});
  }

  ExpectAFreshGatewayWorks();
}

INSTANTIATE_TEST_SUITE_P(EveryStep, GatewayKilledTest,
                         ::testing::ValuesIn(kKillCases), [](const auto& info) {
                           return CaseName(info.param.name);
                         });

// --- omniORB's configuration: the message limit, a bad file ----------------

// How the limit is set: not at all, in the environment, or in omniORB's
// configuration file.
struct LimitCase {
  const char* name;
  const char* environment;  // ORBgiopMaxMsgSize, or nullptr
  const char* config_file;  // the text of the file OMNIORB_CONFIG names
  size_t limit;
};

const LimitCase kLimitCases[] = {
    {"omniORB's default of 2 MiB", nullptr, "", 2097152},
    {"ORBgiopMaxMsgSize in the environment", "65536", "", 65536},
    {"giopMaxMsgSize in omniORB's configuration file", nullptr,
     "# the site's omniORB settings\ngiopMaxMsgSize = 65536\n", 65536},
};

TEST_F(GatewayFaultTest,
       AReplyOverTheMessageLimitFailsThatCallAndTheSessionGoesOn) {
  gateway_.ShutdownStays();
  gateway_.Start();
  StartFromNoOrb();
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv environment("ORBgiopMaxMsgSize", c.environment);
    ScopedEnv config_file("OMNIORB_CONFIG",
                          temp_.Write("omniORB.cfg", c.config_file).c_str());
    ASSERT_EQ(ConnectSilently(), ORVA_SUCCESS);
    recorder_.clear();

    StatementRecords under;
    gateway_.ReplyLargerThan("KOLTOdbcService", "SQLFetch", c.limit - 1025);
    EXPECT_EQ(CallStatementExport("SQLFetch", &under), ORVA_SUCCESS)
        << "a reply just under the limit is read";
    StatementRecords over;
    gateway_.ReplyLargerThan("KOLTOdbcService", "SQLFetch", c.limit);
    EXPECT_EQ(CallStatementExport("SQLFetch", &over), ORVA_ERROR);
    EXPECT_TRUE(over.Unwritten());
    EXPECT_EQ(messages(), std::vector<std::string>{kCorba});
    gateway_.ReplyDefault("KOLTOdbcService", "SQLFetch");
    StatementRecords next;
    EXPECT_EQ(CallStatementExport("SQLFetch", &next), ORVA_SUCCESS)
        << "the next call goes through";
    EXPECT_EQ(messages().size(), 1u);
    // Disconnect destroys the ORB: the next case's connect reads its own
    // settings.
    EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  }
}

// A configuration omniORB refuses makes the ORB's initialisation fail:
// connect ends with "CORBA Exception!" and 100. Each case runs in a process
// of its own, because omniORB keeps a refused configuration file for the
// rest of the process, even once it is fixed.
TEST_F(GatewayFaultTest, AnOmniOrbConfigurationItRefusesFailsConnect) {
  struct Case {
    const char* name;
    const char* environment;  // ORBgiopMaxMsgSize, or nullptr
    std::string config_file;
    const char* output;  // what the session prints
  };
  const Case cases[] = {
      {"a binary configuration file", nullptr,
       std::string("\x01\xff\0\x7f=\n", 6),
       "LoginDialog: CORBA Exception!\nconnect=100 fetch=-2 "},
      {"a message limit omniORB refuses in the file", nullptr,
       "giopMaxMsgSize = 12\n",
       "LoginDialog: CORBA Exception!\nconnect=100 fetch=-2 "},
      {"a message limit that is no number in the environment", "many", "",
       "LoginDialog: CORBA Exception!\nconnect=100 fetch=-2 "},
      {"an option omniORB does not know, which it passes over", nullptr,
       "noSuchOption = 1\n", "connect=0 fetch=0 "},
  };
  gateway_.ShutdownStays();
  gateway_.Start();
  SaveChildLastIor(gateway_.reference());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv environment("ORBgiopMaxMsgSize", c.environment);
    ScopedEnv config_file("OMNIORB_CONFIG",
                          temp_.Write("omniORB.cfg", c.config_file).c_str());
    ProgramEnd end = RunFaultChild({"fetch"});
    EXPECT_TRUE(end.exited && end.exit_code == 0) << end.out;
    EXPECT_NE(end.out.find(c.output), std::string::npos) << end.out;
  }
}

// --- A gateway that stops answering ----------------------------------------

// omniORB waits for a reply without end unless the site sets a call time-out
// in omniORB's configuration; with one, the call fails and the next goes on.
TEST_F(GatewayFaultTest,
       AGatewayThatStopsAnsweringFailsTheCallAtTheSitesTimeOut) {
  StartFromNoOrb();
  ScopedEnv timeout("ORBclientCallTimeOutPeriod", "500");
  gateway_.ShutdownStays();
  StartAndConnect();
  ASSERT_TRUE(gateway_.Suspend());
  StatementRecords stopped;
  EXPECT_EQ(CallStatementExport("SQLFetch", &stopped), ORVA_ERROR);
  gateway_.Resume();
  EXPECT_TRUE(stopped.Unwritten());
  EXPECT_EQ(messages(), std::vector<std::string>{kCorba});
  // The gateway answers again; on a loaded machine its first answer after
  // the pause may take longer than the short time-out above.
  omniORB::setClientCallTimeout(30000);
  StatementRecords next;
  EXPECT_EQ(CallStatementExport("SQLFetch", &next), ORVA_SUCCESS);
  EXPECT_EQ(ORVA_SQLDisconnect(0, 3), ORVA_SUCCESS);
  EXPECT_EQ(messages().size(), 1u);
}

}  // namespace
}  // namespace lm::test
