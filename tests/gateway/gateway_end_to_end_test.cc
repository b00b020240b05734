// The gateway end to end: the real dozod-gateway on a site of its own,
// reached over IIOP through the generated proxy, with request documents as
// the login module's templates produce them. The same tests run against
// SQLite and PostgreSQL (see test_backend.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "common/row_pieces.h"
#include "common/row_text.h"
#include "tests/gateway/awkward_texts.h"
#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"

namespace lm::gateway::test {
namespace {

// Gives each test its own backend, site and running gateway, since gtest builds a new fixture
// object per test. Tests send request documents through a GatewayClient and pick single values out
// of the replies with Value and DecodeRows. The static helpers cover the common path: Connected
// opens a data source, MustRun changes data, and Query executes a statement and fetches trips
// until an empty one.
class GatewayEndToEnd : public ::testing::Test {
 protected:
  GatewayEndToEnd()
      : site_(SiteOptions{backend_.database_section(), 0}), server_(site_) {}

  // A connected client; fails the test when the data source does not open.
  std::unique_ptr<GatewayClient> Connected() {
    auto client = std::make_unique<GatewayClient>(server_.reference());
    const std::string reply = client->Connect();
    // EXPECT, because ASSERT needs a function that returns void. The test therefore goes on after
    // a failed connect, and its later statements fail too.
    EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
    return client;
  }

  // Runs sql and expects it to succeed.
  static void MustRun(GatewayClient& client, const std::string& sql,
                      int handle = 9) {
    // Handle 9 by default, while Query uses 1, so a helper statement does not replace a result
    // that is still being fetched.
    const std::string reply = client.Execute(sql, handle);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << sql << "\n" << reply;
  }

  // Every row of the result of sql, fetched trip by trip; checks that each
  // trip carries whole rows within 25000 bytes.
  static std::vector<DecodedRow> Query(GatewayClient& client,
                                       const std::string& sql, int handle = 1,
                                       int* trips = nullptr) {
    const std::string executed = client.Execute(sql, handle);
    EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << sql << "\n"
                                                          << executed;
    std::vector<DecodedRow> rows;
    // Trips count from 1. The upper bound only ends the loop if a gateway keeps sending rows
    // without ever giving the empty batch.
    for (int trip = 1; trip < 100000; ++trip) {
      const std::string reply = client.Fetch(handle, trip);
      EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
      const std::string information = Value(reply, "information");
      EXPECT_LE(information.size(), 25000u);
      const std::vector<DecodedRow> batch = DecodeRows(information);
      // In a fetch reply no_of_result_sets is the number of rows in this trip, so it must agree
      // with what the row text decodes to.
      EXPECT_EQ(Value(reply, "no_of_result_sets"),
                std::to_string(batch.size()));
      // The empty batch marks the end and is counted: three rows that fit in one trip make *trips
      // 2. If no empty batch comes, *trips keeps the value it had.
      if (batch.empty()) {
        if (trips) *trips = trip;
        break;
      }
      rows.insert(rows.end(), batch.begin(), batch.end());
    }
    return rows;
  }

  // The order of these three members matters. site_ is built from backend_ and server_ from site_,
  // and members are initialized in the order of declaration; they are destroyed in reverse, the
  // server first.
  TestBackend backend_;
  Site site_;
  GatewayServer server_;
};

// --- the connect chain ------------------------------------------------------

TEST_F(GatewayEndToEnd, ConnectChainGivesUnguessableIdsAndOpensTheDataSource) {
  GatewayClient client(server_.reference());
  const std::string reply = client.Connect();
  EXPECT_EQ(Value(reply, "native_error_code"), "0");
  EXPECT_EQ(Value(reply, "error"), "");
  EXPECT_EQ(Value(reply, "no_of_result_sets"), "0");
  EXPECT_EQ(Value(reply, "env_handle"), "1");
  EXPECT_EQ(Value(reply, "port_number"), std::to_string(server_.port()));
  EXPECT_NE(Value(reply, "connection_handle"), "0");
  const std::string server_id = Value(reply, "server_id");
  EXPECT_EQ(server_id.rfind("dozod-gateway ", 0), 0u) << server_id;
  EXPECT_LE(server_id.size(), 32u);
  const std::string engine = Value(reply, "information");
  // Only the start is compared, so any PostgreSQL whose major version begins with 1, such as 16,
  // and any SQLite 3 will do.
  EXPECT_EQ(engine.rfind(
                TestBackend::is_postgresql() ? "PostgreSQL 1" : "SQLite 3.", 0),
            0u)
      << engine;
  // A set drops duplicates, so a size of 3 proves that the server, session and ODBC ids all
  // differ.
  const std::set<std::string> ids{client.server_objid, client.session_objid,
                                  client.odbc_objid};
  EXPECT_EQ(ids.size(), 3u);
  for (const std::string& id : ids) EXPECT_GE(id.size(), 32u) << id;

  // The same session gives the same ODBC service again.
  EXPECT_EQ(Value(client.Invoke("KOLTSession", "getOdbcService",
                                GetOdbcServiceRequest(client.session_objid)),
                  "lmcorba_objid"),
            client.odbc_objid);
}

TEST_F(GatewayEndToEnd, ARefusedLoginIsAnsweredWithTheRefusalNotTheEmptyReply) {
  GatewayClient client(server_.reference());
  // The same answer for a wrong password and an unknown user, and not the
  // empty reply: the module goes on to SQLConnect, which refuses.
  for (const std::string& refused :
       {client.Invoke("LmLoginService", "login",
                      LoginRequest(kUser, "wrong", "", "")),
        client.Invoke("LmLoginService", "login",
                      LoginRequest("mallory", kPassword, "", ""))}) {
    EXPECT_NE(refused, "<LmResponse/>");
    // The whole argument list is compared, not just the code, so the reply can hold no further
    // value that tells a wrong password from an unknown user.
    EXPECT_EQ(ReadArgs(refused),
              (Args{{"native_error_code", "-28000"},
                    {"error", "login refused: wrong user ID or password"}}));
  }
  // A document that is no login request is still the empty reply.
  EXPECT_EQ(client.Invoke("LmLoginService", "login", "<LmRequest"),
            "<LmResponse/>");
  // The same client logs in after two refusals, so a refused login does not bar a later correct
  // one on its connection.
  const std::string accepted = client.Invoke(
      "LmLoginService", "login", LoginRequest(kUser, kPassword, "g", "r"));
  EXPECT_NE(accepted, "<LmResponse/>");
  EXPECT_EQ(Value(accepted, "native_error_code"), "0");
}

TEST_F(GatewayEndToEnd, ARefusedSessionsObjectsGiveNothingButTheRefusal) {
  // A client of its own (its own connection): login with a wrong password,
  // then everything the module would send, and more.
  GatewayClient client(server_.reference());
  // The chain is walked by hand, since the login in its middle has to be the wrong one. The ids
  // are stored in the client because Execute, Fetch, Catalog and Leave take no id and work with
  // the ones it holds.
  client.server_objid = Value(
      client.Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest()),
      "lmcorba_objid");
  client.session_objid =
      Value(client.Invoke("KOLTServer", "createSession",
                          CreateSessionRequest(client.server_objid)),
            "lmcorba_objid");
  // The login request carries no object id, only the credentials, so the gateway has to relate it
  // to the session created just before on the same connection.
  const std::string login =
      client.Invoke("LmLoginService", "login",
                    LoginRequest(kUser, "wrong", "eng", "designer"));
  ASSERT_NE(login, "<LmResponse/>");
  EXPECT_EQ(Value(login, "native_error_code"), "-28000");
  // getOdbcService gives an object, which answers SQLConnect with the
  // refusal, even with the right password.
  client.odbc_objid =
      Value(client.Invoke("KOLTSession", "getOdbcService",
                          GetOdbcServiceRequest(client.session_objid)),
            "lmcorba_objid");
  // With an empty id the statements below would be refused for lack of an object, and would prove
  // nothing about the refused login.
  ASSERT_NE(client.odbc_objid, "");
  for (const char* password : {"wrong", kPassword}) {
    SCOPED_TRACE(password);
    const std::string connected = client.Invoke(
        "KOLTOdbcService", "SQLConnect",
        SqlConnectRequest(client.odbc_objid, kUser, password, "eng"));
    EXPECT_EQ(Value(connected, "native_error_code"), "-28000");
    EXPECT_EQ(Value(connected, "error"),
              "login refused: wrong user ID or password");
    EXPECT_EQ(Value(connected, "information"), "");
    // Value gives "<no NAME>" when the reply has no such argument. So server_id must be missing
    // altogether here, while information above is there but empty.
    EXPECT_EQ(Value(connected, "server_id"), "<no server_id>");
  }
  const std::string executed = client.Execute("SELECT 'secret'");
  EXPECT_EQ(Value(executed, "class_name"), "Error");
  EXPECT_EQ(Value(executed, "VEP_error_code"), "-28000");
  // The whole reply is searched, not one value, so the literal may not come back inside an error
  // text either.
  EXPECT_EQ(executed.find("secret"), std::string::npos) << executed;
  const std::string prepared =
      client.Statement("SQLPrepare", "SELECT 1 AS visible", 1);
  EXPECT_EQ(Value(prepared, "class_name"), "Error");
  EXPECT_EQ(Value(prepared, "display_column"), "");
  const std::string tables = client.Catalog("SQLTables", "", "");
  EXPECT_EQ(Value(tables, "native_error_code"), "-28000");
  EXPECT_EQ(Value(tables, "information"), "");
  const std::string columns = client.Catalog("SQLColumns", "", "");
  EXPECT_EQ(Value(columns, "native_error_code"), "-28000");
  EXPECT_EQ(Value(columns, "information"), "");
  const std::string fetched = client.Fetch(1, 1);
  EXPECT_EQ(Value(fetched, "native_error_code"), "-28000");
  EXPECT_EQ(Value(fetched, "information"), "");
  // The module's disconnect closes what is left.
  client.Leave();
  // Once the client has left, its session id must no longer lead to an ODBC service, whereas
  // before it gave one even after the refused login.
  EXPECT_EQ(Value(client.Invoke("KOLTSession", "getOdbcService",
                                GetOdbcServiceRequest(client.session_objid)),
                  "lmcorba_objid"),
            "");
}

TEST_F(GatewayEndToEnd, SqlConnectTakesOnlyTheLoginsCredentialsAndDataSource) {
  GatewayClient client(server_.reference());
  client.Connect();
  GatewayClient other(server_.reference());
  other.Connect();

  // Sends the first client's object id from the other client's connection, with a wrong password.
  // Both clients have logged in correctly, so it is the password in SQLConnect itself that gets
  // refused.
  const std::string wrong = other.Invoke(
      "KOLTOdbcService", "SQLConnect",
      SqlConnectRequest(client.odbc_objid, kUser, "not the password", "eng"));
  EXPECT_EQ(Value(wrong, "native_error_code"), "-28000");
  EXPECT_EQ(Value(wrong, "error").rfind("login refused: ", 0), 0u) << wrong;

  // A session that no login reached.
  GatewayClient third(server_.reference());
  // Server, session and ODBC service are created as usual, but no login is sent in between.
  third.server_objid = Value(
      third.Invoke("LmKOLTService", "getKoltServer", GetKoltServerRequest()),
      "lmcorba_objid");
  third.session_objid =
      Value(third.Invoke("KOLTServer", "createSession",
                         CreateSessionRequest(third.server_objid)),
            "lmcorba_objid");
  third.odbc_objid =
      Value(third.Invoke("KOLTSession", "getOdbcService",
                         GetOdbcServiceRequest(third.session_objid)),
            "lmcorba_objid");
  // The session has no login either, yet the answer is -1 and names the data source, not -28000:
  // the name of the data source is checked before the login.
  const std::string other_source =
      third.Invoke("KOLTOdbcService", "SQLConnect",
                   SqlConnectRequest(third.odbc_objid, kUser, kPassword, "eng",
                                     "Other Database"));
  EXPECT_EQ(Value(other_source, "native_error_code"), "-1");
  EXPECT_NE(Value(other_source, "error").find("Other Database"),
            std::string::npos);
  for (const char* password : {"wrong", kPassword}) {
    SCOPED_TRACE(password);
    const std::string refused = third.Invoke(
        "KOLTOdbcService", "SQLConnect",
        SqlConnectRequest(third.odbc_objid, kUser, password, "eng"));
    EXPECT_EQ(Value(refused, "native_error_code"), "-28000");
    // The text differs from that for a wrong password, and is the same for both passwords here,
    // because without a login there is nothing to compare them with.
    EXPECT_EQ(Value(refused, "error"),
              "login refused: no login was made for this session");
  }
  // Nothing opened: statements are refused.
  EXPECT_EQ(Value(third.Execute("SELECT 1"), "class_name"), "Error");
}

// --- statements and trips ---------------------------------------------------

using Label = AwkwardText;

TEST_F(GatewayEndToEnd, TenThousandRowsArriveOnceAndUnchangedAcrossManyTrips) {
  auto client = Connected();
  const std::vector<Label> labels = AwkwardTexts();
  MustRun(*client,
          "CREATE TABLE items (id INTEGER PRIMARY KEY, label TEXT, amount " +
              TestBackend::DoubleType() + ", big BIGINT, data " +
              TestBackend::BlobType() + ")");
  MustRun(*client, "BEGIN");
  const int kRows = 10000;
  for (int first = 0; first < kRows; first += 25) {
    std::string sql = "INSERT INTO items VALUES ";
    for (int i = first; i < first + 25; ++i) {
      sql += (i > first ? ", (" : "(") + std::to_string(i) + ", " +
             labels[i % labels.size()].sql + ", " + Quarter(i) + ", " +
             std::to_string(i * 1000000007LL) + ", " +
             (i % 100 == 0 ? TestBackend::BlobLiteral("00ff5c0a")
                           : std::string("NULL")) +
             ")";
    }
    ASSERT_LT(sql.size(), 2504u);
    MustRun(*client, sql);
  }
  MustRun(*client, "COMMIT");

  const std::string executed = client->Execute(
      "SELECT id, label, amount, big, data FROM items ORDER BY id");
  EXPECT_EQ(Value(executed, "no_of_columns"), "5");
  EXPECT_EQ(Value(executed, "no_of_tags"), "-1");
  const std::vector<DecodedRow> columns =
      DecodeRows(Value(executed, "display_column"));
  ASSERT_EQ(columns.size(), 5u);
  const char* const kNames[] = {"id", "label", "amount", "big", "data"};
  // SQLite keeps every integer in 64 bits: its INTEGER is SQL_BIGINT.
  const char* const kCodes[] = {TestBackend::is_postgresql() ? "4" : "-5", "-1",
                                "8", "-5", "-3"};
  for (int c = 0; c < 5; ++c) {
    SCOPED_TRACE(kNames[c]);
    ASSERT_EQ(columns[c].size(), 6u);
    EXPECT_EQ(columns[c][0], std::string(kNames[c]));
    EXPECT_EQ(columns[c][2], std::string(kCodes[c]));
  }

  int trips = 0;
  const std::vector<DecodedRow> rows = Query(
      *client, "SELECT id, label, amount, big, data FROM items ORDER BY id", 1,
      &trips);
  EXPECT_GT(trips, 10);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_EQ(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][0], std::to_string(i));
    EXPECT_EQ(rows[i][1], labels[i % labels.size()].expected);
    EXPECT_EQ(rows[i][2], Quarter(i));
    EXPECT_EQ(rows[i][3], std::to_string(i * 1000000007LL));
    EXPECT_EQ(rows[i][4], i % 100 == 0 ? Field("\\x00ff5c0a") : Field());
  }
}

TEST_F(GatewayEndToEnd, AResultThatFitsTheFirstTripIsCountedAtExecute) {
  auto client = Connected();
  MustRun(*client, "CREATE TABLE counted (n INTEGER)");
  MustRun(*client, "INSERT INTO counted VALUES (4), (3), (2), (1)");
  struct Case {
    const char* sql;
    const char* tags;
    const char* rows;  // trip 1's information
  };
  const Case kCases[] = {
      {"SELECT n FROM counted ORDER BY n", "4", "1\n2\n3\n4\n"},
      {"SELECT n FROM counted WHERE n > 9", "0", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    const std::string executed = client->Execute(c.sql, 5);
    EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
    EXPECT_EQ(Value(executed, "no_of_tags"), c.tags);
    EXPECT_EQ(Value(client->Fetch(5, 1), "information"), c.rows);
  }
  // Rows whose reading fails on the last row are not counted; the error
  // still comes after the rows before it.
  const std::string failing =
      TestBackend::is_postgresql()
          ? "SELECT 10 / (n - 1) FROM counted"
          : "SELECT abs(n - 9223372036854775807 - 2) FROM counted";
  const std::string executed = client->Execute(failing, 6);
  ASSERT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
  EXPECT_EQ(Value(executed, "no_of_tags"), "-1");
  const std::string first = client->Fetch(6, 1);
  EXPECT_EQ(Value(first, "no_of_result_sets"), "3") << first;
  EXPECT_NE(Value(client->Fetch(6, 2), "error"), "");
}

TEST_F(GatewayEndToEnd, ATripAskedAgainIsTheSameBatchAndTripsGoInOrder) {
  auto client = Connected();
  MustRun(*client, "CREATE TABLE numbers (n INTEGER)");
  MustRun(*client, "INSERT INTO numbers VALUES (1), (2), (3)");
  client->Execute("SELECT n FROM numbers ORDER BY n", 4);

  const std::string first = client->Fetch(4, 1);
  // Each row ends with a newline, the last one too.
  EXPECT_EQ(Value(first, "information"), "1\n2\n3\n");
  EXPECT_EQ(client->Fetch(4, 1), first);
  // Trip 3 is refused while trip 2 is outstanding, and the refusal must not move the position:
  // trip 2 is asked for next and still answers normally, with the empty batch that ends the
  // result.
  const std::string skipped = client->Fetch(4, 3);
  EXPECT_EQ(Value(skipped, "native_error_code"), "-1");
  EXPECT_NE(Value(skipped, "error"), "");
  const std::string end = client->Fetch(4, 2);
  EXPECT_EQ(Value(end, "no_of_result_sets"), "0");
  EXPECT_EQ(Value(end, "information"), "");
  // A new run starts at trip 1 again.
  client->Execute("SELECT n FROM numbers ORDER BY n", 4);
  // Executing under the same handle drops the finished run, so trip 1 is valid again although trip
  // 2 was already served.
  EXPECT_EQ(client->Fetch(4, 1), first);
}

TEST_F(GatewayEndToEnd, StatementRepliesSayWhatTheStatementIs) {
  auto client = Connected();
  const std::string created = client->Execute(
      "CREATE TABLE parts (id INTEGER NOT NULL, name VARCHAR(20))");
  EXPECT_EQ(Value(created, "class_name"), "RowCount");
  EXPECT_EQ(Value(created, "no_of_columns"), "0");
  EXPECT_EQ(Value(created, "no_of_tags"), "0");
  EXPECT_EQ(Value(client->Execute(
                      "INSERT INTO parts VALUES (1, 'a'), (2, 'b'), (3, 'c')"),
                  "no_of_tags"),
            "3");
  EXPECT_EQ(Value(client->Execute("UPDATE parts SET name = 'z' WHERE id > 1"),
                  "no_of_tags"),
            "2");

  const std::string prepared =
      client->Statement("SQLPrepare", "SELECT id, name FROM parts", 7);
  EXPECT_EQ(Value(prepared, "class_name"), "ResultSet");
  EXPECT_EQ(Value(prepared, "no_of_columns"), "2");
  EXPECT_EQ(Value(prepared, "VEP_error_code"), "0");
  EXPECT_EQ(Value(prepared, "error_text"), "");
  const std::vector<DecodedRow> columns =
      DecodeRows(Value(prepared, "display_column"));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0][0], std::string("id"));
  EXPECT_EQ(columns[0][2], TestBackend::is_postgresql() ? "4" : "-5");
  EXPECT_EQ(columns[0][5], std::string("0")) << "NOT NULL";
  EXPECT_EQ(columns[1][0], std::string("name"));
  EXPECT_EQ(columns[1][2], std::string("12"));
  EXPECT_EQ(columns[1][3], std::string("20"));
  // Preparing did not run it: no rows to fetch yet.
  EXPECT_EQ(Value(client->Fetch(7, 1), "native_error_code"), "-1");
  // Executing the same text under the handle runs what was prepared.
  EXPECT_EQ(
      Value(client->Execute("SELECT id, name FROM parts", 7), "class_name"),
      "ResultSet");
  EXPECT_EQ(Value(client->Fetch(7, 1), "no_of_result_sets"), "3");
}

TEST_F(GatewayEndToEnd, ARowLongerThanATripIsAnErrorAfterTheRowsBeforeIt) {
  auto client = Connected();
  // The second row alone is longer than the 25000 bytes a trip may hold. UNION ALL is used since a
  // plain UNION may reorder the rows to remove duplicates, and the short one has to come first.
  client->Execute(
      "SELECT 'short' UNION ALL SELECT " + TestBackend::Repeat('x', 30000), 2);
  const std::string first = client->Fetch(2, 1);
  EXPECT_EQ(Value(first, "information"), "short\n");
  const std::string second = client->Fetch(2, 2);
  // The long row is neither cut nor skipped: the trip has no rows and an error that names the
  // limit. The empty batch alone would look like a normal end of the result.
  EXPECT_EQ(Value(second, "no_of_result_sets"), "0");
  EXPECT_EQ(Value(second, "native_error_code"), "-1");
  EXPECT_NE(Value(second, "error").find("25000"), std::string::npos) << second;
}

// The information texts of a row's pieces, fetched from trip *trip on.
std::vector<std::string> FetchPieces(GatewayClient& client, int handle,
                                     int* trip) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::string information =
        Value(client.Fetch(handle, (*trip)++), "information");
    if (!lm::rowtext::IsPiece(information)) {
      ADD_FAILURE() << "trip " << *trip - 1 << " carries no piece";
      return pieces;
    }
    pieces.push_back(information);
    // The header's NUMBER/COUNT: the last piece has both the same.
    const std::string head = information.substr(0, information.find('\n'));
    const size_t slash = head.find('/');
    const std::string number = head.substr(14, slash - 14);
    const std::string count =
        head.substr(slash + 1, head.find(' ', slash) - slash - 1);
    if (number == count) return pieces;
  }
}

TEST_F(GatewayEndToEnd,
       BinaryValuesInPiecesAreInBase64OnlyWhereTheSessionAsked) {
  // Blobs of 20,000 bytes (in pieces either way), of 15,000 (in pieces in
  // hex, but not in base64) and of 12,000 (whole in one trip).
  const auto blob = [](int bytes) {
    return TestBackend::is_postgresql()
               ? "decode(repeat('00', " + std::to_string(bytes) + "), 'hex')"
               : "zeroblob(" + std::to_string(bytes) + ")";
  };
  const std::string sql = "SELECT 1, " + blob(20000) + " UNION ALL SELECT 2, " +
                          blob(15000) + " UNION ALL SELECT 3, " + blob(12000);
  const auto hex = [](int bytes) {
    std::string h = "\\x";
    h.append(2 * static_cast<size_t>(bytes), '0');
    return h;
  };
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked for base64" : "not asked");
    auto client = Connected();
    if (asked) {
      ASSERT_EQ(Value(client->Execute("@@DOZOD-SET binary_in_pieces=base64", 1),
                      "VEP_error_code"),
                "0");
    }
    ASSERT_EQ(Value(client->Execute(sql, 2), "class_name"), "ResultSet");
    int trip = 1;
    const bool base64 = asked && !TestBackend::is_postgresql();
    for (const int bytes : {20000, 15000}) {
      SCOPED_TRACE(bytes);
      const std::vector<std::string> pieces = FetchPieces(*client, 2, &trip);
      lm::rowtext::PieceJoiner joiner;
      joiner.AcceptBase64(true);
      std::string why;
      lm::rowtext::PieceJoiner::Result result{};
      for (const std::string& piece : pieces) {
        // Every header of the row says its form alike.
        const std::string head = piece.substr(0, piece.find('\n'));
        const bool marked =
            head.size() > 7 &&
            head.substr(head.size() - 7) == lm::rowtext::kBase64PieceForm;
        EXPECT_EQ(marked, base64 && bytes == 20000) << head;
        result = joiner.Add(piece, size_t{1} << 30, &why);
        ASSERT_NE(result, lm::rowtext::PieceJoiner::Result::kDamaged) << why;
      }
      ASSERT_EQ(result, lm::rowtext::PieceJoiner::Result::kComplete);
      lm::rowtext::RowBatch batch;
      ASSERT_TRUE(batch.Decode(joiner.line(),
                               lm::rowtext::RowBatch::Shape::kExact, 2, &why,
                               lm::rowtext::RowBatch::Binary::kBase64))
          << why;
      EXPECT_EQ(batch.value(0, 1), hex(bytes));
    }
    // A row that fits a trip comes whole and in hex, as to any reader.
    const std::string last = Value(client->Fetch(2, trip), "information");
    EXPECT_EQ(last, "3\t\\" + hex(12000) + "\n");
  }
}

// --- catalog ----------------------------------------------------------------

TEST_F(GatewayEndToEnd, CatalogQueriesMatchTheTwoPatterns) {
  auto client = Connected();
  MustRun(*client,
          "CREATE TABLE cat_alpha (id INTEGER NOT NULL, name VARCHAR(20), note "
          "TEXT)");
  MustRun(*client, "CREATE TABLE cat_beta (x INTEGER)");
  MustRun(*client, "CREATE TABLE catXgamma (y INTEGER)");

  const std::string tables = client->Catalog("SQLTables", "cat\\_%", "ignored");
  EXPECT_EQ(Value(tables, "native_error_code"), "0");
  const std::vector<DecodedRow> table_rows =
      DecodeRows(Value(tables, "information"));
  ASSERT_EQ(table_rows.size(), 2u) << tables;
  EXPECT_EQ(Value(tables, "no_of_result_sets"), "2");
  EXPECT_EQ(table_rows[0].size(), 5u);
  EXPECT_EQ(table_rows[0][2], std::string("cat_alpha"));
  EXPECT_EQ(table_rows[0][3], std::string("TABLE"));
  EXPECT_EQ(table_rows[1][2], std::string("cat_beta"));
  EXPECT_EQ(
      DecodeRows(Value(client->Catalog("SQLTables", "", ""), "information"))
          .size(),
      3u);

  const std::vector<DecodedRow> columns = DecodeRows(
      Value(client->Catalog("SQLColumns", "cat\\_alpha", "%"), "information"));
  ASSERT_EQ(columns.size(), 3u);
  const char* const kNames[] = {"id", "name", "note"};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(kNames[c]);
    ASSERT_EQ(columns[c].size(), 18u);
    EXPECT_EQ(columns[c][2], std::string("cat_alpha"));
    EXPECT_EQ(columns[c][3], std::string(kNames[c]));
    EXPECT_EQ(columns[c][16], std::to_string(c + 1)) << "ORDINAL_POSITION";
  }
  EXPECT_EQ(columns[0][4], TestBackend::is_postgresql() ? "4" : "-5");
  EXPECT_EQ(columns[0][10], std::string("0")) << "NULLABLE";
  EXPECT_EQ(columns[0][17], std::string("NO"));
  EXPECT_EQ(columns[1][4], std::string("12"));
  EXPECT_EQ(columns[1][6], std::string("20")) << "COLUMN_SIZE";
  EXPECT_EQ(columns[1][17], std::string("YES"));

  const std::vector<DecodedRow> n_columns = DecodeRows(
      Value(client->Catalog("SQLColumns", "cat_alpha", "n%"), "information"));
  ASSERT_EQ(n_columns.size(), 2u);
  EXPECT_EQ(n_columns[0][3], std::string("name"));
  EXPECT_EQ(n_columns[1][3], std::string("note"));

  // A pattern is a value, never SQL.
  for (const char* pattern :
       {"x' OR '1'='1", "%' OR 1=1 --", "\"; DROP TABLE cat_beta; --"}) {
    SCOPED_TRACE(pattern);
    const std::string reply = client->Catalog("SQLTables", pattern, pattern);
    EXPECT_EQ(Value(reply, "no_of_result_sets"), "0") << reply;
    EXPECT_EQ(Value(client->Catalog("SQLColumns", pattern, pattern),
                    "no_of_result_sets"),
              "0");
  }
  EXPECT_EQ(
      DecodeRows(Value(client->Catalog("SQLTables", "", ""), "information"))
          .size(),
      3u);
}

TEST_F(GatewayEndToEnd, ACatalogReplyBeyondTheLimitHoldsWholeRowsAndSaysSo) {
  auto client = Connected();
  std::string sql = "CREATE TABLE wide (";
  // 400 columns with long names give more description rows than one reply may hold, and a catalog
  // reply has no further trips to carry the rest.
  for (int c = 0; c < 400; ++c) {
    sql += (c ? ", column_number_" : "column_number_") + std::to_string(c) +
           " INTEGER";
  }
  MustRun(*client, sql + ")");
  const std::string reply = client->Catalog("SQLColumns", "wide", "");
  // A code of 1 and not -1: the rows in the reply are usable, and the error text only says that
  // they are part of 400.
  EXPECT_EQ(Value(reply, "native_error_code"), "1");
  EXPECT_NE(Value(reply, "error").find("of 400 rows"), std::string::npos)
      << Value(reply, "error");
  const std::string information = Value(reply, "information");
  EXPECT_LE(information.size(), 25000u);
  const std::vector<DecodedRow> rows = DecodeRows(information);
  EXPECT_EQ(Value(reply, "no_of_result_sets"), std::to_string(rows.size()));
  ASSERT_GT(rows.size(), 10u);
  EXPECT_LT(rows.size(), 400u);
  // The last row must be the one its index calls for, for example column_number_149 when there are
  // 150 rows. So the reply holds the first rows in table order, with the cut after a whole row.
  EXPECT_EQ(rows.back()[3], "column_number_" + std::to_string(rows.size() - 1));
}

#ifndef LM_TEST_BACKEND_POSTGRESQL  // PostgreSQL holds valid UTF-8 only
TEST_F(GatewayEndToEnd, TextThatIsNotUtf8ComesBackByteForByte) {
  auto client = Connected();
  const std::string reply =
      client->Execute("SELECT CAST(X'ff41c328e282' AS TEXT)", 1);
  ASSERT_EQ(Value(reply, "class_name"), "ResultSet");
  const std::string fetched = client->Fetch(1, 1);
  // Raw bytes that are not UTF-8 would make the XML unreadable, so the gateway has to send them in
  // an escaped form, which DecodeRows turns back into bytes.
  ASSERT_TRUE(ReadArgs(fetched).has_value()) << "the reply stays well-formed";
  const std::vector<DecodedRow> rows =
      DecodeRows(Value(fetched, "information"));
  ASSERT_EQ(rows.size(), 1u);
  // 0xff occurs nowhere in UTF-8, 0xc3 lacks its continuation byte because "(" follows, and 0xe2
  // 0x82 is the start of a three-byte character that breaks off.
  const std::string stored =
      "\xff"
      "A"
      "\xc3"
      "("
      "\xe2\x82";
  EXPECT_EQ(rows[0][0], stored);
}
#endif

// --- many clients -----------------------------------------------------------

TEST_F(GatewayEndToEnd,
       FourClientsAtOnceEachSeeOnlyTheirOwnStatementsAndTransactions) {
  const int kClients = 4;
  std::vector<std::unique_ptr<GatewayClient>> clients;
  for (int k = 0; k < kClients; ++k) clients.push_back(Connected());
  MustRun(*clients[0], "CREATE TABLE shared (owner INTEGER, n INTEGER)");

  // The same statement handle in every client, each with its own text.
  std::vector<std::thread> threads;
  for (int k = 0; k < kClients; ++k) {
    // k is captured by value because the loop changes it while the threads are running. The rest
    // is captured by reference and outlives them, as they are joined in this scope.
    threads.emplace_back([&, k] {
      GatewayClient& client = *clients[k];
      // Prepared while the client has no rows yet. Query later executes the same text under the
      // same handle and must count the rows inserted since, not those at the time of preparing.
      const std::string prepared = client.Statement(
          "SQLPrepare",
          "SELECT 'client " + std::to_string(k) +
              "', count(*) FROM shared WHERE owner = " + std::to_string(k),
          1);
      EXPECT_EQ(Value(prepared, "class_name"), "ResultSet") << prepared;
      // Client 0 inserts 20 rows, client 3 inserts 23. With a different number for each client, a
      // result that reached the wrong client shows in the count as well as in the label. Handle 2
      // leaves the statement under handle 1 alone.
      for (int n = 0; n < 20 + k; ++n) {
        const std::string reply =
            client.Execute("INSERT INTO shared VALUES (" + std::to_string(k) +
                               ", " + std::to_string(n) + ")",
                           2);
        EXPECT_EQ(Value(reply, "no_of_tags"), "1") << reply;
      }
      const std::vector<DecodedRow> rows = Query(
          client,
          "SELECT 'client " + std::to_string(k) +
              "', count(*) FROM shared WHERE owner = " + std::to_string(k),
          1);
      // Inside the lambda a failed ASSERT ends only this client's thread; the others run on and
      // are still joined.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], "client " + std::to_string(k));
      EXPECT_EQ(rows[0][1], std::to_string(20 + k));
    });
  }
  // All inserts must be finished before client 0 opens its transaction below, which is meant to be
  // the only one under way.
  for (std::thread& t : threads) t.join();

  // A transaction of one client stays its own until it commits.
  MustRun(*clients[0], "BEGIN");
  // Owner 99 is no client's number, so the counts below see this row and none of those from the
  // threads.
  MustRun(*clients[0], "INSERT INTO shared VALUES (99, 0)");
  for (int k = 1; k < kClients; ++k) {
    EXPECT_EQ(Query(*clients[k], "SELECT count(*) FROM shared WHERE owner = 99",
                    3)[0][0],
              std::string("0"));
  }
  // The client that made the change sees it before the commit. That rules out that the others read
  // 0 just because the insert had no effect.
  EXPECT_EQ(Query(*clients[0], "SELECT count(*) FROM shared WHERE owner = 99",
                  3)[0][0],
            std::string("1"));
  MustRun(*clients[0], "COMMIT");
  for (int k = 1; k < kClients; ++k) {
    EXPECT_EQ(Query(*clients[k], "SELECT count(*) FROM shared WHERE owner = 99",
                    3)[0][0],
              std::string("1"));
  }
}

// --- closing ----------------------------------------------------------------

TEST_F(GatewayEndToEnd, DisconnectLogoutAndShutdownCloseWhatTheyName) {
  auto client = Connected();
  EXPECT_EQ(Value(client->Disconnect(), "native_error_code"), "0");
  // Disconnect closes the data source but leaves the object ids valid, which is why SQLConnect
  // with the same ODBC id works below.
  EXPECT_EQ(Value(client->Execute("SELECT 1"), "class_name"), "Error");
  // The service can open the data source again.
  EXPECT_EQ(Value(client->Invoke("KOLTOdbcService", "SQLConnect",
                                 SqlConnectRequest(client->odbc_objid, kUser,
                                                   kPassword, "")),
                  "native_error_code"),
            "0");
  EXPECT_EQ(Value(client->Execute("SELECT 1"), "class_name"), "ResultSet");

  EXPECT_EQ(Value(client->Invoke("KOLTSession", "logout",
                                 LogoutRequest(client->session_objid)),
                  "native_error_code"),
            "0");
  // Logout reaches further than disconnect: the ODBC service that came from the session stops
  // working too, and the session id gives no new one.
  EXPECT_EQ(Value(client->Execute("SELECT 1"), "class_name"), "Error");
  EXPECT_EQ(Value(client->Invoke("KOLTSession", "getOdbcService",
                                 GetOdbcServiceRequest(client->session_objid)),
                  "lmcorba_objid"),
            "");

  EXPECT_EQ(Value(client->Invoke("KOLTServer", "shutdown",
                                 ShutdownRequest(client->server_objid)),
                  "native_error_code"),
            "0");
  // Shutdown ends the server object, not the gateway process, which still answers. The reply has
  // an empty object id and an error that says why.
  const std::string after =
      client->Invoke("KOLTServer", "createSession",
                     CreateSessionRequest(client->server_objid));
  EXPECT_EQ(Value(after, "lmcorba_objid"), "");
  EXPECT_NE(Value(after, "error"), "");
}

// --- error paths ------------------------------------------------------------

TEST_F(GatewayEndToEnd, DatabaseErrorsComeBackInTheReplyValues) {
  auto client = Connected();
  MustRun(*client, "CREATE TABLE unique_ids (id INTEGER PRIMARY KEY)");
  MustRun(*client, "INSERT INTO unique_ids VALUES (1)");
  struct Case {
    const char* name;
    const char* method;
    std::string sql;
    const char* sqlstate;  // PostgreSQL's, at the start of error_text
  };
  // A null sqlstate marks the cases for which no PostgreSQL state is compared; they still have to
  // give an error code and a text.
  const Case kCases[] = {
      {"missing table", "SQLExecute", "SELECT * FROM no_such_table", "42P01"},
      {"syntax error at prepare", "SQLPrepare", "SELEKT 1", "42601"},
      {"duplicate key", "SQLExecute", "INSERT INTO unique_ids VALUES (1)",
       "23505"},
      {"empty statement", "SQLExecute", "", nullptr},
      {"two statements", "SQLExecute", "SELECT 1; SELECT 2", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string reply = client->Statement(c.method, c.sql, 5);
    EXPECT_EQ(Value(reply, "class_name"), "Error") << reply;
    EXPECT_NE(Value(reply, "VEP_error_code"), "0");
    EXPECT_NE(Value(reply, "error_text"), "");
    // error_text starts with the five-character SQLSTATE and a blank, hence six characters, and
    // VEP_error_code is its first two. A duplicate key gives "23505 " and 23, a missing table
    // "42P01 " and 42.
    if (TestBackend::is_postgresql() && c.sqlstate) {
      EXPECT_EQ(Value(reply, "error_text").substr(0, 6),
                std::string(c.sqlstate) + " ");
      EXPECT_EQ(Value(reply, "VEP_error_code"),
                std::string(c.sqlstate).substr(0, 2));
    }
  }
  // The connection goes on working (in PostgreSQL no transaction was left
  // aborted).
  EXPECT_EQ(Query(*client, "SELECT count(*) FROM unique_ids")[0][0],
            std::string("1"));
}

TEST_F(GatewayEndToEnd, SqlReachesNoFileButTheConfiguredDatabase) {
  auto client = Connected();
  // Next to the site's own files, in a folder that exists, so a missing folder cannot be the
  // reason why no file appears.
  const std::string outside = site_.folder() + "/outside.db";
  for (const std::string& sql : {"ATTACH DATABASE '" + outside + "' AS other",
                                 "VACUUM INTO '" + outside + "'"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Value(client->Execute(sql), "class_name"), "Error");
  }
  // The error reply alone is not enough: a statement could create the file and fail afterwards.
  // access gives nonzero when the file is not there.
  EXPECT_NE(access(outside.c_str(), F_OK), 0);
  // A plain VACUUM still works, so it is the form that writes to another file that is refused and
  // not the command as a whole.
  EXPECT_EQ(Value(client->Execute("VACUUM"), "class_name"), "RowCount");
}

TEST_F(GatewayEndToEnd, MalformedRequestsAreAnsweredWithErrorValues) {
  auto client = Connected();
  const std::string id = client->odbc_objid;
  // A correct start for the hand-written documents, so that each of them is wrong only in the part
  // its case is about.
  const std::string execute_head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?> "
      "<LmRequest method=\"SQLExecute\" service=\"KOLTOdbcService\">";
  struct Case {
    const char* name;
    std::string service, method, document;
    // Replies to statement methods report in error_text and others, such as createSession and
    // SQLFetch, in error, so each case names the value to look at.
    std::string error_arg;  // the value that must say what is wrong
  };
  const Case kCases[] = {
      {"empty document", "KOLTOdbcService", "SQLExecute", "", "error_text"},
      {"not XML", "KOLTOdbcService", "SQLExecute",
       "<LmRequest method=", "error_text"},
      {"bytes that are not UTF-8", "KOLTOdbcService", "SQLExecute",
       execute_head + "<Arg name=\"x\" val=\"\xff\xfe\"/></LmRequest>",
       "error_text"},
      {"a DTD with entities", "KOLTOdbcService", "SQLExecute",
       "<?xml version=\"1.0\"?><!DOCTYPE LmRequest [<!ENTITY a \"aaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
       "<LmRequest method=\"SQLExecute\" service=\"KOLTOdbcService\">"
       "<Arg name=\"sql_statement\" val=\"&b;\"/></LmRequest>",
       "error_text"},
      {"another root", "KOLTOdbcService", "SQLExecute", "<LmResponse/>",
       "error_text"},
      {"the document names another method", "KOLTOdbcService", "SQLExecute",
       StatementRequest("SQLPrepare", id, "SELECT 1", 1), "error_text"},
      {"no object id", "KOLTOdbcService", "SQLExecute",
       execute_head + "<Arg name=\"input\"><Struct><Arg name=\"sql_statement\" "
                      "val=\"SELECT 1\"/>"
                      "<Arg name=\"statement_handle\" "
                      "val=\"1\"/></Struct></Arg></LmRequest>",
       "error_text"},
      {"an unknown object id", "KOLTOdbcService", "SQLExecute",
       StatementRequest("SQLExecute", "odbc-00000000000000000000000000000000",
                        "SELECT 1", 1),
       "error_text"},
      {"a session id where an ODBC service is expected", "KOLTOdbcService",
       "SQLExecute",
       StatementRequest("SQLExecute", client->session_objid, "SELECT 1", 1),
       "error_text"},
      {"an ODBC service id where a server is expected", "KOLTServer",
       "createSession", CreateSessionRequest(id), "error"},
      {"no statement handle", "KOLTOdbcService", "SQLExecute",
       execute_head + "<Arg name=\"lmcorba_objid\" val=\"" + id +
           "\"/><Arg name=\"input\"><Struct><Arg name=\"sql_statement\" "
           "val=\"SELECT 1\"/>"
           "</Struct></Arg></LmRequest>",
       "error_text"},
      {"a handle that is no number", "KOLTOdbcService", "SQLFetch",
       "<LmRequest method=\"SQLFetch\" service=\"KOLTOdbcService\"><Arg "
       "name=\"lmcorba_objid\" val=\"" +
           id +
           "\"/><Arg name=\"input\"><Struct><Arg name=\"statement_handle\" "
           "val=\"12abc\"/>"
           "<Arg name=\"trip_no\" val=\"1\"/></Struct></Arg></LmRequest>",
       "error"},
      {"an argument given twice", "KOLTOdbcService", "SQLExecute",
       execute_head + "<Arg name=\"lmcorba_objid\" val=\"" + id +
           "\"/><Arg name=\"lmcorba_objid\" val=\"" + id + "\"/></LmRequest>",
       "error_text"},
      {"an unknown method", "KOLTOdbcService", "SQLDropEverything",
       "<LmRequest method=\"SQLDropEverything\" service=\"KOLTOdbcService\"/>",
       "error"},
      {"an unknown service", "NoSuchService", "getKoltServer",
       "<LmRequest method=\"getKoltServer\" service=\"NoSuchService\"/>",
       "error_text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases go through the one connected client, so a bad request must not cost it the
    // connection or the open data source for those that follow.
    const std::string reply = client->Invoke(c.service, c.method, c.document);
    // The error reply has to be readable XML itself, even when the request held bytes that could
    // not be copied into it.
    ASSERT_TRUE(ReadArgs(reply).has_value()) << reply;
    EXPECT_NE(Value(reply, c.error_arg), "") << reply;
    // Needed beside the check above, because for a missing argument Value gives the text "<no
    // NAME>", which is not empty and would pass.
    EXPECT_NE(Value(reply, c.error_arg), "<no " + c.error_arg + ">") << reply;
  }
  // Still serving.
  EXPECT_EQ(Query(*client, "SELECT 'alive'")[0][0], std::string("alive"));
}

// libxml2 alone reads 1.6 MB of "<!--" in minutes (320 kB take 10 s of
// processor time, twice that four times as long); refused unread it takes
// milliseconds. The bound lies far between the two. No login is needed to
// send it.
TEST_F(GatewayEndToEnd, ARequestLibxml2ReadsInQuadraticTimeIsRefusedAtOnce) {
  // Comments that are opened and never closed: four characters at a time up to 1638400, which is
  // 409600 openings.
  std::string comments;
  while (comments.size() < 1600 * 1024) comments += "<!--";
  // Connect is not called, so the document is the first thing this client sends, with no login and
  // no object id.
  GatewayClient stranger(server_.reference());
  // The steady clock is not moved when the system time is set, so the measured span cannot jump.
  const auto start = std::chrono::steady_clock::now();
  const std::string reply =
      stranger.Invoke("LmKOLTService", "getKoltServer", comments);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(ReadArgs(reply).has_value()) << reply;
  // The refusal has to come as an ordinary reply that gives the reason; a quick answer of some
  // other kind would not do.
  EXPECT_NE(Value(reply, "error").find("not well-formed"), std::string::npos)
      << reply;
  // The next client is served.
  auto client = Connected();
  EXPECT_EQ(Query(*client, "SELECT 'alive'")[0][0], std::string("alive"));
}

}  // namespace
}  // namespace lm::gateway::test
