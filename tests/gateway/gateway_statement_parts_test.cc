// Long statements in parts (docs/statement_parts.md) end to end: the real
// dozod-gateway over IIOP, clients sending the parts as the driver does, on
// SQLite and PostgreSQL (test_backend.h). A part never runs alone, and the
// parts of one handle never meet those of another handle or client.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/gateway/gateway_harness.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/child_process.h"

namespace lm::gateway::test {
namespace {

// The part texts of sql, pieces of at most `piece` bytes (ASCII texts: a
// byte is a character).
std::vector<std::string> PartsOf(const std::string& sql, size_t piece = 2400) {
  // Rounding up gives a short last piece its own part. Insert adds 28 bytes around a value, so a
  // 5,000-byte value makes 5,028 bytes and three parts of 2,400, 2,400 and 228 bytes. An empty sql
  // gives no parts, and piece must not be 0.
  std::vector<std::string> parts;
  const size_t count = (sql.size() + piece - 1) / piece;
  for (size_t i = 0; i < count; ++i) {
    const std::string text = sql.substr(i * piece, piece);
    // The header line carries the part's number from 1, the number of parts, the bytes in this
    // piece and the bytes of the whole statement. The tests below break these one at a time.
    parts.push_back("@@DOZOD-PART " + std::to_string(i + 1) + "/" +
                    std::to_string(count) + " " + std::to_string(text.size()) +
                    " " + std::to_string(sql.size()) + "\n" + text);
  }
  return parts;
}

// The value goes in unescaped, so it must not contain a single quote.
std::string Insert(const std::string& value) {
  return "INSERT INTO t(v) VALUES ('" + value + "')";
}

// A second user of the site, besides kUser.
constexpr char kOtherUser[] = "bob";
constexpr char kOtherPassword[] = "b0b's other secret";

class StatementParts : public ::testing::Test {
 protected:
  explicit StatementParts(const std::string& settings = "",
                          bool other_user = false)
      : site_(SiteOptions{backend_.database_section() + "\n" + settings, 0}),
        other_user_(other_user && AddOtherUser(site_)),
        server_(site_) {}

  static bool AddOtherUser(const Site& site) {
    const RunResult added =
        RunProgram({PasswdBinary(), site.folder() + "/users", kOtherUser},
                   std::string(kOtherPassword) + "\n");
    if (added.exit_code != 0)
      throw std::runtime_error("dozod-gateway-passwd failed: " + added.err);
    return true;
  }

  std::unique_ptr<GatewayClient> Connected(
      const std::string& user = kUser,
      const std::string& password = kPassword) {
    auto client = std::make_unique<GatewayClient>(server_.reference());
    const std::string reply = client->Connect(user, password);
    EXPECT_EQ(Value(reply, "native_error_code"), "0") << reply;
    MustRun(*client, "CREATE TABLE IF NOT EXISTS t(v TEXT)", 99);
    return client;
  }

  // The ASSERT leaves only this function, so a caller carries on after a failure. The helpers use
  // handles 97 to 99, apart from those on which the tests send parts, so that looking at the table
  // does not disturb a statement that is still begun.
  static void MustRun(GatewayClient& client, const std::string& sql,
                      int handle) {
    const std::string reply = client.Execute(sql, handle);
    ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << reply;
  }

  // The values of t, in the order of their text.
  static std::vector<std::string> Values(GatewayClient& client) {
    const std::string executed =
        client.Execute("SELECT v FROM t ORDER BY v", 98);
    EXPECT_EQ(Value(executed, "class_name"), "ResultSet") << executed;
    std::vector<std::string> values;
    // A result can take more than one fetch. Trips are numbered from 1, and the first one without
    // rows ends the loop. A NULL would come back as an empty string.
    for (int trip = 1;; ++trip) {
      const std::vector<DecodedRow> rows =
          DecodeRows(Value(client.Fetch(98, trip), "information"));
      if (rows.empty()) break;
      for (const DecodedRow& row : rows) values.push_back(row[0].value_or(""));
    }
    return values;
  }

  // Lets the database measure the value, so a megabyte need not be fetched back. Any number of
  // rows other than one gives "no row", which means that a matching length also proves that the
  // insert ran exactly once.
  static std::string Length(GatewayClient& client) {
    const std::string executed = client.Execute("SELECT length(v) FROM t", 97);
    const std::vector<DecodedRow> rows =
        DecodeRows(Value(client.Fetch(97, 1), "information"));
    return rows.size() == 1 ? rows[0][0].value_or("NULL") : "no row";
  }

  TestBackend backend_;
  Site site_;
  bool other_user_;  // kOtherUser is in the users file
  GatewayServer server_;
};

TEST_F(StatementParts,
       AMegabyteStatementRunsWhenItsLastPartArrivesAndNotBefore) {
  auto client = Connected();
  const std::vector<std::string> parts =
      PartsOf(Insert(std::string(1024 * 1024, 'x')));
  // 1,048,604 bytes in pieces of 2,400 make 437 parts. The check keeps the test from passing with
  // a handful of parts should the piece size grow.
  ASSERT_GT(parts.size(), 400u);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string reply = client->Execute(parts[i], 1);
    ASSERT_EQ(Value(reply, "class_name"), "StatementPart") << i << reply;
    ASSERT_EQ(Value(reply, "VEP_error_code"), "0") << reply;
  }
  EXPECT_EQ(Values(*client), std::vector<std::string>{});  // nothing ran yet
  const std::string last = client->Execute(parts.back(), 1);
  EXPECT_EQ(Value(last, "VEP_error_code"), "0") << last;
  EXPECT_EQ(Value(last, "class_name"), "RowCount");
  EXPECT_EQ(Value(last, "no_of_tags"), "1");
  EXPECT_EQ(Length(*client), std::to_string(1024 * 1024));
}

TEST_F(StatementParts, APreparedStatementInPartsIsPreparedAndThenExecuted) {
  auto client = Connected();
  const std::vector<std::string> parts =
      PartsOf(Insert(std::string(6000, 'p')));
  // The whole sequence of parts is sent once for each method on the same handle, and only the
  // reply to its last part is checked. Had the prepare inserted a row as well, there would be two
  // rows and Length would answer "no row".
  for (const char* method : {"SQLPrepare", "SQLExecute"}) {
    std::string reply;
    for (const std::string& part : parts) {
      reply = client->Statement(method, part, 4);
    }
    EXPECT_EQ(Value(reply, "VEP_error_code"), "0") << method << reply;
  }
  EXPECT_EQ(Length(*client), "6000");
}

// Sequences of part texts under one handle, each of which must leave the
// table empty: the last one of each is refused.
TEST_F(StatementParts,
       APartThatDoesNotFollowItsPredecessorIsRefusedAndNothingRuns) {
  const std::vector<std::string> one = PartsOf(Insert(std::string(5000, 'a')));
  ASSERT_EQ(one.size(), 3u);
  // The header still announces 2,400 bytes, but only 2,399 follow.
  std::string cut = one[1];
  cut.pop_back();
  std::string reordered = one[2];
  const struct {
    const char* name;
    std::vector<std::string> sent;
  } kCases[] = {
      {"the last part alone", {one[2]}},
      {"a middle part alone", {one[1]}},
      {"the parts out of order", {one[0], one[2]}},
      {"a part sent twice", {one[0], one[1], one[1]}},
      {"a cut part", {one[0], cut}},
      {"a part whose header has no numbers",
       {"@@DOZOD-PART x/2 1 2\n" + Insert("b")}},
      {"a statement of one part", {"@@DOZOD-PART 1/1 3 3\nabc"}},
      {"a part with an empty piece", {"@@DOZOD-PART 1/2 0 3\n"}},
      {"a part after a whole statement under the handle",
       {one[0], one[1], "SELECT 1", one[2]}},
      {"the last part after a refused one", {one[0], one[1], one[1], one[2]}},
  };
  auto client = Connected();
  // The cases share one client and handle 2, so each starts from whatever the one before left
  // there. A refusal must therefore drop the pieces kept so far. The last case checks this
  // directly: after the repeated second part, even the third part, which would otherwise be next,
  // is refused.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string reply;
    // Only the last reply is kept, as the earlier parts of a case may well be accepted.
    for (const std::string& part : c.sent) reply = client->Execute(part, 2);
    EXPECT_NE(Value(reply, "VEP_error_code"), "0") << reply;
    EXPECT_NE(Value(reply, "error_text").find("statement part refused"),
              std::string::npos)
        << reply;
    EXPECT_EQ(Values(*client), std::vector<std::string>{});
  }
}

TEST_F(StatementParts, AFirstPartWhoseOthersNeverComeNeverRuns) {
  auto client = Connected();
  const std::vector<std::string> parts =
      PartsOf(Insert(std::string(5000, 'n')));
  EXPECT_EQ(Value(client->Execute(parts[0], 3), "class_name"), "StatementPart");
  EXPECT_EQ(Value(client->Execute(parts[1], 3), "class_name"), "StatementPart");
  // Disconnecting has to succeed although two of the three parts are still waiting under handle 3.
  EXPECT_EQ(Value(client->Disconnect(), "native_error_code"), "0");
  // A new connection reads the same table, so a row written while the first client was leaving
  // would show up here.
  auto other = Connected();
  EXPECT_EQ(Values(*other), std::vector<std::string>{});
}

TEST_F(StatementParts, PartsOfTwoHandlesAndTwoClientsInterleavedStayApart) {
  auto first = Connected();
  auto second = Connected();
  // Three statements of three parts each: two handles of the first client
  // and, under the same number as one of them, a handle of the second.
  struct Sender {
    // Not owned: first and second above keep the clients alive for as long as the senders are
    // used.
    GatewayClient* client;
    int handle;
    std::vector<std::string> parts;
  };
  // The leading letters tell the values apart and fix their order in Values, while the differing
  // digits would reveal a piece that went into the wrong statement.
  std::vector<Sender> senders = {
      {first.get(), 1, PartsOf(Insert("a" + std::string(5000, '1')))},
      {first.get(), 2, PartsOf(Insert("b" + std::string(5000, '2')))},
      {second.get(), 1, PartsOf(Insert("c" + std::string(5000, '3')))},
  };
  // A stranger's last part under the same handle number joins nothing.
  GatewayClient stranger(server_.reference());
  EXPECT_EQ(Value(stranger.Connect(), "native_error_code"), "0");
  // Each round sends one part for every sender, so all three statements are begun before any is
  // complete. The third round runs them.
  for (size_t i = 0; i < 3; ++i) {
    for (Sender& s : senders) {
      const std::string reply = s.client->Execute(s.parts[i], s.handle);
      EXPECT_EQ(Value(reply, "VEP_error_code"), "0") << reply;
      EXPECT_EQ(Value(reply, "class_name"),
                i < 2 ? "StatementPart" : "RowCount");
    }
    // By now each sender has two parts waiting, and the stranger sends exactly the part that the
    // first client's handle 1 needs next. It must be refused, and the round after it must still
    // complete that statement.
    if (i == 1) {
      const std::string reply = stranger.Execute(senders[0].parts[2], 1);
      EXPECT_NE(Value(reply, "error_text").find("no statement was begun"),
                std::string::npos)
          << reply;
    }
  }
  const std::vector<std::string> values = Values(*first);
  // ASSERT, because the lines below index the three values.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], "a" + std::string(5000, '1'));
  EXPECT_EQ(values[1], "b" + std::string(5000, '2'));
  EXPECT_EQ(values[2], "c" + std::string(5000, '3'));
}

class StatementPartsTurnedOff : public StatementParts {
 protected:
  StatementPartsTurnedOff()
      : StatementParts("[statement_parts]\nenabled = no\n") {}
};

TEST_F(StatementPartsTurnedOff,
       AGatewayThatDoesNotJoinPartsRefusesEveryPartThroughItsDatabase) {
  auto client = Connected();
  const std::vector<std::string> parts =
      PartsOf(Insert(std::string(5000, 'o')));
  // Every reply is checked here, not just the last: with joining off, a part is passed on as an
  // ordinary statement, and its header line is not valid SQL.
  for (const std::string& part : parts) {
    const std::string reply = client->Execute(part, 5);
    EXPECT_NE(Value(reply, "VEP_error_code"), "0") << reply;
    EXPECT_NE(Value(reply, "class_name"), "StatementPart");
  }
  EXPECT_EQ(Values(*client), std::vector<std::string>{});
}

// The limit on one whole statement is larger than the one on what a client may keep begun, so a
// statement can pass the first and still fail the second.
class StatementPartsWithSmallLimits : public StatementParts {
 protected:
  StatementPartsWithSmallLimits()
      : StatementParts(
            "[statement_parts]\nmax_statement_bytes = 8000\n"
            "max_pending_bytes = 4096\n") {}
};

TEST_F(StatementPartsWithSmallLimits,
       AStatementOverTheLimitsIsRefusedAndNothingRuns) {
  auto client = Connected();
  // With the 28 bytes of the insert, 9,028 is over 8,000. The other statement, 7,028 bytes, is
  // under it, but its first two pieces come to 4,800 and pass 4,096.
  const struct {
    const char* name;
    size_t length;
    const char* setting;
  } kCases[] = {
      {"longer than max_statement_bytes", 9000, "max_statement_bytes"},
      {"longer than what one client may keep begun", 7000, "max_pending_bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string refusal;  // the first refusal; the parts after it join
                          // nothing and are refused too
    for (const std::string& part :
         PartsOf(Insert(std::string(c.length, 'l')))) {
      const std::string reply = client->Execute(part, 6);
      // The first refusal names the limit that was met. For the longer statement it must come by
      // the second part, since by then the pending limit would be passed as well.
      if (refusal.empty() && Value(reply, "VEP_error_code") != "0")
        refusal = reply;
    }
    EXPECT_NE(Value(refusal, "error_text").find(c.setting), std::string::npos)
        << refusal;
  }
  EXPECT_EQ(Values(*client), std::vector<std::string>{});
  // Statements begun under many handles, each with a short first part, come
  // to the limit too: each counts for more than its piece.
  std::string refusal;
  // The 30 first parts carry 100 bytes each, only 3,000 together and below 4,096. A refusal can
  // therefore come only if each begun statement is charged more than its piece.
  for (int handle = 10; handle < 40 && refusal.empty(); ++handle) {
    const std::string reply = client->Execute(
        PartsOf(Insert(std::string(300, 'h')), 100).front(), handle);
    if (Value(reply, "VEP_error_code") != "0") refusal = reply;
  }
  EXPECT_NE(Value(refusal, "error_text").find("max_pending_bytes"),
            std::string::npos)
      << refusal;
  // A whole statement under a handle drops the parts begun there. Without this the small
  // statements would still count against the client, and the insert below could be refused.
  for (int handle = 10; handle < 40; ++handle)
    client->Execute("SELECT 1", handle);
  std::string reply;  // within the limits: one part of 2,400 bytes kept
  for (const std::string& part : PartsOf(Insert(std::string(4000, 'k'))))
    reply = client->Execute(part, 6);
  EXPECT_EQ(Value(reply, "VEP_error_code"), "0") << reply;
}

// One ODBC service may keep 8,192 bytes begun, a user (left to its
// default) a quarter of the 40,960 of all clients.
class StatementPartsOfTwoUsers : public StatementParts {
 protected:
  StatementPartsOfTwoUsers()
      : StatementParts(
            "[statement_parts]\nmax_pending_bytes = 8192\n"
            "max_pending_bytes_total = 40960\n",
            true) {}
};

TEST_F(StatementPartsOfTwoUsers,
       OneUsersServicesHoldNoMoreThanItsShareAndLeaveAnotherUsersAlone) {
  auto victim = Connected(kOtherUser, kOtherPassword);
  // The first user opens service after service, each beginning a statement
  // and leaving it half sent, until one is refused.
  const std::vector<std::string> held = PartsOf(Insert(std::string(5000, 'a')));
  std::vector<std::unique_ptr<GatewayClient>> holders;
  std::string refusal;
  while (refusal.empty() && holders.size() < 20) {
    holders.push_back(Connected());
    const std::string reply = holders.back()->Execute(held[0], 1);
    if (Value(reply, "class_name") != "StatementPart") refusal = reply;
  }
  EXPECT_GE(holders.size(), 3u) << "more than one service held parts";
  EXPECT_NE(Value(refusal, "error_text").find("max_pending_bytes_per_user"),
            std::string::npos)
      << "after " << holders.size() << " services: " << refusal;

  // The other user's long statement, begun and finished meanwhile, runs;
  // and so does the rest of that session.
  const std::string long_value = "b" + std::string(4000, 'b');
  std::string reply;
  for (const std::string& part : PartsOf(Insert(long_value))) {
    reply = victim->Execute(part, 1);
    if (Value(reply, "VEP_error_code") != "0") break;
  }
  EXPECT_EQ(Value(reply, "class_name"), "RowCount") << reply;
  MustRun(*victim, Insert("short"), 2);
  EXPECT_EQ(Values(*victim), (std::vector<std::string>{long_value, "short"}));

  // What a closed service held goes back to its user's share: the refused
  // service may begin its statement now.
  EXPECT_EQ(Value(holders.front()->Disconnect(), "native_error_code"), "0");
  reply = holders.back()->Execute(held[0], 1);
  EXPECT_EQ(Value(reply, "class_name"), "StatementPart") << reply;
}

}  // namespace
}  // namespace lm::gateway::test
