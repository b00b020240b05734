// A connection's Interrupt, which the services call from another thread when
// a client's connection closes: it stops the statement that runs, and also
// one that the connection starts after it, since a stop that came between two
// commands of a statement (its prepare and its execute) must not be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gateway/database.h"
#include "gateway/gateway_config.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace lm::gateway::test {
namespace {

// Counts for ever on both engines.
const char kRunaway[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
    "SELECT count(*) FROM c";

class DatabaseInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GatewayConfig config;
    // The statement limit is far longer than any wait of the test.
    const Status loaded = LoadGatewayConfig(
        dir_.Write("gateway.conf",
                   "[gateway]\nport = 0\nobject_key = K\nusers_file = users\n"
                   "[database]\n" +
                       backend_.database_section() +
                       "statement_timeout_ms = 86400000\n"),
        &config);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    const Status made = MakeDatabase(config.database, &database_);
    ASSERT_TRUE(made.ok()) << made.message();
    DatabaseError open_error;
    connection_ = database_->Open(&open_error);
    ASSERT_NE(connection_, nullptr) << open_error.message;
  }

  // Runs statement on a thread of its own until it ends; true when it ended
  // within the bound. A run still going then is stopped by a second
  // Interrupt, which finds it running, so that the test ends either way.
  bool RunEnds(Statement* statement, DatabaseError* error) {
    std::atomic<bool> ended{false};
    std::thread run([&] {
      ExecuteOutcome outcome;
      if (statement->Execute(&outcome, error) && outcome.returns_rows) {
        rowtext::ValueRow row;
        while (statement->NextRow(&row, error) == StepResult::kRow) {
        }
      }
      ended = true;
    });
    const bool in_time = lm::test::WaitFor([&] { return ended.load(); },
                                           std::chrono::seconds(30));
    if (!in_time) connection_->Interrupt();
    run.join();
    return in_time;
  }

  lm::test::TempDir dir_;
  TestBackend backend_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(DatabaseInterruptTest, AStopThatCameBeforeTheExecuteStopsIt) {
  connection_->BeginRequest();
  DatabaseError error;
  std::unique_ptr<Statement> statement = connection_->Prepare(kRunaway, &error);
  ASSERT_NE(statement, nullptr) << error.message;
  connection_->Interrupt();  // nothing runs at this moment
  DatabaseError run_error;
  EXPECT_TRUE(RunEnds(statement.get(), &run_error))
      << "the statement started after the stop ran on";
  EXPECT_NE(run_error.message.find("its connection is closing"),
            std::string::npos)
      << run_error.message;
}

TEST_F(DatabaseInterruptTest, AStopWhileTheStatementRunsStopsIt) {
  connection_->BeginRequest();
  DatabaseError error;
  std::unique_ptr<Statement> statement = connection_->Prepare(kRunaway, &error);
  ASSERT_NE(statement, nullptr) << error.message;
  std::atomic<bool> ended{false};
  DatabaseError run_error;
  std::thread run([&] {
    ExecuteOutcome outcome;
    statement->Execute(&outcome, &run_error);
    ended = true;
  });
  // However long the execute takes to reach the engine, the stop holds.
  connection_->Interrupt();
  EXPECT_TRUE(
      lm::test::WaitFor([&] { return ended.load(); }, std::chrono::seconds(30)))
      << "the running statement was not stopped";
  if (!ended) connection_->Interrupt();
  run.join();
  EXPECT_NE(run_error.message.find("its connection is closing"),
            std::string::npos)
      << run_error.message;
}

}  // namespace
}  // namespace lm::gateway::test
