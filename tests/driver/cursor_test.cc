// The trips of a result set as the cursor reads them: every FetchResult the
// gateway could send either gives its rows, ends the result set, or fails
// with a diagnostic; no row is dropped in silence.
#include "driver/cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/dialect.h"
#include "driver/module_records.h"

namespace lm::driver {
namespace {

struct TripCase {
  const char* name;
  int32_t announced;        // no_of_result_sets
  const char* information;  // the row text of the trip
  bool ok;
  bool last;
  size_t rows;
  const char* sqlstate;  // of the failure, "" when ok
};

TEST(ReadTrip, GivesTheRowsEndsTheResultOrSaysWhyNot) {
  const TripCase kCases[] = {
      {"two announced rows are two rows", 2, "1\ta\n2\tb\n", true, false, 2,
       ""},
      {"no rows and no text end the result set", 0, "", true, true, 0, ""},
      {"a count of -1 with rows is a damaged reply", -1, "1\ta\n2\tb\n", false,
       false, 0, "HY000"},
      {"a count of -1 without rows is a damaged reply", -1, "", false, false, 0,
       "HY000"},
      {"a count of 0 with rows is a damaged reply", 0, "1\ta\n", false, false,
       0, "HY000"},
      {"fewer rows than announced is a damaged reply", 3, "1\ta\n", false,
       false, 0, "HY000"},
      {"a row of the wrong width is a damaged reply", 1, "1\ta\tc\n", false,
       false, 0, "HY000"},
  };
  for (const TripCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<FetchResult>();
    std::memset(record.get(), 0, sizeof *record);
    record->no_of_result_sets = c.announced;
    ASSERT_TRUE(CopyField(c.information, record->information,
                          sizeof record->information));
    RowBatch batch;
    bool last = false;
    Diagnostics diag;
    EXPECT_EQ(ReadTrip(*record, 4, 2, &batch, &last, FallbackDialect(), &diag),
              c.ok);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(batch.rows(), c.rows);
    if (c.ok) {
      EXPECT_TRUE(diag.empty());
    } else {
      ASSERT_EQ(diag.records().size(), 1u);
      EXPECT_EQ(diag.records()[0].sqlstate, c.sqlstate);
      EXPECT_NE(diag.records()[0].message.find("trip 4"), std::string::npos)
          << diag.records()[0].message;
    }
  }
}

TEST(ReadTrip, TheDatabasesErrorIsTheFailure) {
  auto record = std::make_unique<FetchResult>();
  std::memset(record.get(), 0, sizeof *record);
  record->native_error_code = 1;
  ASSERT_TRUE(
      CopyField("no such table: t", record->error, sizeof record->error));
  RowBatch batch;
  bool last = false;
  Diagnostics diag;
  EXPECT_FALSE(ReadTrip(*record, 1, 1, &batch, &last,
                        *FindDialect("SQLite 3.40.1"), &diag));
  ASSERT_FALSE(diag.empty());
  EXPECT_EQ(diag.records()[0].sqlstate, "42S02");
}

// The trip of a result's last rows, marked (common/last_trip.h): its rows,
// and the end of the result without the empty trip. The mark is the error
// text with code 0 only; with any other code, or another text, it is the
// failure it always was.
TEST(ReadTrip, TheLastTripsMarkEndsTheResultWithItsRows) {
  struct MarkCase {
    const char* name;
    int32_t announced;
    const char* information;
    int32_t code;
    const char* error;
    bool ok;
    bool last;
    size_t rows;
  };
  const MarkCase kCases[] = {
      {"marked rows are the last", 2, "1\ta\n2\tb\n", 0, "@@DOZOD-LAST", true,
       true, 2},
      {"a marked empty trip is the end", 0, "", 0, "@@DOZOD-LAST", true, true,
       0},
      {"unmarked rows are not", 2, "1\ta\n2\tb\n", 0, "", true, false, 2},
      {"the mark with an error code is an error", 2, "1\ta\n2\tb\n", 5,
       "@@DOZOD-LAST", false, false, 0},
      {"another text with code 0 is an error", 2, "1\ta\n2\tb\n", 0,
       "@@DOZOD-LAST ", false, false, 0},
      {"a marked trip of damaged rows is damaged", 3, "1\ta\n", 0,
       "@@DOZOD-LAST", false, false, 0},
  };
  for (const MarkCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_unique<FetchResult>();
    std::memset(record.get(), 0, sizeof *record);
    record->no_of_result_sets = c.announced;
    record->native_error_code = c.code;
    ASSERT_TRUE(CopyField(c.information, record->information,
                          sizeof record->information));
    ASSERT_TRUE(CopyField(c.error, record->error, sizeof record->error));
    RowBatch batch;
    bool last = false;
    Diagnostics diag;
    EXPECT_EQ(ReadTrip(*record, 4, 2, &batch, &last, FallbackDialect(), &diag),
              c.ok);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(batch.rows(), c.rows);
    EXPECT_EQ(diag.empty(), c.ok);
  }
}

}  // namespace
}  // namespace lm::driver
