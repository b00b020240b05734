// The row text an engine writes straight from its own buffers
// (Statement::NextRowText) is byte for byte the text of the values NextRow
// reads, written with rowtext::AppendRow: the rows the fetch trips carry do
// not change with the way they are made.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/row_text.h"
#include "gateway/database.h"
#include "gateway/gateway_config.h"
#include "tests/gateway/awkward_texts.h"
#include "tests/gateway/test_backend.h"
#include "tests/support/test_env.h"

namespace lm::gateway::test {
namespace {

class DatabaseRowTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GatewayConfig config;
    const Status loaded = LoadGatewayConfig(
        dir_.Write("gateway.conf",
                   "[gateway]\nport = 0\nobject_key = K\nusers_file = users\n"
                   "[database]\n" +
                       backend_.database_section()),
        &config);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    const Status made = MakeDatabase(config.database, &database_);
    ASSERT_TRUE(made.ok()) << made.message();
    DatabaseError open_error;
    connection_ = database_->Open(&open_error);
    ASSERT_NE(connection_, nullptr) << open_error.message;
  }

  // Every row of sql as row text, read with NextRowText or with NextRow.
  std::string Rows(const std::string& sql, bool as_text) {
    connection_->BeginRequest();
    DatabaseError error;
    std::unique_ptr<Statement> statement =
        connection_->PrepareToRun(sql, &error);
    EXPECT_NE(statement, nullptr) << error.message;
    if (statement == nullptr) return {};
    ExecuteOutcome outcome;
    EXPECT_TRUE(statement->Execute(&outcome, &error)) << error.message;
    std::string text;
    for (;;) {
      StepResult step;
      if (as_text) {
        step = statement->NextRowText(&text, &error);
      } else {
        rowtext::ValueRow row;
        step = statement->NextRow(&row, &error);
        if (step == StepResult::kRow) rowtext::AppendRow(row, &text);
      }
      EXPECT_NE(step, StepResult::kError) << error.message;
      if (step != StepResult::kRow) break;
    }
    return text;
  }

  lm::test::TempDir dir_;
  TestBackend backend_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<Connection> connection_;
};

TEST_F(DatabaseRowTextTest, RowsWrittenStraightAreTheRowsOfTheValuesRead) {
  // Each case a row of its own, after a first row (which Execute reads
  // ahead), so that both the first row and the rows after it are compared;
  // and every case together in one row.
  std::string one_row = "SELECT 0";
  std::string many_rows = "SELECT 0 AS v";
  for (const AwkwardText& text : AwkwardTexts()) {
    one_row += ", " + text.sql;
    many_rows += " UNION ALL SELECT " + text.sql;
  }
  const char* const kValues[] = {
      "NULL",
      "-9223372036854775808",
      "9223372036854775807",
      "0.1",
      "-2.5e-300",
      "9e999",
      "-9e999",
      "x''",
      "x'005c09ff'",
      "CAST(printf('%.3000c', '\\') AS BLOB)",
      "zeroblob(70000)",
      "CAST(x'ff0aC3' AS TEXT)",
      "'tab\tnew\nline\rback\\slash &<>\"'''",
  };
  for (const char* value : kValues) {
    one_row += std::string(", ") + value;
    many_rows += std::string(" UNION ALL SELECT ") + value;
  }
  for (const std::string& sql : {one_row, many_rows}) {
    SCOPED_TRACE(sql.substr(0, 200));
    const std::string read = Rows(sql, false);
    ASSERT_FALSE(read.empty());
    const std::string written = Rows(sql, true);
    size_t at = 0;
    while (at < read.size() && at < written.size() && read[at] == written[at])
      ++at;
    EXPECT_TRUE(written == read)
        << "first difference at byte " << at << " of " << read.size()
        << ": read \"" << read.substr(at > 20 ? at - 20 : 0, 60)
        << "\", written \"" << written.substr(at > 20 ? at - 20 : 0, 60)
        << "\"";
  }
}

}  // namespace
}  // namespace lm::gateway::test
