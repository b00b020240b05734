// The PostgreSQL gateway's round trips to the server and the statements it
// keeps prepared there, seen from outside: the gateway reaches the test
// cluster through a relay that counts round trips (pg_trip_counter.h), and
// the server's own pg_prepared_statements says what each session keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/pg_trip_counter.h"
#include "tests/gateway/test_backend.h"

namespace lm::gateway::test {
namespace {

// A gateway on a database of its own, reached through the counter, with
// more [database] lines.
struct CountedGateway {
  explicit CountedGateway(const std::string& lines = "")
      : counter(ClusterSocketFolder(backend.database_section())),
        site(SiteOptions{
            ThroughCounter(backend.database_section(), counter) + lines, 0}),
        server(site) {}

  // The round trips what takes.
  int64_t TripsOf(const std::function<void()>& what) {
    const int64_t before = counter.trips();
    what();
    return counter.trips() - before;
  }

  TestBackend backend;
  PgTripCounter counter;
  Site site;
  GatewayServer server;
};

void MustRun(GatewayClient& client, const std::string& sql, int handle = 9) {
  const std::string reply = client.Execute(sql, handle);
  ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << sql << "\n" << reply;
}

// The rows of sql, run directly under handle and fetched in one trip.
std::vector<DecodedRow> Rows(GatewayClient& client, const std::string& sql,
                             int handle = 8) {
  const std::string executed = client.Execute(sql, handle);
  EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << sql << "\n"
                                                        << executed;
  return DecodeRows(Value(client.Fetch(handle, 1), "information"));
}

void MakeTable(GatewayClient& client) {
  MustRun(client,
          "CREATE TABLE t (id integer PRIMARY KEY, name text NOT NULL,"
          " note text)");
  MustRun(client,
          "INSERT INTO t SELECT g, 'name ' || g, NULL"
          " FROM generate_series(1, 5) g");
}

TEST(PostgresTrips, AStatementRunDirectlyTakesOneRoundTripWithItsRows) {
  CountedGateway gateway;
  GatewayClient client(gateway.server.reference());
  ASSERT_EQ(Value(client.Connect(), "native_error_code"), "0");
  MakeTable(client);
  // The first statement on the table also asks what its columns are.
  ASSERT_EQ(Rows(client, "SELECT id, name, note FROM t WHERE id = 1").size(),
            1u);
  struct Case {
    const char* sql;
    const char* class_name;
    size_t rows;  // fetched in the first trip, for a result set
  };
  const Case kCases[] = {
      {"SELECT id, name, note FROM t WHERE id = 2", "ResultSet", 1},
      {"SELECT id, name FROM t WHERE id = 3", "ResultSet", 1},
      {"SELECT id FROM t WHERE id = 999", "ResultSet", 0},
      {"SELECT name FROM t ORDER BY id", "ResultSet", 5},
      {"INSERT INTO t VALUES (10, 'ten', NULL)", "RowCount", 0},
      {"UPDATE t SET note = 'n' WHERE id = 1", "RowCount", 0},
      {"DELETE FROM t WHERE id = 10", "RowCount", 0},
  };
  // Outside a transaction, and inside one under the gateway's savepoint.
  for (const bool in_transaction : {false, true}) {
    if (in_transaction) MustRun(client, "BEGIN");
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.sql) +
                   (in_transaction ? " (in a transaction)" : ""));
      std::string executed, fetched;
      const int64_t trips = gateway.TripsOf([&] {
        executed = client.Execute(c.sql, 1);
        if (std::string(c.class_name) == "ResultSet")
          fetched = client.Fetch(1, 1);
      });
      EXPECT_EQ(Value(executed, "class_name"), c.class_name) << executed;
      if (!fetched.empty()) {
        EXPECT_EQ(DecodeRows(Value(fetched, "information")).size(), c.rows)
            << fetched;
      }
      EXPECT_EQ(trips, 1);
    }
    if (in_transaction) MustRun(client, "COMMIT");
  }
}

TEST(PostgresTrips, APreparedTextIsKeptByNameAndPreparedAgainWithoutATrip) {
  CountedGateway gateway;
  GatewayClient client(gateway.server.reference());
  ASSERT_EQ(Value(client.Connect(), "native_error_code"), "0");
  MakeTable(client);
  const std::string text = "SELECT name FROM t WHERE id = 4";
  ASSERT_EQ(Rows(client, "SELECT name FROM t WHERE id = 1").size(), 1u);
  EXPECT_EQ(gateway.TripsOf([&] {
    EXPECT_EQ(Value(client.Statement("SQLPrepare", text, 1), "class_name"),
              "ResultSet");
  }),
            1)
      << "parsed and described together";
  for (int handle : {1, 2}) {
    SCOPED_TRACE(handle);
    if (handle == 2) {
      // The same text prepared again, under another handle: the kept
      // statement, its description known.
      std::string prepared;
      EXPECT_EQ(gateway.TripsOf([&] {
        prepared = client.Statement("SQLPrepare", text, 2);
      }),
                0);
      const std::vector<DecodedRow> columns =
          DecodeRows(Value(prepared, "display_column"));
      ASSERT_EQ(columns.size(), 1u) << prepared;
      EXPECT_EQ(columns[0][0], std::string("name"));
      EXPECT_EQ(columns[0][5], std::string("0")) << "NOT NULL";
    }
    for (int run = 0; run < 2; ++run) {
      std::string fetched;
      EXPECT_EQ(gateway.TripsOf([&] {
        EXPECT_EQ(Value(client.Execute(text, handle), "class_name"),
                  "ResultSet");
        fetched = client.Fetch(handle, 1);
      }),
                1);
      EXPECT_EQ(DecodeRows(Value(fetched, "information")),
                (std::vector<DecodedRow>{{std::string("name 4")}}));
    }
  }
  // One statement on the server ran all four runs.
  EXPECT_EQ(Rows(client,
                 "SELECT count(*), sum(generic_plans + custom_plans)"
                 " FROM pg_prepared_statements WHERE statement = '" +
                     text + "'"),
            (std::vector<DecodedRow>{{std::string("1"), std::string("4")}}));
}

TEST(PostgresTrips, TheCacheKeepsAtMostItsSizeOfTheStatementsRunLast) {
  struct Case {
    int size;
    std::vector<int> kept;  // the ids of the texts left on the server
  };
  const Case kCases[] = {{3, {3, 4, 5}}, {1, {5}}, {0, {}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    CountedGateway gateway("statement_cache_size = " + std::to_string(c.size) +
                           "\n");
    GatewayClient client(gateway.server.reference());
    ASSERT_EQ(Value(client.Connect(), "native_error_code"), "0");
    MakeTable(client);
    for (int id = 1; id <= 5; ++id) {
      const std::string text =
          "SELECT name FROM t WHERE id = " + std::to_string(id);
      ASSERT_EQ(Value(client.Statement("SQLPrepare", text, 1), "class_name"),
                "ResultSet");
      ASSERT_EQ(Value(client.Execute(text, 1), "class_name"), "ResultSet");
    }
    // The statement under handle 1 goes as well.
    MustRun(client, "SELECT 1", 1);
    std::vector<DecodedRow> expected;
    for (int id : c.kept)
      expected.push_back(
          {"SELECT name FROM t WHERE id = " + std::to_string(id)});
    EXPECT_EQ(Rows(client,
                   "SELECT statement FROM pg_prepared_statements"
                   " ORDER BY statement"),
              expected);
  }
}

TEST(PostgresTrips, AKeptStatementWhoseTableChangedRunsWithTheNewColumns) {
  CountedGateway gateway;
  GatewayClient client(gateway.server.reference());
  ASSERT_EQ(Value(client.Connect(), "native_error_code"), "0");
  MakeTable(client);
  const std::string text = "SELECT * FROM t WHERE id = 1";
  ASSERT_EQ(Value(client.Statement("SQLPrepare", text, 1), "no_of_columns"),
            "3");
  ASSERT_EQ(Value(client.Execute(text, 1), "class_name"), "ResultSet");
  // Another connection changes the table under the kept statement.
  GatewayClient other(gateway.server.reference());
  ASSERT_EQ(Value(other.Connect(), "native_error_code"), "0");
  MustRun(other, "ALTER TABLE t ADD COLUMN extra integer DEFAULT 7");
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "outside");
    if (in_transaction) {
      // Kept again, then changed again: its run fails under the savepoint
      // and goes again.
      ASSERT_EQ(Value(client.Statement("SQLPrepare", text, 1), "no_of_columns"),
                "4");
      MustRun(other, "ALTER TABLE t ADD COLUMN more integer DEFAULT 8");
      MustRun(client, "BEGIN");
    }
    const std::string executed = client.Execute(text, 1);
    EXPECT_EQ(Value(executed, "VEP_error_code"), "0") << executed;
    EXPECT_EQ(Value(executed, "no_of_columns"), in_transaction ? "5" : "4")
        << executed;
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(client.Fetch(1, 1), "information"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].back(), std::string(in_transaction ? "8" : "7"));
    if (in_transaction) MustRun(client, "COMMIT");
  }
}

// The first statement that reads a table on a connection learns its
// columns' nullability, also when its rows do not come in one piece.
TEST(PostgresTrips, TheFirstRunOnATableDescribesItsColumnsAndGivesEveryRow) {
  struct Case {
    int rows;
    bool in_transaction;
  };
  const Case kCases[] = {{3, false}, {20000, false}, {20000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rows) +
                 (c.in_transaction ? " in a transaction" : ""));
    CountedGateway gateway;
    GatewayClient maker(gateway.server.reference());
    ASSERT_EQ(Value(maker.Connect(), "native_error_code"), "0");
    MustRun(maker, "CREATE TABLE m (id integer NOT NULL, note text)");
    MustRun(maker,
            "INSERT INTO m SELECT g, repeat('x', 40)"
            " FROM generate_series(1, " +
                std::to_string(c.rows) + ") g");
    GatewayClient client(gateway.server.reference());
    ASSERT_EQ(Value(client.Connect(), "native_error_code"), "0");
    if (c.in_transaction) MustRun(client, "BEGIN");
    const std::string executed =
        client.Execute("SELECT id, note FROM m ORDER BY id", 1);
    const std::vector<DecodedRow> columns =
        DecodeRows(Value(executed, "display_column"));
    ASSERT_EQ(columns.size(), 2u) << executed;
    EXPECT_EQ(columns[0][5], std::string("0")) << "NOT NULL";
    EXPECT_EQ(columns[1][5], std::string("1"));
    int expected = 1;
    for (int trip = 1; trip < 10000; ++trip) {
      const std::vector<DecodedRow> rows =
          DecodeRows(Value(client.Fetch(1, trip), "information"));
      if (rows.empty()) break;
      for (const DecodedRow& row : rows) {
        ASSERT_EQ(row[0], std::to_string(expected)) << "trip " << trip;
        ++expected;
      }
    }
    EXPECT_EQ(expected, c.rows + 1);
    if (c.in_transaction) MustRun(client, "COMMIT");
  }
}

TEST(PostgresTrips, SqlConnectOpensTheDatabaseInTwoRoundTrips) {
  CountedGateway gateway;
  GatewayClient client(gateway.server.reference());
  // The chain up to the login does not touch the database.
  const int64_t before = gateway.counter.trips();
  ASSERT_EQ(Value(client.Connect(), "native_error_code"), "0");
  // The server's start-up exchange, then the session's settings together.
  EXPECT_EQ(gateway.counter.trips() - before, 2);
  EXPECT_EQ(gateway.counter.connections(), 1);
}

}  // namespace
}  // namespace lm::gateway::test
