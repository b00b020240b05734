// The queries the driver runs for itself.
#include "driver/driver_query.h"

#include <cstring>

#include "common/last_trip.h"
#include "driver/dialect.h"
#include "driver/module_link.h"
#include "driver/module_records.h"

namespace lm::driver {

bool RunDriverQuery(Statement* stmt, const std::string& sql, size_t width,
                    RowBatch* rows) {
  rows->Clear();
  const login_dialog::Module* api = LoadModule(stmt->dbc, &stmt->diag, "08003");
  if (api == nullptr) return false;
  std::unique_ptr<StatementRequest> request =
      sql.find('\0') == std::string::npos
          ? MakeStatementRequest(stmt->number, sql)
          : nullptr;
  if (request == nullptr) {
    stmt->diag.Add(
        "HY000",
        "the catalog query has " + std::to_string(sql.size()) +
            " bytes; the gateway takes at most " +
            std::to_string(sizeof(StatementRequest::sql_statement) - 1) +
            ": give shorter names");
    return false;
  }
  std::unique_ptr<StatementResult> result = NewStatementResult();
  if (api->execute(*request, result.get()) != ORVA_SUCCESS) {
    stmt->diag.Add(ModuleCallFailed("ORVA_SQLExecute"));
    return false;
  }
  if (auto failure = StatementError(*result, DialectOf(stmt->dbc))) {
    stmt->diag.Add(std::move(*failure));
    return false;
  }
  if (result->no_of_columns != static_cast<int32_t>(width)) {
    stmt->diag.Add("HY000", "the catalog query gave " +
                                std::to_string(result->no_of_columns) +
                                " columns where " + std::to_string(width) +
                                " were asked for");
    return false;
  }
  FetchResult* record = ClearedFetchResult(&stmt->cursor.fetch_record);
  for (int32_t trip = 1;; ++trip) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    if (api->fetch(stmt->number, trip, record) != ORVA_SUCCESS) {
      stmt->diag.Add(ModuleCallFailed("ORVA_SQLFetch"));
      return false;
    }
    // The trip of the last rows may say so (common/last_trip.h).
    const bool last = rowtext::IsLastTripMark(record->native_error_code,
                                              FieldText(record->error));
    if (auto failure = FetchError(*record, DialectOf(stmt->dbc))) {
      stmt->diag.Add(std::move(*failure));
      return false;
    }
    if (record->no_of_result_sets <= 0) return true;
    RowBatch batch;
    std::string why;
    if (!batch.Decode(FieldText(record->information), RowBatch::Shape::kExact,
                      width, &why) ||
        batch.rows() != static_cast<size_t>(record->no_of_result_sets)) {
      stmt->diag.Add("HY000", "trip " + std::to_string(trip) +
                                  " of the catalog query is damaged" +
                                  (why.empty() ? "" : ": " + why));
      return false;
    }
    for (size_t r = 0; r < batch.rows(); ++r) {
      std::vector<std::optional<std::string>> row;
      for (size_t c = 0; c < width; ++c) {
        if (batch.is_null(r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::string(batch.value(r, c)));
        }
      }
      rows->AddRow(row);
    }
    if (last) return true;
  }
}

}  // namespace lm::driver
