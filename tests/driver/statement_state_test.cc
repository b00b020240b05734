// A statement's life (StatementState): what each state answers, and where
// the transitions the entry points make lead, a prepared statement staying
// prepared through its executions until something forgets it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/connection.h"
#include "driver/statement.h"

namespace lm::driver {
namespace {

using S = StatementState;

struct Answers {
  bool prepared, cursor, waits, row_count, described;
};

void ExpectAnswers(const Statement& stmt, const Answers& want,
                   const std::string& where) {
  EXPECT_EQ(stmt.IsPrepared(), want.prepared) << where;
  EXPECT_EQ(stmt.HasCursor(), want.cursor) << where;
  EXPECT_EQ(stmt.WaitsForData(), want.waits) << where;
  EXPECT_EQ(stmt.HasRowCount(), want.row_count) << where;
  EXPECT_EQ(stmt.IsDescribed(), want.described) << where;
}

using Step = std::function<void(Statement*)>;
const Step kPrepare = [](Statement* s) { s->BecomePrepared(); };
const Step kAllocate = [](Statement* s) { s->BecomeAllocated(); };
const Step kForget = [](Statement* s) { s->ForgetPreparation(); };
const Step kOpenCursor = [](Statement* s) { s->BecomeCursorOpen(); };
const Step kExecuted = [](Statement* s) { s->BecomeExecuted(); };
const Step kEndResult = [](Statement* s) { s->EndResult(); };
const Step kNeedData = [](Statement* s) { s->BecomeNeedData(); };
const Step kLeaveNeedData = [](Statement* s) { s->LeaveNeedData(); };

TEST(StatementState, TransitionsLeadWhereTheEntryPointsExpect) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    S state;
    Answers answers;
  };
  const Case cases[] = {
      {"allocated", {}, S::kAllocated, {false, false, false, false, false}},
      {"prepared", {kPrepare}, S::kPrepared, {true, false, false, false, true}},
      {"direct run with a result set",
       {kOpenCursor},
       S::kCursorOpen,
       {false, true, false, true, true}},
      {"direct run without one",
       {kExecuted},
       S::kExecuted,
       {false, false, false, true, true}},
      {"prepared, run with a result set",
       {kPrepare, kOpenCursor},
       S::kPreparedCursorOpen,
       {true, true, false, true, true}},
      {"prepared, run without one",
       {kPrepare, kExecuted},
       S::kPreparedExecuted,
       {true, false, false, true, true}},
      {"the cursor of a prepared statement closed",
       {kPrepare, kOpenCursor, kEndResult},
       S::kPrepared,
       {true, false, false, false, true}},
      {"the cursor of a direct run closed",
       {kOpenCursor, kEndResult},
       S::kAllocated,
       {false, false, false, false, false}},
      {"a direct run waits for data",
       {kNeedData},
       S::kNeedData,
       {false, false, true, false, false}},
      {"a prepared statement waits for data after a run",
       {kPrepare, kExecuted, kNeedData},
       S::kPreparedNeedData,
       {true, false, true, false, true}},
      {"the wait of a prepared statement ended",
       {kPrepare, kNeedData, kLeaveNeedData},
       S::kPrepared,
       {true, false, false, false, true}},
      {"the wait of a direct run ended",
       {kExecuted, kNeedData, kLeaveNeedData},
       S::kAllocated,
       {false, false, false, false, false}},
      {"no wait to end",
       {kPrepare, kExecuted, kLeaveNeedData},
       S::kPreparedExecuted,
       {true, false, false, true, true}},
      {"a direct run forgets the preparation of a run statement",
       {kPrepare, kExecuted, kForget},
       S::kExecuted,
       {false, false, false, true, true}},
      {"a direct run forgets an unrun preparation",
       {kPrepare, kForget},
       S::kAllocated,
       {false, false, false, false, false}},
      {"a result the driver made over a prepared one",
       {kPrepare, kAllocate, kOpenCursor},
       S::kCursorOpen,
       {false, true, false, true, true}},
      {"a new preparation begins",
       {kPrepare, kOpenCursor, kAllocate},
       S::kAllocated,
       {false, false, false, false, false}},
  };
  Environment env;
  Connection dbc(&env);
  for (const Case& c : cases) {
    Statement stmt(&dbc);
    for (const Step& step : c.steps) step(&stmt);
    EXPECT_EQ(stmt.state(), c.state) << c.name;
    ExpectAnswers(stmt, c.answers, c.name);
  }
}

}  // namespace
}  // namespace lm::driver
