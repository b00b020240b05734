#include "sql_session.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "call_thread.h"
#include "common/row_pieces.h"
#include "module_calls.h"

namespace dozod_sql {
namespace {

constexpr int32_t kHandle = 1;
// The most bytes of one row's text joined from pieces (the gateway's own
// bound on a row is at most 1 GiB).
constexpr size_t kMostRowText = size_t{1} << 30;

StatementOutcome Lost(std::string message) {
  StatementOutcome outcome;
  outcome.status = Status::kLost;
  outcome.message = std::move(message);
  return outcome;
}

StatementOutcome Failed(int32_t code, const char* text) {
  StatementOutcome outcome;
  outcome.status = Status::kSqlError;
  outcome.code = code;
  outcome.message = text;
  return outcome;
}

// A call whose wait a Ctrl-C stopped, or that was not made for one that
// still runs: the line that says so.
StatementOutcome Stopped(Interrupts::Stop why) {
  StatementOutcome outcome;
  outcome.status = Status::kStopped;
  if (why == Interrupts::Stop::kWait) {
    outcome.message =
        "the statement was not run: the one before it may still be running "
        "in the gateway";
    return outcome;
  }
  outcome.message = std::string("the statement was not cancelled (") +
                    (why == Interrupts::Stop::kCancelFailed
                         ? "the gateway did not take the cancel"
                         : "the module offers no cancel") +
                    ") and may still be running in the gateway; the next "
                    "statement waits for it to end";
  return outcome;
}

bool FetchFailed(const FetchResult& result) {
  return result.native_error_code != 0 || result.error[0] != '\0';
}

}  // namespace

StatementOutcome Session::Execute(const std::string& sql) {
  // Shared with the call, which may run on after a Ctrl-C (call_thread.h).
  auto request = std::make_shared<StatementRequest>();
  std::memset(request.get(), 0, sizeof *request);
  if (sql.size() >= sizeof request->sql_statement) {
    StatementOutcome outcome;
    outcome.status = Status::kTooLong;
    outcome.message = "the statement is longer than " +
                      std::to_string(sizeof request->sql_statement - 1) +
                      " bytes";
    return outcome;
  }
  // One handle for every statement: each execute under it replaces the
  // last one's rows, so the gateway keeps one statement for dozod-sql.
  request->statement_handle = kHandle;
  std::memcpy(request->sql_statement, sql.data(), sql.size());
  auto result = std::make_shared<StatementResult>();
  std::memset(result.get(), 0, sizeof *result);
  std::string messages;
  CallEnd end;
  {
    const ModuleCall call(&messages);
    end = CallStatement(request->statement_handle,
                        [execute = module_.execute, request, result] {
                          return execute(*request, result.get());
                        });
  }
  if (!end.returned) return Stopped(end.stopped);
  if (end.status != ORVA_SUCCESS) return Lost(messages);
  if (result->VEP_error_code != 0 || result->error_text[0] != '\0') {
    return Failed(result->VEP_error_code, result->error_text);
  }
  if (result->no_of_columns <= 0) {
    StatementOutcome outcome;
    outcome.changed = result->no_of_tags;
    return outcome;
  }
  // display_column: a line a column, its name, type name, SQL type code...
  std::vector<Column> columns;
  for (const Row& line : DecodeRows(result->display_column)) {
    Column column;
    if (!line.empty() && line[0]) column.name = *line[0];
    if (line.size() > 2 && line[2])
      column.sql_type = std::atoi(line[2]->c_str());
    columns.push_back(std::move(column));
  }
  return FetchAll(request->statement_handle, std::move(columns));
}

void Session::AskBase64InPieces() {
  base64_in_pieces_ =
      Execute(std::string(lm::rowtext::kBase64InPieces)).status == Status::kOk;
}

StatementOutcome Session::FetchAll(int32_t handle,
                                   std::vector<Column> columns) {
  StatementOutcome outcome;
  outcome.has_rows = true;
  outcome.table.columns = std::move(columns);
  lm::rowtext::PieceJoiner pieces;
  pieces.AcceptBase64(base64_in_pieces_);
  for (int32_t trip = 1;; ++trip) {
    auto result = std::make_shared<FetchResult>();
    std::memset(result.get(), 0, sizeof *result);
    std::string messages;
    CallEnd end;
    {
      const ModuleCall call(&messages);
      end =
          CallStatement(handle, [fetch = module_.fetch, handle, trip, result] {
            return fetch(handle, trip, result.get());
          });
    }
    if (!end.returned) return Stopped(end.stopped);
    if (end.status != ORVA_SUCCESS) return Lost(messages);
    // A row longer than a trip comes in pieces, trip by trip, with the
    // gateway's error beside each for clients that do not join them.
    if (FetchFailed(*result) && lm::rowtext::IsPiece(result->information)) {
      std::string why;
      switch (pieces.Add(result->information, kMostRowText, &why)) {
        case lm::rowtext::PieceJoiner::Result::kDamaged:
          return Failed(-1, ("trip " + std::to_string(trip) +
                             " of the result is damaged: " + why)
                                .c_str());
        case lm::rowtext::PieceJoiner::Result::kMore:
          continue;
        case lm::rowtext::PieceJoiner::Result::kComplete: {
          why.clear();
          std::vector<Row> rows =
              DecodeRows(pieces.line(), pieces.form(), &why);
          if (!why.empty()) {
            return Failed(-1,
                          ("trip " + std::to_string(trip) +
                           " of the result ends a row that is damaged: " + why)
                              .c_str());
          }
          for (Row& row : rows) outcome.table.rows.push_back(std::move(row));
          pieces.Reset();
          continue;
        }
      }
    }
    if (FetchFailed(*result))
      return Failed(result->native_error_code, result->error);
    if (pieces.pending()) {
      return Failed(-1, ("trip " + std::to_string(trip) +
                         " of the result broke off a row that came in pieces")
                            .c_str());
    }
    if (result->no_of_result_sets <= 0) break;
    for (Row& row : DecodeRows(result->information))
      outcome.table.rows.push_back(std::move(row));
  }
  return outcome;
}

StatementOutcome Session::Catalog(bool columns,
                                  const std::string& table_pattern,
                                  const std::string& column_pattern) {
  CatalogPattern pattern{};
  if (table_pattern.size() >= sizeof pattern.table_pattern ||
      column_pattern.size() >= sizeof pattern.column_pattern) {
    StatementOutcome outcome;
    outcome.status = Status::kTooLong;
    outcome.message = "the pattern is too long";
    return outcome;
  }
  std::memcpy(pattern.table_pattern, table_pattern.data(),
              table_pattern.size());
  std::memcpy(pattern.column_pattern, column_pattern.data(),
              column_pattern.size());
  auto result = std::make_shared<FetchResult>();
  std::memset(result.get(), 0, sizeof *result);
  std::string messages;
  CallEnd end;
  {
    const ModuleCall call(&messages);
    // A catalog query names no statement: handle 0.
    end = CallStatement(
        0, [catalog = columns ? module_.columns : module_.tables, pattern,
            result] { return catalog(pattern, result.get()); });
  }
  if (!end.returned) return Stopped(end.stopped);
  if (end.status != ORVA_SUCCESS) return Lost(messages);
  if (FetchFailed(*result))
    return Failed(result->native_error_code, result->error);
  static const char* const kTables[] = {"TABLE_CAT", "TABLE_SCHEM",
                                        "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
  static const char* const kColumns[] = {
      "TABLE_CAT",         "TABLE_SCHEM",      "TABLE_NAME",
      "COLUMN_NAME",       "DATA_TYPE",        "TYPE_NAME",
      "COLUMN_SIZE",       "BUFFER_LENGTH",    "DECIMAL_DIGITS",
      "NUM_PREC_RADIX",    "NULLABLE",         "REMARKS",
      "COLUMN_DEF",        "SQL_DATA_TYPE",    "SQL_DATETIME_SUB",
      "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"};
  StatementOutcome outcome;
  outcome.has_rows = true;
  if (columns) {
    for (const char* name : kColumns)
      outcome.table.columns.push_back(Column{name, 12});
  } else {
    for (const char* name : kTables)
      outcome.table.columns.push_back(Column{name, 12});
  }
  outcome.table.rows = DecodeRows(result->information);
  return outcome;
}

}  // namespace dozod_sql
