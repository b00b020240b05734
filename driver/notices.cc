// The notices of the last statement, read whole from the gateway.
#include "driver/notices.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "common/last_trip.h"
#include "common/row_text.h"
#include "driver/dialect.h"
#include "driver/module_link.h"
#include "driver/module_records.h"

namespace lm::driver {
namespace {

constexpr char kNoticesRequest[] = "@@DOZOD-NOTICES";

// Runs the request under the connection's own number: the reply when the
// gateway answered with the notices' result (two columns), else null.
std::unique_ptr<StatementResult> RunNoticesRequest(
    Connection* dbc, const login_dialog::Module** api) {
  Diagnostics ignored;
  *api = LoadModule(dbc, &ignored, "08003");
  if (*api == nullptr) return nullptr;
  std::unique_ptr<StatementRequest> request =
      MakeStatementRequest(dbc->transaction_number, kNoticesRequest);
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if ((*api)->execute(*request, result.get()) != ORVA_SUCCESS ||
      StatementError(*result, DialectOf(dbc)) ||
      FieldText(result->class_name, sizeof result->class_name) != "ResultSet" ||
      result->no_of_columns != 2) {
    return nullptr;
  }
  return result;
}

}  // namespace

bool GatewayKeepsNotices(Connection* dbc) {
  if (!DialectOf(dbc).HasNotices()) return false;
  const login_dialog::Module* api = nullptr;
  return RunNoticesRequest(dbc, &api) != nullptr;
}

void ReadWholeNotices(Connection* dbc, std::vector<DiagRecord>* notices) {
  if (!dbc->whole_notices || notices->empty()) return;
  const login_dialog::Module* api = nullptr;
  if (!RunNoticesRequest(dbc, &api)) return;
  // The rows: a notice's number and a piece of its line, in order.
  std::map<long, std::string> lines;
  std::unique_ptr<FetchResult> holder;
  FetchResult* record = ClearedFetchResult(&holder);
  for (int32_t trip = 1;; ++trip) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    if (api->fetch(dbc->transaction_number, trip, record) != ORVA_SUCCESS ||
        FetchError(*record, DialectOf(dbc))) {
      return;
    }
    if (record->no_of_result_sets <= 0) break;
    const bool last = rowtext::IsLastTripMark(record->native_error_code,
                                              FieldText(record->error));
    rowtext::RowBatch batch;
    std::string why;
    if (!batch.Decode(FieldText(record->information),
                      rowtext::RowBatch::Shape::kExact, 2, &why) ||
        batch.rows() != static_cast<size_t>(record->no_of_result_sets)) {
      return;
    }
    for (size_t r = 0; r < batch.rows(); ++r) {
      if (batch.is_null(r, 0) || batch.is_null(r, 1)) return;
      lines[std::atol(std::string(batch.value(r, 0)).c_str())] +=
          batch.value(r, 1);
    }
    if (last) break;
  }
  if (lines.empty()) return;
  std::vector<DiagRecord> whole;
  for (const auto& [number, line] : lines) whole.push_back(NoticeRecord(line));
  *notices = std::move(whole);
}

}  // namespace lm::driver
