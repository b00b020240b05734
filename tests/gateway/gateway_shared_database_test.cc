// One gateway shared by many clients: what one client's SQL may do to the
// engine, and what it must not do to everyone else. Each attack runs on a
// gateway of its own with short limits, next to a second client that was
// already connected; afterwards the gateway is still up, the second client's
// session goes on unharmed, and the gateway's resident size is back near
// where it was. The same tests run against SQLite and PostgreSQL (see
// test_backend.h); an attack that only one engine knows is marked so.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/wait_for.h"

namespace lm::gateway::test {
namespace {

// The short limits of the test sites.
constexpr int kStatementTimeoutMs = 1000;
constexpr int kMaxValueBytes = 100000;

// The gateway's resident size in kB (VmRSS of /proc/PID/status), -1 when
// it cannot be read.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The gateway's open descriptors (the entries of /proc/PID/fd).
long DescriptorCount(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator
           it("/proc/" + std::to_string(pid) + "/fd", error),
       end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A gateway with short limits, started afresh for each use.
class SharedGateway {
 public:
  explicit SharedGateway(const std::string& extra_lines = "")
      : site_(SiteOptions{backend_.database_section() +
                              "busy_timeout_ms = 200\n"
                              "statement_timeout_ms = " +
                              std::to_string(kStatementTimeoutMs) +
                              "\n"
                              "max_value_bytes = " +
                              std::to_string(kMaxValueBytes) +
                              "\n"
                              "max_row_bytes = 25000\n" +
                              extra_lines,
                          0}),
        server_(std::make_unique<GatewayServer>(site_, true)) {}

  std::unique_ptr<GatewayClient> Connected() {
    auto client = std::make_unique<GatewayClient>(server_->reference());
    const std::string reply = client->Connect();
    EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
    return client;
  }

  bool running() { return !server_->process().Wait(0, 0); }
  long resident_kb() { return ResidentKb(server_->process().pid()); }
  long descriptors() { return DescriptorCount(server_->process().pid()); }
  GatewayServer& server() { return *server_; }

  // Kills the gateway (SIGKILL: nothing of it runs on) and starts another
  // on the same site and database.
  void KillAndStartAgain() {
    kill(server_->process().pid(), SIGKILL);
    server_->process().Wait(20000);
    server_ = std::make_unique<GatewayServer>(site_, true);
  }

 private:
  TestBackend backend_;
  Site site_;
  std::unique_ptr<GatewayServer> server_;
};

std::string ErrorOf(const std::string& reply) {
  return Value(reply, "VEP_error_code") + " " + Value(reply, "error_text");
}

// Runs sql; the reply's error text, empty when it succeeded.
std::string Failure(GatewayClient& client, const std::string& sql,
                    int handle = 9) {
  const std::string reply = client.Execute(sql, handle);
  if (Value(reply, "VEP_error_code") == "0") return "";
  return ErrorOf(reply);
}

void MustRun(GatewayClient& client, const std::string& sql, int handle = 9) {
  const std::string reply = client.Execute(sql, handle);
  ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << sql << "\n" << reply;
}

// The first trip of sql's rows: its rows, or its error in *error.
std::vector<DecodedRow> FirstTrip(GatewayClient& client, const std::string& sql,
                                  std::string* error, int handle = 3) {
  const std::string executed = client.Execute(sql, handle);
  if (Value(executed, "VEP_error_code") != "0") {
    *error = ErrorOf(executed);
    return {};
  }
  const std::string reply = client.Fetch(handle, 1);
  *error =
      Value(reply, "native_error_code") == "0" ? "" : Value(reply, "error");
  return DecodeRows(Value(reply, "information"));
}

// The error of the first trip of sql's rows that fails (its run's or its
// fetch's), or "" when every row arrives.
std::string FirstError(GatewayClient& client, const std::string& sql) {
  const std::string executed = client.Execute(sql, 4);
  if (Value(executed, "VEP_error_code") != "0") return ErrorOf(executed);
  for (int trip = 1; trip < 1000; ++trip) {
    const std::string reply = client.Fetch(4, trip);
    if (Value(reply, "native_error_code") != "0") return Value(reply, "error");
    if (Value(reply, "information").empty()) break;
  }
  return "";
}

// Every row of sql, trip by trip; calls each_trip after every trip.
int64_t CountRows(GatewayClient& client, const std::string& sql,
                  const std::function<void()>& each_trip,
                  DecodedRow* last_row) {
  const std::string executed = client.Execute(sql, 5);
  EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
  int64_t count = 0;
  for (int trip = 1; trip < 100000; ++trip) {
    const std::string reply = client.Fetch(5, trip);
    EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
    const std::vector<DecodedRow> batch =
        DecodeRows(Value(reply, "information"));
    each_trip();
    if (batch.empty()) break;
    count += static_cast<int64_t>(batch.size());
    *last_row = batch.back();
  }
  return count;
}

// The second client's session: it writes, reads back what it wrote, and
// disconnects, while the attacker may still be connected.
void SessionGoesOnUnharmed(GatewayClient& bystander) {
  MustRun(bystander, "CREATE TABLE bystander_notes (id INTEGER, note TEXT)");
  MustRun(bystander,
          "INSERT INTO bystander_notes VALUES (1, 'still'), (2, 'here')");
  std::string error;
  const std::vector<DecodedRow> rows = FirstTrip(
      bystander, "SELECT id, note FROM bystander_notes ORDER BY id", &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], std::string("still"));
  EXPECT_EQ(rows[1][1], std::string("here"));
  MustRun(bystander, "DROP TABLE bystander_notes");
}

// Ends a client's server object the way a disconnecting (or expired)
// client's is ended: KOLTServer shutdown.
void EndServerObject(GatewayClient& client) {
  const std::string reply = client.Invoke("KOLTServer", "shutdown",
                                          ShutdownRequest(client.server_objid));
  EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
}

struct Attack {
  const char* name;
  bool on_sqlite;
  bool on_postgresql;
  // Runs the attack and checks the attacker's replies.
  std::function<void(GatewayClient& attacker, GatewayClient& bystander)> run;
};

const std::vector<Attack>& Attacks() {
  static const std::vector<Attack> attacks = {
      {"a tokenizer pointer handed to FTS3 is refused and crashes nothing",
       true, false,
       [](GatewayClient& attacker, GatewayClient&) {
         EXPECT_NE(Failure(attacker,
                           "SELECT fts3_tokenizer('simple', "
                           "x'4141414141414141')"),
                   "");
         EXPECT_NE(Failure(attacker, "SELECT fts3_tokenizer('simple')"), "");
         // The table may be made with the real tokenizer or refused; the
         // gateway must live either way.
         Failure(attacker,
                 "CREATE VIRTUAL TABLE t USING fts3(tokenize=simple)");
         Failure(attacker, "INSERT INTO t VALUES ('some words')");
       }},
      {"an open write transaction makes other writers wait briefly and is "
       "rolled back when its client's server object ends",
       true, true,
       [](GatewayClient& attacker, GatewayClient& bystander) {
         MustRun(bystander, "CREATE TABLE shared (x INTEGER)");
         MustRun(bystander, "INSERT INTO shared VALUES (1)");
         if (TestBackend::is_postgresql()) {
           MustRun(attacker, "BEGIN");
           MustRun(attacker, "LOCK TABLE shared IN ACCESS EXCLUSIVE MODE");
           MustRun(attacker, "UPDATE shared SET x = 99");
           // Waits for the lock until the statement's time is up.
           EXPECT_TRUE(Contains(Failure(bystander, "UPDATE shared SET x = 2"),
                                "ran longer than 1000 ms"));
         } else {
           MustRun(attacker, "BEGIN IMMEDIATE");
           MustRun(attacker, "UPDATE shared SET x = 99");
           // Waits busy_timeout_ms, then gives up.
           EXPECT_TRUE(Contains(Failure(bystander, "UPDATE shared SET x = 2"),
                                "locked"));
         }
         EndServerObject(attacker);
         EXPECT_EQ(Failure(bystander, "UPDATE shared SET x = x + 1"), "");
         std::string error;
         const std::vector<DecodedRow> rows =
             FirstTrip(bystander, "SELECT x FROM shared", &error);
         EXPECT_EQ(error, "");
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0][0], std::string("2"));  // the 99 rolled back
       }},
      {"a statement that runs for ever ends with an error after the time "
       "limit",
       true, true,
       [](GatewayClient& attacker, GatewayClient&) {
         const std::string error = Failure(
             attacker,
             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
             "SELECT count(*) FROM c");
         EXPECT_TRUE(Contains(error,
                              "the statement was stopped: it ran "
                              "longer than 1000 ms"))
             << error;
         // The connection serves the next statement.
         EXPECT_EQ(Failure(attacker, "SELECT 1"), "");
       }},
      {"a statement whose rows take longer than the limit for one trip ends "
       "with an error in that trip",
       true, true,
       [](GatewayClient& attacker, GatewayClient&) {
         const std::string error = FirstError(
             attacker,
             // The series in the select list, where its values stream
             // (in FROM they would be stored in temporary files, and stopped
             // by max_temp_bytes first).
             TestBackend::is_postgresql()
                 ? "SELECT 1 UNION ALL SELECT count(*) FROM (SELECT "
                   "generate_series(1, 1000000000000)) AS s"
                 : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
                   "x+1 FROM c) SELECT x FROM c WHERE x = 1 OR x < 0");
         EXPECT_TRUE(Contains(error, "ran longer than 1000 ms")) << error;
       }},
      {"a blob of 900 MB is refused before it is made", true, false,
       [](GatewayClient& attacker, GatewayClient&) {
         const std::string error =
             FirstError(attacker, "SELECT randomblob(900000000)");
         EXPECT_TRUE(Contains(error,
                              "too big (more than the 100000 bytes of "
                              "max_value_bytes)"))
             << error;
       }},
      {"a value over the value limit is refused with the limit named", true,
       true,
       [](GatewayClient& attacker, GatewayClient&) {
         const std::string error =
             FirstError(attacker, TestBackend::is_postgresql()
                                      ? "SELECT repeat('y', 200000)"
                                      : "SELECT zeroblob(200000)");
         EXPECT_TRUE(Contains(error, "max_value_bytes")) << error;
       }},
      {"a row over the row limit is refused before its text is made, after "
       "the rows before it",
       true, true,
       [](GatewayClient& attacker, GatewayClient&) {
         const std::string sql = "SELECT 'small', NULL UNION ALL SELECT " +
                                 TestBackend::Repeat('a', 15000) + ", " +
                                 TestBackend::Repeat('b', 15000);
         std::string error;
         const std::vector<DecodedRow> rows = FirstTrip(attacker, sql, &error);
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0][0], std::string("small"));
         EXPECT_EQ(error, "");
         const std::string second = attacker.Fetch(3, 2);
         EXPECT_TRUE(Contains(Value(second, "error"),
                              "a row of 30000 bytes is larger than the 25000 "
                              "bytes the gateway hands out (max_row_bytes)"))
             << second;
       }},
      {"a process-wide pragma is refused", true, false,
       [](GatewayClient& attacker, GatewayClient&) {
         EXPECT_NE(Failure(attacker, "PRAGMA temp_store_directory = '/tmp'"),
                   "");
       }},
      {"a query of many rows holds one trip's rows in the gateway", true, true,
       [](GatewayClient& attacker, GatewayClient&) {
         DecodedRow last;
         const int64_t rows = CountRows(
             attacker,
             TestBackend::is_postgresql()
                 ? "SELECT g, 'some text' FROM generate_series(1, 200000) g"
                 : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 "
                   "FROM c WHERE x < 200000) SELECT x, 'some text' FROM c",
             [] {}, &last);
         EXPECT_EQ(rows, 200000);
         ASSERT_EQ(last.size(), 2u);
         EXPECT_EQ(last[0], std::string("200000"));
       }},
  };
  return attacks;
}

// How far the resident size may be above the idle one after an attack.
constexpr long kSlackKb = 10 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps per-thread caches and shadow pages of
// its own (the read-ahead thread's too), which a plain build does not.
constexpr long kMillionRowSlackKb = 16 * 1024;
#else
constexpr long kMillionRowSlackKb = 4 * 1024;
#endif

TEST(SharedDatabase, NoAttackOfOneClientHarmsAnotherOrKeepsTheGatewaysMemory) {
  for (const Attack& attack : Attacks()) {
    if (TestBackend::is_postgresql() ? !attack.on_postgresql
                                     : !attack.on_sqlite) {
      continue;
    }
    SCOPED_TRACE(attack.name);
    SharedGateway gateway;
    auto bystander = gateway.Connected();
    auto attacker = gateway.Connected();
    // The idle size once both sessions have run a statement and a trip.
    std::string error;
    FirstTrip(*bystander, "SELECT 1", &error);
    FirstTrip(*attacker, "SELECT 1", &error);
    const long idle_kb = gateway.resident_kb();
    const long idle_descriptors = gateway.descriptors();
    ASSERT_GT(idle_kb, 0);
    ASSERT_GT(idle_descriptors, 0);

    // A call that fails (the gateway gone) fails this row, not the table.
    try {
      attack.run(*attacker, *bystander);
      ASSERT_TRUE(gateway.running()) << gateway.server().process().err();
      SessionGoesOnUnharmed(*bystander);
      EXPECT_LE(gateway.resident_kb(), idle_kb + kSlackKb);
      // No more descriptors than before (an attacker whose server object
      // ended has given its database connection back). The ORB's thread
      // count comes and goes with its connections and is not compared.
      EXPECT_LE(gateway.descriptors(), idle_descriptors);
    } catch (const CORBA::Exception& e) {
      ADD_FAILURE() << "a call failed: " << e._name() << "; the gateway "
                    << (gateway.running() ? "runs" : "has ended");
    }
  }
}

// Every door of SQLite through which SQL could reach the gateway's memory,
// other files or the whole process is shut; what only touches the client's
// own connection still works.
// (SQLite only: the PostgreSQL server keeps its own doors, a role without
// superuser, see gateway/README.md.)
#ifndef LM_TEST_BACKEND_POSTGRESQL
TEST(SharedDatabase, EveryDoorOfTheEngineToMemoryFilesAndTheProcessIsShut) {
  struct Door {
    const char* name;
    std::string sql;
    const char* refusal;  // a part of the error text
  };
  const std::vector<Door> shut = {
      {"the FTS3 tokenizer pointer", "SELECT fts3_tokenizer('simple')",
       "not authorized"},
      {"setting an FTS3 tokenizer",
       "SELECT fts3_tokenizer('mine', x'4141414141414141')", "not authorized"},
      {"the temporary files' folder", "PRAGMA temp_store_directory = '/tmp'",
       "not authorized"},
      {"the temporary files' folder as a table",
       "SELECT * FROM pragma_temp_store_directory('/tmp')", "no such table"},
      {"the data folder", "PRAGMA data_store_directory = '/tmp'",
       "not authorized"},
      {"the process's soft heap limit", "PRAGMA soft_heap_limit = 1",
       "not authorized"},
      {"the process's hard heap limit", "PRAGMA hard_heap_limit = 1",
       "not authorized"},
      {"helper threads", "PRAGMA threads = 8", "not authorized"},
      {"mapping the file into memory", "PRAGMA mmap_size = 1000000000",
       "not authorized"},
      {"a page cache of a gigabyte", "PRAGMA cache_size = -1000000",
       "not authorized"},
      {"a writable schema", "PRAGMA writable_schema = ON", "not authorized"},
      {"trusting the schema's functions", "PRAGMA trusted_schema = ON",
       "not authorized"},
      {"holding the file's lock for ever", "PRAGMA locking_mode = EXCLUSIVE",
       "not authorized"},
      {"another journal mode for everyone", "PRAGMA journal_mode = DELETE",
       "not authorized"},
      {"temporary tables in memory", "PRAGMA temp_store = MEMORY",
       "not authorized"},
      {"loading an extension",
       "SELECT load_extension('/lib/x86_64-linux-gnu/libc.so.6')",
       "not authorized"},
      {"attaching another file", "ATTACH 'other.db' AS other",
       "not authorized"},
      {"attaching a database in memory", "ATTACH ':memory:' AS scratch",
       "not authorized"},
      {"copying the database to a file", "VACUUM INTO 'copy.db'",
       "authorization denied"},
      {"reading a file", "SELECT readfile('/etc/passwd')", "no such function"},
      {"writing a file", "SELECT writefile('/tmp/x', 'y')", "no such function"},
      {"a value larger than the value limit", "SELECT zeroblob(200000)",
       "too big"},
      {"a text larger than the value limit",
       "SELECT replace(hex(zeroblob(60000)), '00', 'xyz')", "too big"},
      {"an expression nested too deep",
       [] {
         std::string sql = "SELECT 1";
         for (int i = 0; i < 1100; ++i) sql += " + 1";
         return sql;
       }(),
       "Expression tree is too large"},
  };
  // A gateway of its own for each door: a door left open could change the
  // whole process (a heap limit of one byte fails everything after it).
  for (const Door& door : shut) {
    SCOPED_TRACE(door.name);
    SharedGateway gateway;
    auto client = gateway.Connected();
    const std::string error = Failure(*client, door.sql);
    EXPECT_TRUE(Contains(error, door.refusal))
        << door.sql.substr(0, 80) << ": " << error;
    EXPECT_EQ(Failure(*client, "SELECT 1"), "");
    EXPECT_TRUE(gateway.running());
  }
  SharedGateway gateway;
  auto client = gateway.Connected();
  MustRun(*client, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  // The settings a pragma may still read, and what touches the client's
  // own connection only.
  const std::vector<Door> open = {
      {"reading the journal mode", "PRAGMA journal_mode", ""},
      {"reading the cache size", "PRAGMA cache_size", ""},
      {"foreign keys on the own connection", "PRAGMA foreign_keys = ON", ""},
      {"a table's columns", "PRAGMA table_info(t)", ""},
      {"a table's columns as a table", "SELECT * FROM pragma_table_info('t')",
       ""},
      {"checking the file", "PRAGMA integrity_check", ""},
      {"a plain vacuum", "VACUUM", ""},
      {"a value within the limit", "SELECT length(zeroblob(90000))", ""},
      {"a view", "CREATE VIEW v AS SELECT name FROM t", ""},
      {"a trigger", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
       ""},
      {"a full-text table with the built-in tokenizer",
       "CREATE VIRTUAL TABLE words USING fts3(body)", ""},
  };
  for (const Door& door : open) {
    SCOPED_TRACE(door.name);
    EXPECT_EQ(Failure(*client, door.sql), "") << door.sql;
  }
  EXPECT_TRUE(gateway.running());
}
#endif

#ifdef LM_TEST_BACKEND_POSTGRESQL
// The number of statements of the test's database, other than the asking
// one's, that the server shows active with text beginning with prefix.
int ActiveStatements(GatewayClient& client, const std::string& prefix) {
  std::string error;
  const std::vector<DecodedRow> rows = FirstTrip(
      client,
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
      "query LIKE '" +
          prefix +
          "%' AND pid <> pg_backend_pid() AND "
          "datname = current_database()",
      &error);
  EXPECT_EQ(error, "");
  return rows.size() == 1 && rows[0][0] ? std::atoi(rows[0][0]->c_str()) : -1;
}
#endif

#ifdef LM_TEST_BACKEND_POSTGRESQL
// The number of locks the server holds on the table named table.
int LocksOn(GatewayClient& client, const std::string& table) {
  std::string error;
  const std::vector<DecodedRow> rows = FirstTrip(
      client,
      "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
      "WHERE c.relname = '" +
          table + "'",
      &error);
  EXPECT_EQ(error, "");
  return rows.size() == 1 && rows[0][0] ? std::atoi(rows[0][0]->c_str()) : -1;
}
#endif

// A runaway statement does not keep its client's connection, server object,
// nor the gateway, from ending: SQLDisconnect of its ODBC service and the
// end of its server object, sent from another thread of the client, stop
// the statement at once (the time limit here is far longer than any wait of
// the test) and roll back its transaction.
TEST(SharedDatabase, ClosingAClientsConnectionStopsItsRunawayStatement) {
  struct Closing {
    const char* name;
    // Sent from a client with the ids of the runaway's; its reply.
    std::function<std::string(GatewayClient&)> close;
    // Part of the error the runaway's client gets for a statement
    // afterwards.
    const char* afterwards;
    bool ends_server_object;  // else the client ends it when it leaves
  };
  const Closing closings[] = {
      {"SQLDisconnect", [](GatewayClient& c) { return c.Disconnect(); },
       "the data source is not open", false},
      {"the server object's shutdown",
       [](GatewayClient& c) {
         return c.Invoke("KOLTServer", "shutdown",
                         ShutdownRequest(c.server_objid));
       },
       "lmcorba_objid names no open", true},
  };
  for (const Closing& closing : closings) {
    SCOPED_TRACE(closing.name);
    // The bystander's probe below takes SQLite's write lock for a moment:
    // the attacker's statement must wait for it rather than fail, also when
    // the machine is slow to commit.
    SharedGateway gateway(
        "statement_timeout_ms = 86400000\nbusy_timeout_ms = 3000\n");
    auto attacker = gateway.Connected();
    auto bystander = gateway.Connected();
    MustRun(*bystander, "CREATE TABLE probe (x INTEGER)");
    MustRun(*attacker, "BEGIN");
    std::string reply;
    std::thread runaway([&] {
      try {
        reply = attacker->Execute(
            "INSERT INTO probe WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
            "SELECT x+1 FROM c) SELECT count(*) FROM c");
      } catch (const CORBA::Exception& e) {
        reply = std::string("the call failed: ") + e._name();
      }
    });
    // Until the statement runs: on SQLite it holds the write lock, on
    // PostgreSQL the server lists it as active.
    EXPECT_TRUE(lm::test::WaitFor(
        [&] {
#ifdef LM_TEST_BACKEND_POSTGRESQL
          return ActiveStatements(*bystander, "INSERT INTO probe") == 1;
#else
          return Contains(Failure(*bystander, "INSERT INTO probe VALUES (0)"),
                          "locked");
#endif
        },
        std::chrono::seconds(60)))
        << "the runaway statement never ran";
#ifdef LM_TEST_BACKEND_POSTGRESQL
    EXPECT_GE(LocksOn(*bystander, "probe"), 1);
#endif
    GatewayClient other_thread(gateway.server().reference());
    other_thread.server_objid = attacker->server_objid;
    other_thread.session_objid = attacker->session_objid;
    other_thread.odbc_objid = attacker->odbc_objid;
    std::atomic<bool> closed{false};
    std::string closed_reply;
    std::thread closer([&] {
      try {
        closed_reply = closing.close(other_thread);
      } catch (const CORBA::Exception& e) {
        closed_reply = std::string("the call failed: ") + e._name();
      }
      closed.store(true);
    });
    const bool prompt = lm::test::WaitFor([&] { return closed.load(); },
                                          std::chrono::seconds(60));
    if (!prompt) {
      // Both calls return once the gateway has gone.
      kill(gateway.server().process().pid(), SIGKILL);
      gateway.server().process().Wait(20000);
    }
    closer.join();
    runaway.join();
    if (!prompt) {
      ADD_FAILURE() << "the closing waited for the runaway statement to end";
      continue;
    }
    EXPECT_EQ(Value(closed_reply, "native_error_code"), "0") << closed_reply;
    EXPECT_TRUE(
        Contains(Value(reply, "error_text"),
                 "the statement was stopped: its connection is closing"))
        << reply;
    const std::string after = attacker->Execute("SELECT 1");
    EXPECT_EQ(Value(after, "class_name"), "Error") << after;
    EXPECT_TRUE(Contains(Value(after, "error_text"), closing.afterwards))
        << after;
    // The transaction has gone with its locks: the table can be dropped.
#ifdef LM_TEST_BACKEND_POSTGRESQL
    EXPECT_TRUE(
        lm::test::WaitFor([&] { return LocksOn(*bystander, "probe") == 0; },
                          std::chrono::seconds(20)))
        << "the closed connection's transaction still holds its lock";
#endif
    MustRun(*bystander, "DROP TABLE probe");
    SessionGoesOnUnharmed(*bystander);
    if (!closing.ends_server_object) EndServerObject(*attacker);
    EndServerObject(*bystander);
    bystander->gateway()->shutdown();
    ASSERT_TRUE(gateway.server().process().Wait(20000));
    EXPECT_EQ(gateway.server().process().exit_code(), 0);
  }
}

#ifndef LM_TEST_CLIENT_CHILD
#error "LM_TEST_CLIENT_CHILD names the gateway_client_child program"
#endif

// Whether no thread of pid computes: true only once a quarter of a second
// has passed since the last look at *last (taken at *mark) and no thread
// used a noticeable part of it; *last and *mark are the look now.
bool NoThreadComputes(pid_t pid, ThreadTimes* last,
                      std::chrono::steady_clock::time_point* mark) {
  const auto now = std::chrono::steady_clock::now();
  if (now - *mark < std::chrono::milliseconds(250)) return false;
  const bool quiet = !AThreadHasComputed(pid, *last, 30);
  *last = ThreadCpuTicks(pid);
  *mark = now;
  return quiet;
}

// A client killed (its process, SIGKILL) in the middle of a statement that
// counts for ever, inside a transaction that holds a lock: its connection
// closes while the call runs, so the gateway stops the statement within
// 2 s and ends the client's objects, rolling the transaction back; a
// client that was working beside it goes on unharmed, and afterwards no
// server object of the killed client is left (the bystander's shutdown
// ends the gateway).
TEST(SharedDatabase,
     AClientKilledDuringAStatementHasItStoppedAndItsWorkUndone) {
  SharedGateway gateway(
      "statement_timeout_ms = 86400000\nbusy_timeout_ms = 3000\n");
  auto bystander = gateway.Connected();
  MustRun(*bystander, "CREATE TABLE probe (x INTEGER)");
  MustRun(*bystander, "INSERT INTO probe VALUES (0)");
  ChildOptions options;
  options.keep_input_open = true;
  options.new_session = true;
  ChildProcess client(
      {LM_TEST_CLIENT_CHILD, std::to_string(gateway.server().port())}, options);
  std::string line;
  ASSERT_TRUE(client.ReadLine(&line, 60000)) << client.err();
  ASSERT_EQ(line, "connected 0");
  for (const char* sql : {"BEGIN", "UPDATE probe SET x = 1"}) {
    client.WriteInput(std::string(sql) + "\n");
    ASSERT_TRUE(client.ReadLine(&line, 60000)) << sql;
    ASSERT_EQ(line, "done 0") << sql;
  }
  const pid_t pid = gateway.server().process().pid();
  const ThreadTimes before = ThreadCpuTicks(pid);
  client.WriteInput(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
      "SELECT count(*) FROM c\n");
  ASSERT_TRUE(lm::test::WaitFor(
      [&] {
#ifdef LM_TEST_BACKEND_POSTGRESQL
        return ActiveStatements(*bystander, "WITH RECURSIVE") == 1;
#else
        return AThreadHasComputed(pid, before, 300);
#endif
      },
      std::chrono::seconds(60)))
      << "the statement that counts for ever never ran";

  kill(client.pid(), SIGKILL);
  ASSERT_TRUE(client.Wait(20000));
  ThreadTimes last = ThreadCpuTicks(pid);
  auto mark = std::chrono::steady_clock::now();
  EXPECT_TRUE(lm::test::WaitFor(
      [&] {
#ifdef LM_TEST_BACKEND_POSTGRESQL
        if (ActiveStatements(*bystander, "WITH RECURSIVE") != 0) return false;
#endif
        return NoThreadComputes(pid, &last, &mark);
      },
      std::chrono::seconds(2), std::chrono::milliseconds(50)))
      << "the killed client's statement still runs\n"
      << ThreadList(pid);

  // Its transaction has gone with its lock: the bystander may write, and
  // the killed client's change is undone.
  EXPECT_TRUE(lm::test::WaitFor(
      [&] {
#ifdef LM_TEST_BACKEND_POSTGRESQL
        if (LocksOn(*bystander, "probe") != 0) return false;
#endif
        return Failure(*bystander, "UPDATE probe SET x = x + 10") == "";
      },
      std::chrono::seconds(60)))
      << "the killed client's transaction still holds its lock";
  std::string error;
  const std::vector<DecodedRow> rows =
      FirstTrip(*bystander, "SELECT x FROM probe", &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], std::string("10"));
  MustRun(*bystander, "DROP TABLE probe");
  SessionGoesOnUnharmed(*bystander);
  gateway.server().process().ReadAvailable();
  EXPECT_NE(gateway.server().process().err().find(
                "whose client went away during a call"),
            std::string::npos);
  EndServerObject(*bystander);
  bystander->gateway()->shutdown();
  EXPECT_TRUE(gateway.server().process().Wait(20000))
      << "a server object of the killed client is left";
}

// A client may run another statement while a query's rows are still being
// read: the query's rows all arrive afterwards, unchanged; past the held
// limit the rest of the query is dropped and its fetch says so.
TEST(SharedDatabase, AnotherStatementDuringAQuerysTripsKeepsTheQuerysRows) {
  SharedGateway gateway("max_held_bytes = 100000\n");
  auto client = gateway.Connected();
  const auto numbers = [](int count) {
    return TestBackend::is_postgresql()
               ? "SELECT g FROM generate_series(1, " + std::to_string(count) +
                     ") g"
               : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM "
                 "c WHERE x < " +
                     std::to_string(count) + ") SELECT x FROM c";
  };
  struct Case {
    const char* name;
    int rows;
    bool all_arrive;
  };
  const Case kCases[] = {
      {"a query whose unread rows fit in the held limit", 5000, true},
      {"a query whose unread rows do not fit", 200000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Value(client->Execute(numbers(c.rows), 1), "VEP_error_code"),
              "0");
    const std::vector<DecodedRow> first =
        DecodeRows(Value(client->Fetch(1, 1), "information"));
    ASSERT_FALSE(first.empty());
    // Another statement, and its rows, in the middle.
    std::string error;
    const std::vector<DecodedRow> other =
        FirstTrip(*client, "SELECT 'between'", &error, 2);
    EXPECT_EQ(error, "");
    ASSERT_EQ(other.size(), 1u);
    int64_t count = static_cast<int64_t>(first.size());
    std::string last_error;
    for (int trip = 2; trip < 10000; ++trip) {
      const std::string reply = client->Fetch(1, trip);
      if (Value(reply, "native_error_code") != "0") {
        last_error = Value(reply, "error");
        break;
      }
      const std::vector<DecodedRow> batch =
          DecodeRows(Value(reply, "information"));
      if (batch.empty()) break;
      for (const DecodedRow& row : batch) {
        ++count;
        ASSERT_EQ(row[0], std::to_string(count));
      }
    }
    if (c.all_arrive || !TestBackend::is_postgresql()) {
      EXPECT_EQ(count, c.rows);
      EXPECT_EQ(last_error, "");
    } else {
      EXPECT_LT(count, c.rows);
      EXPECT_TRUE(Contains(last_error, "max_held_bytes")) << last_error;
    }
  }
}

// A statement that changes rows and returns them, left after its first
// trip: its changes stand, inside a transaction or not, and the transaction
// goes on.
TEST(SharedDatabase, AnUnfinishedUpdateReturningItsRowsStaysDone) {
  SharedGateway gateway;
  auto client = gateway.Connected();
  MustRun(*client, "CREATE TABLE n (x INTEGER)");
  MustRun(*client,
          "INSERT INTO n " +
              std::string(TestBackend::is_postgresql()
                              ? "SELECT g FROM generate_series(1, 20000) g"
                              : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                "SELECT x+1 FROM c WHERE x < 20000) SELECT x "
                                "FROM c"));
  struct Case {
    const char* name;
    bool in_transaction;
  };
  const Case kCases[] = {{"outside a transaction", false},
                         {"inside a transaction", true}};
  int runs = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.in_transaction) MustRun(*client, "BEGIN");
    ASSERT_EQ(
        Value(client->Execute("UPDATE n SET x = x + 1000000 RETURNING x", 1),
              "VEP_error_code"),
        "0");
    ++runs;
    EXPECT_FALSE(DecodeRows(Value(client->Fetch(1, 1), "information")).empty());
    // The handle runs something else: the rest of the rows is dropped.
    MustRun(*client, "SELECT 1", 1);
    if (c.in_transaction) MustRun(*client, "COMMIT");
    std::string error;
    const std::vector<DecodedRow> rows = FirstTrip(
        *client,
        "SELECT count(*) FROM n WHERE x > " + std::to_string(runs * 1000000),
        &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], std::string("20000"));
  }
}

#ifdef LM_TEST_BACKEND_POSTGRESQL
// A gateway killed in the middle of a runaway statement leaves no statement
// running on the server: the server notices the gateway has gone.
TEST(SharedDatabase,
     AGatewayKilledDuringARunawayStatementLeavesNoneOnTheServer) {
  SharedGateway gateway("statement_timeout_ms = 86400000\n");
  auto attacker = gateway.Connected();
  auto bystander = gateway.Connected();
  std::thread runaway([&] {
    try {
      attacker->Execute(
          "SELECT count(*) FROM generate_series(1, 1000000000000) AS runaway");
    } catch (const CORBA::Exception&) {
      // The gateway was killed under the call.
    }
  });
  const std::string runaway_text = "SELECT count(*) FROM generate_series";
  EXPECT_TRUE(lm::test::WaitFor(
      [&] { return ActiveStatements(*bystander, runaway_text) == 1; },
      std::chrono::seconds(60)))
      << "the runaway statement never showed on the server";
  gateway.KillAndStartAgain();
  runaway.join();
  auto observer = gateway.Connected();
  int left = -1;
  EXPECT_TRUE(lm::test::WaitFor(
      [&] {
        left = ActiveStatements(*observer, runaway_text);
        return left == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50)))
      << "the killed gateway's statement still runs on the server (" << left
      << " found)";
}
#endif

// The temporary files a client's statements have open now: on SQLite the
// gateway's descriptors of SQLite's temporary files (unlinked as soon as
// they are made, so only /proc shows them), on PostgreSQL the server's
// temporary files of the client's backend (pg_ls_tmpdir, which the test
// cluster's role may call), asked through the other client's session.
long TemporaryFiles(SharedGateway& gateway, GatewayClient& owner,
                    GatewayClient& asker) {
  if (!TestBackend::is_postgresql()) {
    const std::string fd_folder =
        "/proc/" + std::to_string(gateway.server().process().pid()) + "/fd";
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it(fd_folder, error), end;
         !error && it != end; it.increment(error)) {
      std::error_code link_error;
      const std::string target =
          std::filesystem::read_symlink(it->path(), link_error).string();
      if (!link_error && Contains(target, "/etilqs_")) ++count;
    }
    return error ? -1 : count;
  }
  std::string error;
  const std::vector<DecodedRow> pid =
      FirstTrip(owner, "SELECT pg_backend_pid()", &error, 6);
  if (!error.empty() || pid.size() != 1 || !pid[0][0]) return -1;
  const std::vector<DecodedRow> rows = FirstTrip(
      asker,
      "SELECT count(*) FROM pg_ls_tmpdir() WHERE name LIKE 'pgsql_tmp" +
          *pid[0][0] + ".%'",
      &error, 6);
  return error.empty() && rows.size() == 1 && rows[0][0]
             ? std::atol(rows[0][0]->c_str())
             : -1;
}

// A statement whose temporary storage (a sort, the rows a recursive query
// keeps, a temporary table) would pass max_temp_bytes is stopped with the
// limit and its key named; its temporary files are gone afterwards, the
// same session runs a sort that spills within the limit, and a second
// client's session goes on unharmed.
TEST(SharedDatabase,
     AStatementPastTheTemporaryStorageLimitIsStoppedAndLeavesNoFile) {
  constexpr int kMaxTempBytes = 8 * 1048576;
  // count rows of 1000 bytes each, as x and b.
  const auto rows = [](int count) {
    const std::string n = std::to_string(count);
    return TestBackend::is_postgresql()
               ? "SELECT g AS x, repeat(md5(g::text), 31) AS b FROM "
                 "generate_series(1, " +
                     n + ") g"
               : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM "
                 "c WHERE x < " +
                     n + ") SELECT x, randomblob(1000) AS b FROM c";
  };
  struct Case {
    const char* name;
    std::string sql;  // about 20 MB of temporary storage
  };
  const std::vector<Case> cases =
      TestBackend::is_postgresql()
          ? std::vector<Case>{
                {"a sort", rows(20000) + " ORDER BY b"},
                {"a recursive query's rows, read twice",
                 "WITH RECURSIVE c(x, b) AS (SELECT 1, repeat(md5('1'), 31) "
                 "UNION ALL SELECT x+1, repeat(md5(x::text), 31) FROM c "
                 "WHERE x < 20000) SELECT count(*) FROM c AS one JOIN c AS "
                 "two ON one.b = two.b"},
            }
          : std::vector<Case>{
                {"a temporary table",
                 "CREATE TEMP TABLE spill AS " + rows(20000)},
                {"a sort", rows(20000) + " ORDER BY b"},
                {"the distinct rows of a recursive query",
                 "WITH RECURSIVE c(x, b) AS (SELECT 1, randomblob(1000) "
                 "UNION SELECT x+1, randomblob(1000) FROM c WHERE x < 20000) "
                 "SELECT count(*) FROM c"},
            };
  // Beyond what the engine sorts in memory (SQLite's page cache of 2 MB,
  // PostgreSQL's work_mem of 4 MB), within the limit.
  const std::string fitting_sort =
      rows(TestBackend::is_postgresql() ? 6000 : 4000) + " ORDER BY b";
  SharedGateway gateway("max_temp_bytes = " + std::to_string(kMaxTempBytes) +
                        "\n");
  auto bystander = gateway.Connected();
  auto attacker = gateway.Connected();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = FirstError(*attacker, c.sql);
    EXPECT_TRUE(Contains(error,
                         "the statement was stopped: it needed more than the "
                         "8388608 bytes of temporary storage the gateway "
                         "allows (max_temp_bytes)"))
        << error;
    long left = -1;
    EXPECT_TRUE(lm::test::WaitFor(
        [&] {
          left = TemporaryFiles(gateway, *attacker, *bystander);
          return left == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20)))
        << "the stopped statement's temporary files are still there (" << left
        << " found)";
    // The same session goes on, with its temporary storage given back.
    std::string next_error;
    const std::vector<DecodedRow> sorted =
        FirstTrip(*attacker, fitting_sort, &next_error);
    EXPECT_EQ(next_error, "");
    EXPECT_FALSE(sorted.empty());
    // Its rest, and the files that hold it, dropped.
    MustRun(*attacker, "SELECT 1", 3);
  }
  ASSERT_TRUE(gateway.running()) << gateway.server().process().err();
  SessionGoesOnUnharmed(*bystander);
}

// While a client reads a million rows, the gateway holds the rows of the
// next trip, not the result: its resident size stays within a few MB of
// its idle size, and every row arrives.
TEST(SharedDatabase, AMillionRowQueryKeepsTheGatewayWithinAFewMegabytesOfIdle) {
  SharedGateway gateway;
  auto client = gateway.Connected();
  const std::string million =
      TestBackend::is_postgresql()
          ? "SELECT g, 'row text of some length' FROM generate_series(1, "
            "1000000) g"
          : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c "
            "WHERE x < 1000000) SELECT x, 'row text of some length' FROM c";
  // Warm: a few trips of the same query, then the statement dropped.
  std::string error;
  FirstTrip(*client, million, &error, 5);
  ASSERT_EQ(error, "");
  client->Fetch(5, 2);
  MustRun(*client, "SELECT 1", 5);
  const long idle_kb = gateway.resident_kb();
  ASSERT_GT(idle_kb, 0);
  long peak_kb = idle_kb;
  int trips = 0;
  DecodedRow last;
  const int64_t rows = CountRows(
      *client, million,
      [&] {
        if (++trips % 20 == 0) {
          peak_kb = std::max(peak_kb, gateway.resident_kb());
        }
      },
      &last);
  EXPECT_EQ(rows, 1000000);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], std::string("1000000"));
  EXPECT_GT(trips, 1000);
  EXPECT_LE(peak_kb - idle_kb, kMillionRowSlackKb)
      << "idle " << idle_kb << " kB, peak " << peak_kb << " kB";
}

}  // namespace
}  // namespace lm::gateway::test
