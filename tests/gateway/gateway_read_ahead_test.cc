// Read-ahead changes nothing a client receives: two gateways on databases
// made alike, one with read_ahead = no and one with read-ahead (the
// default), are given the same requests, and every reply of a statement, a
// fetch trip, a catalog call or a disconnect must be the same bytes from
// both. The results: empty, one trip, many trips, trips asked again and out
// of order, an error in the middle (an engine error, a row over
// max_row_bytes, the statement time limit), a statement whose run changes
// rows (RETURNING), a close between trips and a new connect, two statements
// of one client interleaved and run again in the middle, and two clients at
// once. Runs against SQLite or PostgreSQL (see test_backend.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/wait_for.h"

namespace lm::gateway::test {
namespace {

// The rows of the tables; t_many has several trips (about 90 bytes a row).
constexpr int kManyRows = 3000;

// One gateway with its own database, made with the same statements.
struct Side {
  explicit Side(const std::string& lines, int timeout_ms = 2000)
      : site(SiteOptions{
            backend.database_section() +
                "statement_timeout_ms = " + std::to_string(timeout_ms) +
                "\nmax_row_bytes = 25000\n" + lines,
            0}),
        server(site) {}
  TestBackend backend;
  Site site;
  GatewayServer server;
};

// The replies a client was given, each with what it answered.
struct Transcript {
  std::vector<std::string> asked;
  std::vector<std::string> replies;
};

class Script {
 public:
  Script(GatewayClient* client, Transcript* transcript)
      : client_(client), transcript_(transcript) {}

  void Execute(const std::string& sql, int handle) {
    Record("SQLExecute " + std::to_string(handle) + " " + sql,
           client_->Execute(sql, handle));
  }
  void Prepare(const std::string& sql, int handle) {
    Record("SQLPrepare " + std::to_string(handle) + " " + sql,
           client_->Statement("SQLPrepare", sql, handle));
  }
  // Returns the number of rows of the trip.
  int Fetch(int handle, int trip) {
    const std::string reply = client_->Fetch(handle, trip);
    Record(
        "SQLFetch " + std::to_string(handle) + " trip " + std::to_string(trip),
        reply);
    return std::atoi(Value(reply, "no_of_result_sets").c_str());
  }
  // Every trip until the empty one (or an error), and one more after it.
  int FetchAll(int handle, int first_trip = 1) {
    int trip = first_trip;
    for (; trip < 1000; ++trip) {
      const std::string reply = client_->Fetch(handle, trip);
      Record("SQLFetch " + std::to_string(handle) + " trip " +
                 std::to_string(trip),
             reply);
      if (Value(reply, "no_of_result_sets") == "0") break;
    }
    Fetch(handle, trip + 1);
    return trip;
  }
  // The catalog rows without their first column, the database's name,
  // which differs between the two sides on PostgreSQL.
  void Catalog() {
    const std::string reply = client_->Catalog("SQLTables", "t_%", "");
    std::string rows;
    for (const DecodedRow& row : DecodeRows(Value(reply, "information"))) {
      for (size_t c = 1; c < row.size(); ++c)
        rows += (row[c] ? *row[c] : "NULL") + "|";
      rows += "\n";
    }
    Record("SQLTables", rows + Value(reply, "no_of_result_sets") + " " +
                            Value(reply, "native_error_code"));
  }
  void Disconnect() { Record("SQLDisconnect", client_->Disconnect()); }
  // A connect again on the same ODBC service (its reply names the port,
  // which differs between the gateways: only its error is compared).
  void Reconnect() {
    const std::string reply = client_->Invoke(
        "KOLTOdbcService", "SQLConnect",
        SqlConnectRequest(client_->odbc_objid, kUser, kPassword, "eng"));
    Record("SQLConnect again", Value(reply, "native_error_code"));
  }

 private:
  void Record(const std::string& what, const std::string& reply) {
    transcript_->asked.push_back(what);
    transcript_->replies.push_back(reply);
  }
  GatewayClient* client_;
  Transcript* transcript_;
};

std::string ManyRowsSql(const std::string& table) {
  return "INSERT INTO " + table +
         " WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
         "WHERE x < " +
         std::to_string(kManyRows) +
         ") SELECT x, 'row ' || x || ' of the table, with a tab\tand a "
         "backslash \\ <&>', x * 2 FROM n";
}

// The tables, the same on both sides.
void MakeTables(GatewayClient& client) {
  const bool pg = TestBackend::is_postgresql();
  const std::string statements[] = {
      "CREATE TABLE t_empty (a INTEGER)",
      "CREATE TABLE t_one (id INTEGER, name TEXT)",
      "INSERT INTO t_one VALUES (1, 'one'), (2, NULL), (3, 'three')",
      "CREATE TABLE t_many (id INTEGER, note TEXT, twice INTEGER)",
      pg ? "INSERT INTO t_many SELECT x, 'row ' || x || ' of the table, with "
           "a tab' || chr(9) || 'and a backslash \\ <&>', x * 2 FROM "
           "generate_series(1, " +
               std::to_string(kManyRows) + ") AS x"
         : ManyRowsSql("t_many"),
      "CREATE TABLE t_counter (id INTEGER, n INTEGER)",
      "INSERT INTO t_counter SELECT id, 0 FROM t_many WHERE id <= 1200",
  };
  for (const std::string& sql : statements) {
    const std::string reply = client.Execute(sql, 9);
    ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << sql << "\n" << reply;
  }
}

// The three below have no ORDER BY, which would make every row before
// handing out the first: the rows come in the order of the table, the order
// they were added.

// An error from the engine at row 2500 of t_many (on SQLite, abs of the
// smallest integer; the other rows' sums turn to REAL and pass).
std::string EngineErrorSql() {
  return TestBackend::is_postgresql()
             ? "SELECT id, 100 / (id - 2500) FROM t_many"
             : "SELECT id, abs(id - 2500 + (-9223372036854775807 - 1)) FROM "
               "t_many";
}

// A row of 26000 bytes (over max_row_bytes) at row 1500.
std::string LongRowSql() {
  return "SELECT id, CASE WHEN id = 1500 THEN " +
         TestBackend::Repeat('a', 26000) + " ELSE note END FROM t_many";
}

// A row that takes far longer than the time limit at row 2000 (a
// subquery of the row's own, so that it runs for that row alone).
std::string SlowRowSql() {
  return TestBackend::is_postgresql()
             ? "SELECT id, CASE WHEN id = 2000 THEN (SELECT count(*) FROM "
               "pg_sleep(30 + id - id)) ELSE 0 END FROM t_many"
             : "SELECT id, CASE WHEN id = 2000 THEN (SELECT count(*) FROM "
               "t_many a, t_many b, t_many c WHERE a.id + b.id + c.id > "
               "t_many.id) ELSE 0 END FROM t_many";
}

void Results(Script& s) {
  s.Execute("SELECT * FROM t_empty", 1);
  s.FetchAll(1);
  s.Execute("SELECT * FROM t_one ORDER BY id", 1);
  s.FetchAll(1);
  s.Execute("SELECT * FROM t_many ORDER BY id", 1);
  s.Fetch(1, 1);
  s.Fetch(1, 1);  // asked again: the same reply
  s.Fetch(1, 3);  // out of order
  s.Fetch(1, 2);
  s.FetchAll(1, 3);
  s.Fetch(1, 1);  // after the end
  // The same statement run again starts its trips afresh.
  s.Execute("SELECT * FROM t_many ORDER BY id", 1);
  s.Fetch(1, 1);
  s.Execute("SELECT * FROM t_many ORDER BY id", 1);
  s.FetchAll(1);
  // A prepared statement has no rows to fetch.
  s.Prepare("SELECT * FROM t_one", 3);
  s.Fetch(3, 1);
  s.Catalog();
}

void Errors(Script& s) {
  s.Execute(EngineErrorSql(), 1);
  s.FetchAll(1);
  s.Execute(LongRowSql(), 2);
  s.FetchAll(2);
  s.Execute(SlowRowSql(), 1);
  s.FetchAll(1);
  // The connection goes on after them.
  s.Execute("SELECT * FROM t_one ORDER BY id", 1);
  s.FetchAll(1);
}

void SideEffects(Script& s) {
  // Each run adds one to every counter; the rows it returns (three trips
  // of them) are read in trips, and nothing is run again by reading ahead.
  // On PostgreSQL the rows come in the order of the heap, which depends on
  // when earlier versions were cleaned up, hence the ORDER BY there.
  const std::string returned =
      "id, n, " + TestBackend::Repeat('x', 50) + " AS padding";
  const std::string update =
      TestBackend::is_postgresql()
          ? "WITH u AS (UPDATE t_counter SET n = n + 1 RETURNING " + returned +
                ") SELECT * FROM u ORDER BY id"
          : "UPDATE t_counter SET n = n + 1 RETURNING " + returned;
  s.Execute(update, 1);
  s.Fetch(1, 1);
  s.Execute("SELECT sum(n), count(*) FROM t_counter", 2);
  s.FetchAll(2);
  s.Execute(update, 1);
  s.FetchAll(1);
  s.Execute("SELECT id, n FROM t_counter ORDER BY id", 2);
  s.FetchAll(2);
}

void CloseBetweenTrips(Script& s) {
  s.Execute("SELECT * FROM t_many ORDER BY id", 1);
  s.Fetch(1, 1);
  s.Fetch(1, 2);
  s.Disconnect();
  s.Fetch(1, 3);  // not open
  s.Reconnect();
  s.Fetch(1, 3);  // no such statement any more
  s.Execute("SELECT * FROM t_many ORDER BY id DESC", 1);
  s.FetchAll(1);
}

void Interleaved(Script& s) {
  s.Execute("SELECT * FROM t_many ORDER BY id", 1);
  s.Execute("SELECT id, twice FROM t_many ORDER BY id DESC", 2);
  s.Fetch(1, 1);
  s.Fetch(2, 1);
  s.Fetch(2, 2);
  s.Fetch(1, 2);
  s.Fetch(1, 3);
  s.Fetch(2, 3);
  // Handle 1 run again in the middle of handle 2's trips.
  s.Execute("SELECT * FROM t_many WHERE id > 1000 ORDER BY id", 1);
  s.Fetch(2, 4);
  s.Fetch(1, 1);
  s.Fetch(2, 5);
  s.Execute("SELECT * FROM t_one ORDER BY id", 2);
  s.Fetch(1, 2);
  s.FetchAll(2);
  s.FetchAll(1, 3);
}

using Part = void (*)(Script&);

// The transcript of one client that connects and runs parts on side.
Transcript RunParts(Side& side, const std::vector<Part>& parts) {
  Transcript transcript;
  GatewayClient client(side.server.reference());
  const std::string connected = client.Connect();
  EXPECT_EQ(Value(connected, "native_error_code"), "0") << connected;
  Script script(&client, &transcript);
  for (Part part : parts) part(script);
  client.Disconnect();
  return transcript;
}

void ExpectSameReplies(const Transcript& without, const Transcript& with) {
  ASSERT_EQ(without.asked, with.asked);
  for (size_t i = 0; i < without.replies.size(); ++i) {
    EXPECT_EQ(without.replies[i], with.replies[i])
        << "reply " << i << " to " << without.asked[i];
  }
}

class ReadAhead : public ::testing::Test {
 protected:
  ReadAhead() : without_("read_ahead = no\n"), with_("") {
    for (Side* side : {&without_, &with_}) {
      GatewayClient client(side->server.reference());
      client.Connect();
      MakeTables(client);
      client.Disconnect();
    }
  }

  void ExpectSame(const std::vector<Part>& parts) {
    ExpectSameReplies(RunParts(without_, parts), RunParts(with_, parts));
  }

  Side without_;
  Side with_;
};

TEST_F(ReadAhead, ResultsOfNoneOneAndManyTripsAreTheSame) {
  ExpectSame({Results});
}

TEST_F(ReadAhead, ErrorsInTheMiddleOfAResultComeWithTheSameTrip) {
  const Transcript without = RunParts(without_, {Errors});
  ExpectSameReplies(without, RunParts(with_, {Errors}));
  // The three errors come after trips of rows, each in a trip of its own.
  std::vector<std::string> failed;
  for (size_t i = 0; i < without.replies.size(); ++i) {
    if (without.asked[i].rfind("SQLFetch", 0) == 0 &&
        Value(without.replies[i], "native_error_code") != "0") {
      failed.push_back(without.asked[i] + ": " +
                       Value(without.replies[i], "error"));
    }
  }
  ASSERT_EQ(failed.size(), 3u) << ::testing::PrintToString(failed);
  for (const std::string& f : failed) {
    EXPECT_EQ(f.find(" trip 1:"), std::string::npos) << f;
  }
  EXPECT_NE(failed[1].find("max_row_bytes"), std::string::npos) << failed[1];
  EXPECT_NE(failed[2].find("statement_timeout_ms"), std::string::npos)
      << failed[2];
}

TEST_F(ReadAhead, AStatementThatChangesRowsRunsOnceARun) {
  ExpectSame({SideEffects, SideEffects});
}

TEST_F(ReadAhead, ACloseBetweenTripsDropsWhatWasReadAhead) {
  ExpectSame({CloseBetweenTrips});
}

TEST_F(ReadAhead, TwoStatementsOfOneClientInterleaved) {
  ExpectSame({Interleaved});
}

TEST_F(ReadAhead, TwoClientsAtOnce) {
  const std::vector<Part> first{Results, Interleaved};
  const std::vector<Part> second{Interleaved, Results};
  const Transcript first_without = RunParts(without_, first);
  const Transcript second_without = RunParts(without_, second);
  Transcript first_with, second_with;
  std::thread a([&] { first_with = RunParts(with_, first); });
  std::thread b([&] { second_with = RunParts(with_, second); });
  a.join();
  b.join();
  ExpectSameReplies(first_without, first_with);
  ExpectSameReplies(second_without, second_with);
}

// How many threads of pid are the read-ahead's (named so).
int ReadAheadThreads(pid_t pid) {
  const std::string list = ThreadList(pid);
  int count = 0;
  for (size_t at = list.find("[read-ahead]"); at != std::string::npos;
       at = list.find("[read-ahead]", at + 1)) {
    ++count;
  }
  return count;
}

// The first trip of a query is read by its SQLFetch on the request's own
// thread: a result of one trip starts no read-ahead thread, while one of
// many has its next trip read ahead once the first is answered.
TEST(ReadAheadThread, StartsOnlyForAResultLongerThanATrip) {
  Side side("");
  GatewayClient client(side.server.reference());
  client.Connect();
  MakeTables(client);
  const pid_t gateway = side.server.process().pid();
  ASSERT_EQ(
      Value(client.Execute("SELECT * FROM t_one ORDER BY id", 1), "class_name"),
      "ResultSet");
  EXPECT_EQ(ReadAheadThreads(gateway), 0) << "SQLExecute started a read-ahead\n"
                                          << ThreadList(gateway);
  ASSERT_EQ(DecodeRows(Value(client.Fetch(1, 1), "information")).size(), 3u);
  EXPECT_EQ(ReadAheadThreads(gateway), 0)
      << "a result of one trip started a read-ahead\n"
      << ThreadList(gateway);
  EXPECT_EQ(Value(client.Fetch(1, 2), "no_of_result_sets"), "0");
  EXPECT_EQ(ReadAheadThreads(gateway), 0) << ThreadList(gateway);

  ASSERT_EQ(Value(client.Execute("SELECT * FROM t_many ORDER BY id", 2),
                  "class_name"),
            "ResultSet");
  EXPECT_EQ(ReadAheadThreads(gateway), 0) << "SQLExecute started a read-ahead\n"
                                          << ThreadList(gateway);
  ASSERT_FALSE(DecodeRows(Value(client.Fetch(2, 1), "information")).empty());
  EXPECT_TRUE(lm::test::WaitFor([&] { return ReadAheadThreads(gateway) == 1; },
                                std::chrono::seconds(30),
                                std::chrono::milliseconds(5)))
      << "no read-ahead for the second trip of a long result\n"
      << ThreadList(gateway);
  client.Disconnect();
}

// max_busy_for_read_ahead: a trip is read ahead only while fewer than that many
// other requests of the gateway work on the database. Another client's
// statement runs (until the statement time limit stops it) while a client
// fetches the first trip of a long result: with a bound of 1 the next trip
// is not read ahead, and is once the other statement has ended; with a bound
// of 2 it is read ahead at once.
TEST(ReadAheadRoom, OtherClientsWorkOnTheDatabaseUpToTheBound) {
  struct Case {
    int max_busy;
    bool ahead_beside_the_other;
  };
  for (const Case& c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE("max_busy_for_read_ahead = " + std::to_string(c.max_busy));
    Side side("max_busy_for_read_ahead = " + std::to_string(c.max_busy) + "\n",
              6000);
    GatewayClient reader(side.server.reference());
    reader.Connect();
    MakeTables(reader);
    GatewayClient other(side.server.reference());
    ASSERT_EQ(Value(other.Connect(), "native_error_code"), "0");
    const pid_t gateway = side.server.process().pid();
    const ThreadTimes before = ThreadCpuTicks(gateway);
    std::atomic<bool> other_done{false};
    std::string other_reply;
    std::thread running([&] {
      other_reply = other.Execute(
          TestBackend::is_postgresql()
              ? "SELECT pg_sleep(600)"
              : "SELECT count(*) FROM t_many a, t_many b, t_many c",
          1);
      other_done = true;
    });
    // The other statement works on the database: on PostgreSQL the server
    // sleeps for it, on SQLite a thread of the gateway computes it.
    std::unique_ptr<GatewayClient> observer;
    if (TestBackend::is_postgresql()) {
      observer = std::make_unique<GatewayClient>(side.server.reference());
      ASSERT_EQ(Value(observer->Connect(), "native_error_code"), "0");
    }
    const auto other_runs = [&] {
      if (!observer) return AThreadHasComputed(gateway, before, 200);
      const std::string executed = observer->Execute(
          "SELECT count(*) FROM pg_stat_activity WHERE wait_event = "
          "'PgSleep' AND datname = current_database()",
          1);
      if (Value(executed, "class_name") != "ResultSet") return false;
      const std::vector<DecodedRow> rows =
          DecodeRows(Value(observer->Fetch(1, 1), "information"));
      return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] == "1";
    };
    EXPECT_TRUE(lm::test::WaitFor(other_runs, std::chrono::seconds(5),
                                  std::chrono::milliseconds(20)))
        << "the other client's statement never ran\n"
        << ThreadList(gateway);
    ASSERT_EQ(Value(reader.Execute("SELECT * FROM t_many ORDER BY id", 2),
                    "class_name"),
              "ResultSet");
    ASSERT_FALSE(DecodeRows(Value(reader.Fetch(2, 1), "information")).empty());
    EXPECT_FALSE(other_done)
        << "the other statement ended before the trip: " << other_reply;
    if (c.ahead_beside_the_other) {
      EXPECT_TRUE(lm::test::WaitFor(
          [&] { return ReadAheadThreads(gateway) == 1; },
          std::chrono::seconds(30), std::chrono::milliseconds(5)))
          << "no read-ahead beside one other busy request\n"
          << ThreadList(gateway);
    } else {
      // ScheduleAhead starts the thread before the trip's reply goes out.
      EXPECT_EQ(ReadAheadThreads(gateway), 0)
          << "a read-ahead beside as many busy requests as the bound\n"
          << ThreadList(gateway);
    }
    running.join();
    EXPECT_NE(Value(other_reply, "VEP_error_code"), "0")
        << "the time limit was to stop the other statement: " << other_reply;
    ASSERT_FALSE(DecodeRows(Value(reader.Fetch(2, 2), "information")).empty());
    EXPECT_TRUE(lm::test::WaitFor(
        [&] { return ReadAheadThreads(gateway) == 1; },
        std::chrono::seconds(30), std::chrono::milliseconds(5)))
        << "no read-ahead once the other statement had ended\n"
        << ThreadList(gateway);
    reader.Disconnect();
  }
}

// A disconnect while the read-ahead waits for a row that takes long (far
// longer than this test may take, within the time limit) stops the row
// instead of waiting for it, and the service opens again.
TEST(ReadAheadClose, ADisconnectStopsARowBeingReadAhead) {
  Side side("", 600000);
  GatewayClient client(side.server.reference());
  client.Connect();
  MakeTables(client);
  const std::string slow =
      TestBackend::is_postgresql()
          ? "SELECT id, CASE WHEN id = 2000 THEN (SELECT count(*) FROM "
            "pg_sleep(500 + id - id))::text ELSE note END FROM t_many"
          : "SELECT id, CASE WHEN id = 2000 THEN (SELECT count(*) FROM "
            "t_many a, t_many b, t_many c, t_many d WHERE a.id + b.id + c.id "
            "+ d.id > t_many.id) ELSE note END FROM t_many";
  ASSERT_EQ(Value(client.Execute(slow, 1), "class_name"), "ResultSet");
  // The trips before the one that holds row 2000: its read-ahead starts
  // when the last of them is answered.
  int last_id = 0;
  int trip_rows = 1;
  for (int trip = 1; last_id + trip_rows < 2000; ++trip) {
    const std::string reply = client.Fetch(1, trip);
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(reply, "information"));
    ASSERT_FALSE(rows.empty()) << reply;
    trip_rows = static_cast<int>(rows.size());
    last_id = std::atoi(rows.back()[0].value_or("0").c_str());
    ASSERT_LT(last_id, 2000);
  }
  // The read-ahead has reached row 2000: on PostgreSQL the server sleeps
  // for it (as a second client of the gateway sees in pg_stat_activity), on
  // SQLite a thread of the gateway computes its subquery.
  const pid_t gateway = side.server.process().pid();
  const ThreadTimes before = ThreadCpuTicks(gateway);
  std::unique_ptr<GatewayClient> observer;
  if (TestBackend::is_postgresql()) {
    observer = std::make_unique<GatewayClient>(side.server.reference());
    ASSERT_EQ(Value(observer->Connect(), "native_error_code"), "0");
  }
  const auto in_the_slow_row = [&] {
    if (!observer) return AThreadHasComputed(gateway, before, 200);
    const std::string executed = observer->Execute(
        "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' "
        "AND datname = current_database()",
        1);
    if (Value(executed, "class_name") != "ResultSet") return false;
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(observer->Fetch(1, 1), "information"));
    return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] == "1";
  };
  ASSERT_TRUE(lm::test::WaitFor(in_the_slow_row, std::chrono::seconds(60),
                                std::chrono::milliseconds(20)))
      << "the read-ahead never reached the slow row\n"
      << ThreadList(gateway) << side.server.process().err();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Value(client.Disconnect(), "native_error_code"), "0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
      << "the disconnect waited for the row";
  const std::string again = client.Invoke(
      "KOLTOdbcService", "SQLConnect",
      SqlConnectRequest(client.odbc_objid, kUser, kPassword, "eng"));
  EXPECT_EQ(Value(again, "native_error_code"), "0") << again;
  ASSERT_EQ(
      Value(client.Execute("SELECT count(*) FROM t_one", 1), "class_name"),
      "ResultSet");
  EXPECT_EQ(DecodeRows(Value(client.Fetch(1, 1), "information")),
            (std::vector<DecodedRow>{{std::string("3")}}));
  client.Disconnect();
}

}  // namespace
}  // namespace lm::gateway::test
