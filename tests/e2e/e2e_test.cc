// End to end through the module: e2e_client processes load LoginDialog.so,
// which starts the reference gateway through the site's runserver.bat and
// reaches it over IIOP; the gateway serves SQLite or PostgreSQL. The same
// tests are built once for each engine (see test_backend.h).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "common/row_pieces.h"
#include "login_dialog.h"
#include "tests/e2e/e2e_site.h"
#include "tests/gateway/awkward_texts.h"
#include "tests/support/wait_for.h"

namespace lm::e2e {
namespace {

using gateway::test::AwkwardText;
using gateway::test::AwkwardTexts;
using gateway::test::Quarter;
using gateway::test::TestBackend;
using rowtext::Field;
using rowtext::Row;

class EndToEnd : public ::testing::Test {
 protected:
  // A client connected silently with the right login; fails the test when
  // the data source did not open.
  std::unique_ptr<Client> Connected() {
    auto client = site_.StartClient();
    const ConnectReply reply = client->Connect();
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.native_error_code, 0) << reply.error;
    return client;
  }

  ModuleSite site_;
};

// Runs work(0) to work(count - 1), each on a thread of its own, and waits
// for them all.
void AtOnce(int count, const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  for (int k = 0; k < count; ++k) threads.emplace_back(work, k);
  for (std::thread& t : threads) t.join();
}

// The field of each row at column, in order.
std::vector<Field> Column(const std::vector<Row>& rows, size_t column) {
  std::vector<Field> fields;
  for (const Row& row : rows) {
    fields.push_back(column < row.size() ? row[column] : Field("<missing>"));
  }
  return fields;
}

// How often what occurs in text.
int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// --- rows -------------------------------------------------------------------

using Label = AwkwardText;

TEST_F(EndToEnd, TenThousandRowsGoInAndComeBackOnceAndUnchangedTripByTrip) {
  auto client = site_.StartClient();
  const ConnectReply connected = client->Connect();
  ASSERT_EQ(connected.result, 0);
  EXPECT_EQ(connected.native_error_code, 0) << connected.error;
  EXPECT_EQ(connected.error, "");
  EXPECT_EQ(connected.env_handle, 1);
  EXPECT_NE(connected.connection_handle, 0);
  EXPECT_EQ(connected.port_number, site_.port());
  EXPECT_EQ(connected.server_id.rfind("dozod-gateway ", 0), 0u)
      << connected.server_id;
  EXPECT_EQ(connected.information.rfind(
                TestBackend::is_postgresql() ? "PostgreSQL " : "SQLite ", 0),
            0u)
      << connected.information;

  const std::vector<Label> labels = AwkwardTexts();
  const std::string amount_type = TestBackend::DoubleType();
  client->MustRun("CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT, " +
                  ("amount " + amount_type) + ")");
  const int kRows = 10000;
  for (int first = 0; first < kRows; first += 25) {
    std::string sql = "INSERT INTO items VALUES ";
    for (int i = first; i < first + 25; ++i) {
      sql += (i > first ? ", (" : "(") + std::to_string(i) + ", " +
             labels[i % labels.size()].sql + ", " + Quarter(i) + ")";
    }
    ASSERT_LT(sql.size(), sizeof(::StatementRequest::sql_statement));
    const StatementReply inserted = client->Execute(2, sql);
    ASSERT_EQ(inserted.VEP_error_code, 0) << inserted.error_text;
    ASSERT_EQ(inserted.no_of_tags, 25);
  }

  const std::string select = "SELECT id, label, amount FROM items ORDER BY id";
  const StatementReply prepared = client->Prepare(1, select);
  EXPECT_EQ(prepared.result, 0);
  EXPECT_EQ(prepared.class_name, "ResultSet");
  EXPECT_EQ(prepared.no_of_columns, 3);
  EXPECT_EQ(Column(rowtext::ParseRows(prepared.display_column), 0),
            (std::vector<Field>{"id", "label", "amount"}));
  int trips = 0;
  const std::vector<Row> rows = client->Query(select, 1, &trips);
  EXPECT_GT(trips, 40);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_EQ(rows[i].size(), 3u);
    ASSERT_EQ(rows[i][0], std::to_string(i));
    EXPECT_EQ(rows[i][1], labels[i % labels.size()].expected);
    EXPECT_EQ(rows[i][2], Quarter(i));
  }
  EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});

  EXPECT_EQ(client->Disconnect(1, connected.port_number), 0);
  EXPECT_TRUE(site_.WaitUntilGatewayGone());
  // Nothing is left to call: refused without a message.
  EXPECT_EQ(client->Execute(1, select).result, -1);
  EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});
}

// A caller of the module alone, reading each trip as the fetch record
// describes it (no_of_result_sets rows of row text, an error in its own
// values), gets the rows that fit one trip exactly as before: whole, as many
// in a trip as fit its 25,000 bytes. A longer row comes in pieces, each trip
// of which such a caller reads as an error and never as rows; joined, the
// pieces are the row's line.
TEST_F(EndToEnd, RowsThatFitATripComeAsBeforeAndALongerOneNeverAsRows) {
  auto client = Connected();
  const auto text = [](int bytes) { return TestBackend::Repeat('x', bytes); };
  // Lines of 25,000 bytes; 12,499 and 12,500 (one trip together); 25,004
  // (pieces); and a short one after it.
  const std::string sql = "SELECT 1, " + text(24997) + " UNION ALL SELECT 2, " +
                          text(12496) + " UNION ALL SELECT 3, " + text(12497) +
                          " UNION ALL SELECT 4, " + text(25001) +
                          " UNION ALL SELECT 5, 'after'";
  ASSERT_EQ(client->Execute(1, sql).class_name, "ResultSet");
  const FetchReply first = client->Fetch(1, 1);
  EXPECT_EQ(first.native_error_code, 0) << first.error;
  EXPECT_EQ(first.no_of_result_sets, 1);
  EXPECT_EQ(first.information, "1\t" + std::string(24997, 'x') + "\n");
  const FetchReply second = client->Fetch(1, 2);
  EXPECT_EQ(second.native_error_code, 0) << second.error;
  EXPECT_EQ(second.no_of_result_sets, 2);
  EXPECT_EQ(second.information, "2\t" + std::string(12496, 'x') + "\n3\t" +
                                    std::string(12497, 'x') + "\n");
  rowtext::PieceJoiner joiner;
  int trip = 3;
  for (;; ++trip) {
    SCOPED_TRACE("trip " + std::to_string(trip));
    const FetchReply piece = client->Fetch(1, trip);
    ASSERT_EQ(piece.result, 0);
    EXPECT_EQ(piece.no_of_result_sets, 0);
    EXPECT_EQ(piece.native_error_code, -1);
    EXPECT_EQ(piece.error.rfind("54000 row 4 is 25004 bytes long, more than "
                                "the 25000 bytes one trip carries",
                                0),
              0u)
        << piece.error;
    EXPECT_LE(piece.information.size(), 25000u);
    std::string why;
    const auto taken = joiner.Add(piece.information, 1 << 20, &why);
    ASSERT_NE(taken, rowtext::PieceJoiner::Result::kDamaged) << why;
    if (taken == rowtext::PieceJoiner::Result::kComplete) break;
  }
  EXPECT_EQ(trip, 4) << "a row of 25,004 bytes takes two trips";
  EXPECT_EQ(joiner.line(), "4\t" + std::string(25001, 'x') + "\n");
  const FetchReply after = client->Fetch(1, trip + 1);
  EXPECT_EQ(after.native_error_code, 0) << after.error;
  EXPECT_EQ(after.information, "5\tafter\n");
  EXPECT_EQ(client->Fetch(1, trip + 2).no_of_result_sets, 0);
  EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});
}

// The mark of a result's last trip (docs/information_format.md, "SQLFetch
// replies") comes only to a session that asked for it with its setting: a
// caller of the module alone, reading trips until one without rows, gets
// every trip as before, whatever another session of the same gateway asked.
TEST_F(EndToEnd, TheLastTripsMarkComesOnlyToTheSessionThatAskedForIt) {
  auto plain = Connected();
  auto marked = Connected();
  const StatementReply set = marked->Execute(9, "@@DOZOD-SET last_trip=marked");
  ASSERT_EQ(set.VEP_error_code, 0) << set.error_text;
  const std::string sql = "SELECT 1, 'one' UNION ALL SELECT 2, 'two'";
  struct Reader {
    const char* name;
    Client* client;
    const char* error_of_the_rows;
  };
  const Reader kReaders[] = {
      {"the session that did not ask", plain.get(), ""},
      {"the session that asked", marked.get(), "@@DOZOD-LAST"}};
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.client->Execute(1, sql).class_name, "ResultSet");
    const FetchReply rows = r.client->Fetch(1, 1);
    EXPECT_EQ(rows.result, 0);
    EXPECT_EQ(rows.native_error_code, 0);
    EXPECT_EQ(rows.no_of_result_sets, 2);
    EXPECT_EQ(rows.information, "1\tone\n2\ttwo\n");
    EXPECT_EQ(rows.error, r.error_of_the_rows);
    const FetchReply end = r.client->Fetch(1, 2);
    EXPECT_EQ(end.no_of_result_sets, 0);
    EXPECT_EQ(end.native_error_code, 0);
    EXPECT_EQ(end.error, "");
    EXPECT_EQ(end.information, "");
  }
  // The reader of the trips until one without rows reads the same rows.
  EXPECT_EQ(plain->Query(sql, 2), marked->Query(sql, 2));
  EXPECT_EQ(plain->TakeMessages(), std::vector<std::string>{});
}

// --- catalog ----------------------------------------------------------------

struct CatalogCase {
  const char* name;
  bool columns;  // ORVA_SQLColumns; else ORVA_SQLTables
  std::string table_pattern;
  std::string column_pattern;
  std::vector<Field> expected;  // TABLE_NAME, or TABLE_NAME.COLUMN_NAME
};

TEST_F(EndToEnd, CatalogQueriesAnswerWhatTheirPatternsMatch) {
  auto client = Connected();
  client->MustRun(
      "CREATE TABLE cat_alpha (id INTEGER NOT NULL, name VARCHAR(20), note "
      "TEXT)");
  client->MustRun("CREATE TABLE cat_beta (x INTEGER)");
  client->MustRun("CREATE TABLE catxgamma (y INTEGER)");
  client->MustRun("CREATE VIEW cat_view AS SELECT id FROM cat_alpha");

  const std::vector<CatalogCase> kCases = {
      {"tables: an escaped underscore is itself",
       false,
       "cat\\_%",
       "",
       {"cat_alpha", "cat_beta", "cat_view"}},
      {"tables: an underscore is any one character",
       false,
       "cat_%",
       "",
       {"cat_alpha", "cat_beta", "cat_view", "catxgamma"}},
      {"tables: the empty pattern is every table",
       false,
       "",
       "",
       {"cat_alpha", "cat_beta", "cat_view", "catxgamma"}},
      {"tables: by the end of the name", false, "%gamma", "", {"catxgamma"}},
      {"tables: the column pattern plays no part",
       false,
       "cat\\_beta",
       "zzz",
       {"cat_beta"}},
      {"tables: nothing matches", false, "nothing%", "", {}},
      {"columns of one table in their order",
       true,
       "cat\\_alpha",
       "%",
       {"cat_alpha.id", "cat_alpha.name", "cat_alpha.note"}},
      {"columns by the start of their names",
       true,
       "cat\\_alpha",
       "n%",
       {"cat_alpha.name", "cat_alpha.note"}},
      {"columns of that name in every table", true, "%", "x", {"cat_beta.x"}},
      {"columns: empty patterns are every column",
       true,
       "",
       "",
       {"cat_alpha.id", "cat_alpha.name", "cat_alpha.note", "cat_beta.x",
        "cat_view.id", "catxgamma.y"}},
      {"columns: patterns of the fields' full widths",
       true,
       "cat\\_alph" + std::string(22, '%'),
       "n" + std::string(33, '%'),
       {"cat_alpha.name", "cat_alpha.note"}},
      {"a pattern is a value, never SQL",
       true,
       "x' OR '1'='1",
       "%' OR 1=1 --",
       {}},
  };
  for (const CatalogCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.table_pattern.size(), 32u);
    ASSERT_LE(c.column_pattern.size(), 34u);
    const FetchReply reply =
        c.columns ? client->Columns(c.table_pattern, c.column_pattern)
                  : client->Tables(c.table_pattern, c.column_pattern);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.native_error_code, 0) << reply.error;
    EXPECT_EQ(reply.error, "");
    const std::vector<Row> rows = rowtext::ParseRows(reply.information);
    EXPECT_EQ(reply.no_of_result_sets, static_cast<int32_t>(rows.size()));
    std::vector<Field> names = Column(rows, 2);
    if (c.columns) {
      const std::vector<Field> columns = Column(rows, 3);
      for (size_t r = 0; r < names.size(); ++r) {
        names[r] =
            names[r].value_or("NULL") + "." + columns[r].value_or("NULL");
      }
    }
    EXPECT_EQ(names, c.expected);
  }

  // What the rows say about the tables and columns they name.
  const std::vector<Row> tables =
      rowtext::ParseRows(client->Tables("cat\\_%", "").information);
  EXPECT_EQ(Column(tables, 3), (std::vector<Field>{"TABLE", "TABLE", "VIEW"}));
  const std::vector<Row> columns =
      rowtext::ParseRows(client->Columns("cat\\_alpha", "").information);
  ASSERT_EQ(columns.size(), 3u);
  for (const Row& row : columns) ASSERT_EQ(row.size(), 18u);
  // SQLite keeps every integer in 64 bits: its INTEGER is SQL_BIGINT.
  EXPECT_EQ(Column(columns, 4)[0], TestBackend::is_postgresql() ? "4" : "-5")
      << "DATA_TYPE of id: SQL_INTEGER, SQLite's SQL_BIGINT";
  EXPECT_EQ(Column(columns, 4)[1], "12") << "DATA_TYPE of name: SQL_VARCHAR";
  EXPECT_EQ(Column(columns, 6)[1], "20") << "COLUMN_SIZE of name";
  EXPECT_EQ(Column(columns, 10), (std::vector<Field>{"0", "1", "1"}))
      << "NULLABLE";
  EXPECT_EQ(Column(columns, 16), (std::vector<Field>{"1", "2", "3"}))
      << "ORDINAL_POSITION";
  EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});
}

// --- error paths ------------------------------------------------------------

struct RefusedLogin {
  const char* name;
  std::string user;
  std::string password;
};

TEST_F(EndToEnd,
       ARefusedLoginIsRefusedInTheConnectRecordAndTheDisconnectEndsTheGateway) {
  std::string shouted = kPassword;
  for (char& c : shouted) c = static_cast<char>(std::toupper(c));
  const RefusedLogin kRefused[] = {
      {"a wrong password", kUser, "wrong"},
      {"the password in capitals", kUser, shouted},
      {"an empty password", kUser, ""},
      {"an unknown user with a known password", "mallory", kPassword},
  };
  // One host tries them in a row, as a person would.
  auto client = site_.StartClient();
  for (const RefusedLogin& c : kRefused) {
    SCOPED_TRACE(c.name);
    // The gateway answers the login, and its SQLConnect refuses: the
    // module's connect gives 0 with the refusal in the record, and shows
    // nothing.
    const ConnectReply refused = client->Connect(c.user, c.password);
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.native_error_code, -28000);
    EXPECT_EQ(refused.error, "login refused: wrong user ID or password");
    EXPECT_EQ(refused.information, "");
    EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});
    // Nothing can be run on it.
    const StatementReply run = client->Execute(1, "SELECT 'in'");
    EXPECT_EQ(run.class_name, "Error");
    EXPECT_EQ(run.VEP_error_code, -28000);
    // The module's disconnect walks back and shuts the gateway down.
    EXPECT_EQ(client->Disconnect(0, refused.port_number), 0);
    EXPECT_TRUE(site_.WaitUntilGatewayGone());
  }
  EXPECT_EQ(client->standard_error().find("Login Failed!"), std::string::npos)
      << client->standard_error();

  const ConnectReply accepted = client->Connect();
  EXPECT_EQ(accepted.result, 0);
  EXPECT_EQ(accepted.native_error_code, 0) << accepted.error;
  const std::vector<Row> rows = client->Query("SELECT 'in'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "in");
  EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});
}

struct SqlErrorCase {
  const char* name;
  bool prepare;  // ORVA_SQLPrepare; else ORVA_SQLExecute
  std::string sql;
  const char* sqlstate;  // PostgreSQL's, at the start of error_text
  const char* sqlite;    // in SQLite's error_text
};

TEST_F(EndToEnd, AnSqlErrorArrivesInTheStatementRecordWithResult0) {
  auto client = Connected();
  client->MustRun("CREATE TABLE unique_ids (id INTEGER PRIMARY KEY)");
  client->MustRun("INSERT INTO unique_ids VALUES (1)");
  const SqlErrorCase kCases[] = {
      {"a missing table", false, "SELECT * FROM no_such_table", "42P01",
       "no such table: no_such_table"},
      {"a syntax error, at prepare", true, "SELEKT 1", "42601", "syntax error"},
      {"a duplicate key", false, "INSERT INTO unique_ids VALUES (1)", "23505",
       "UNIQUE"},
      {"a missing column", false, "SELECT nope FROM unique_ids", "42703",
       "no such column: nope"},
      {"a name with markup and quotes in the message", false,
       "SELECT * FROM \"<no & 'such'>\"", "42P01", "<no & 'such'>"},
      {"two statements in one", false, "SELECT 1; SELECT 2", nullptr, nullptr},
  };
  for (const SqlErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const StatementReply reply =
        c.prepare ? client->Prepare(5, c.sql) : client->Execute(5, c.sql);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.class_name, "Error");
    EXPECT_NE(reply.VEP_error_code, 0);
    EXPECT_NE(reply.error_text, "");
    if (TestBackend::is_postgresql() && c.sqlstate != nullptr) {
      EXPECT_EQ(reply.error_text.substr(0, 6), std::string(c.sqlstate) + " ")
          << reply.error_text;
      EXPECT_EQ(reply.VEP_error_code,
                std::stoi(std::string(c.sqlstate).substr(0, 2)));
    }
    if (!TestBackend::is_postgresql() && c.sqlite != nullptr) {
      EXPECT_NE(reply.error_text.find(c.sqlite), std::string::npos)
          << reply.error_text;
    }
    // The remote verdict is the record's, not a message.
    EXPECT_EQ(client->TakeMessages(), std::vector<std::string>{});
  }
  // A fetch under the handle of the failed statement is refused in the
  // fetch record, in the same way.
  const FetchReply fetched = client->Fetch(5, 1);
  EXPECT_EQ(fetched.result, 0);
  EXPECT_EQ(fetched.native_error_code, -1);
  EXPECT_NE(fetched.error, "");
  EXPECT_EQ(fetched.no_of_result_sets, 0);
  // The connection goes on working (on PostgreSQL no transaction was left
  // aborted).
  const std::vector<Row> rows =
      client->Query("SELECT count(*) FROM unique_ids");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1");
}

// --- the started gateway and the host's pipes --------------------------------

TEST_F(EndToEnd, AHostThatLeavesLetsItsPipesGoWhileTheGatewayItStartedRuns) {
  // A host whose output is read through pipes, as `client | grep x`: the
  // gateway its connect started outlives it (no disconnect), and the reader
  // sees the end of the output when the host ends, not when the gateway does.
  std::unique_ptr<Client> client = site_.StartClient();
  const ConnectReply connected = client->Connect();
  ASSERT_EQ(connected.result, 0) << connected.error;
  ASSERT_EQ(connected.native_error_code, 0) << connected.error;
  EXPECT_TRUE(client->LeaveAndSeeTheOutputEnd(20000))
      << "the host's pipes stayed open after it ended: the gateway it started "
         "holds them";
  EXPECT_TRUE(site_.GatewayListens()) << "the gateway ended with its host";
}

// --- many clients -----------------------------------------------------------

TEST_F(EndToEnd, FourClientsAtOnceEachWorkInASessionOfTheirOwn) {
  const int kClients = 4;
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 0; k < kClients; ++k) clients.push_back(site_.StartClient());

  // Four connects at once: four starts of runserver.bat, one gateway, four
  // sessions with a data source each.
  std::vector<ConnectReply> connected(kClients);
  AtOnce(kClients, [&](int k) { connected[k] = clients[k]->Connect(); });
  std::set<int32_t> connections;
  for (const ConnectReply& reply : connected) {
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.native_error_code, 0) << reply.error;
    EXPECT_EQ(reply.port_number, site_.port());
    connections.insert(reply.connection_handle);
  }
  EXPECT_EQ(connections.size(), static_cast<size_t>(kClients));
  clients[0]->MustRun("CREATE TABLE shared (owner INTEGER, n INTEGER)");

  // The same statement handles in every client, each with statements of
  // its own, all at the same time.
  AtOnce(kClients, [&](int k) {
    Client& client = *clients[k];
    const std::string mine = std::to_string(k);
    const std::string count = "SELECT 'client " + mine +
                              "', count(*) FROM shared WHERE owner = " + mine;
    EXPECT_EQ(client.Prepare(1, count).class_name, "ResultSet");
    for (int n = 0; n < 20 + k; ++n) {
      const StatementReply inserted =
          client.Execute(2, "INSERT INTO shared VALUES (" + mine + ", " +
                                std::to_string(n) + ")");
      EXPECT_EQ(inserted.no_of_tags, 1) << inserted.error_text;
    }
    EXPECT_EQ(client.Query(count, 1),
              (std::vector<Row>{{"client " + mine, std::to_string(20 + k)}}));
  });

  // A statement handle names a statement of its own client only.
  EXPECT_EQ(clients[0]->Execute(7, "SELECT 'only mine'").class_name,
            "ResultSet");
  for (int k = 1; k < kClients; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    const FetchReply other = clients[k]->Fetch(7, 1);
    EXPECT_EQ(other.result, 0);
    EXPECT_EQ(other.native_error_code, -1);
    EXPECT_NE(other.error, "");
    EXPECT_EQ(other.information, "");
  }
  EXPECT_EQ(clients[0]->Fetch(7, 1).information, "only mine\n");

  // Uncommitted rows and temporary tables stay with their session.
  const std::string owner_99 = "SELECT count(*) FROM shared WHERE owner = 99";
  clients[0]->MustRun("BEGIN");
  clients[0]->MustRun("INSERT INTO shared VALUES (99, 0)");
  clients[1]->MustRun("CREATE TEMPORARY TABLE scratch (n INTEGER)");
  clients[1]->MustRun("INSERT INTO scratch VALUES (1)");
  for (int k = 0; k < kClients; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    EXPECT_EQ(clients[k]->Query(owner_99, 3),
              (std::vector<Row>{{k == 0 ? "1" : "0"}}));
  }
  clients[0]->MustRun("COMMIT");
  for (int k = 0; k < kClients; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    EXPECT_EQ(clients[k]->Query(owner_99, 3), (std::vector<Row>{{"1"}}));
    // (Not inside the transaction above: on PostgreSQL an error there
    // would roll it back.)
    EXPECT_EQ(clients[k]->Execute(4, "SELECT n FROM scratch").class_name,
              k == 1 ? "ResultSet" : "Error");
    EXPECT_EQ(clients[k]->TakeMessages(), std::vector<std::string>{});
  }

  // Of the four starts one serves; the other three give up once the port
  // has stayed taken for a grace period (a start may come while the last
  // gateway is ending), each with a line in the site's log. Until then one
  // of them would take the port after a disconnect.
  const auto gave_up = [&] {
    return Occurrences(site_.GatewayLog(),
                       "is already in use; another gateway is running");
  };
  test::WaitFor([&] { return gave_up() >= kClients - 1; },
                std::chrono::milliseconds(20000),
                std::chrono::milliseconds(50));
  EXPECT_EQ(gave_up(), kClients - 1) << site_.GatewayLog();

  // The gateway is shared: one client's disconnect leaves the others
  // working, and the last one's ends the gateway.
  EXPECT_EQ(clients[3]->Disconnect(1, site_.port()), 0);
  EXPECT_EQ(clients[0]->Execute(1, "SELECT 1").result, 0);
  EXPECT_EQ(clients[0]->TakeMessages(), std::vector<std::string>{});
  for (int k = 0; k < kClients - 1; ++k) {
    SCOPED_TRACE("client " + std::to_string(k));
    EXPECT_EQ(clients[k]->Disconnect(1, site_.port()), 0);
  }
  EXPECT_TRUE(site_.WaitUntilGatewayGone());
}

}  // namespace
}  // namespace lm::e2e
