// SQLBindParameter, SQLNumParams, SQLDescribeParam, SQLParamData,
// SQLPutData and the execution of parameter sets.
#include "driver/parameter_sets.h"

#include <sqlucode.h>

#include <cstring>
#include <optional>

#include "driver/c_types.h"
#include "driver/column_description.h"
#include "driver/cursor.h"
#include "driver/dialect.h"

namespace lm::driver {
namespace {

SQLSMALLINT CTypeOf(const ParamBinding& p) {
  return p.c_type == SQL_C_DEFAULT ? DefaultCType(p.sql_type) : p.c_type;
}

SQLLEN Offset(const Statement* stmt) {
  return stmt->param_bind_offset_ptr
             ? static_cast<SQLLEN>(*stmt->param_bind_offset_ptr)
             : 0;
}

// The address of parameter p's value in set `set`.
char* ValueAddress(const Statement* stmt, const ParamBinding& p, size_t set) {
  return BoundValue(p.buffer, Offset(stmt), stmt->param_bind_type,
                    BoundValueSize(CTypeOf(p), p.buffer_length), set);
}

// The indicator of p in set; none when p has no indicator. Read with
// memcpy: in a row-wise binding it may sit at any byte of the row.
std::optional<SQLLEN> IndicatorOf(const Statement* stmt, const ParamBinding& p,
                                  size_t set) {
  const char* at = BoundValue(p.indicator, Offset(stmt), stmt->param_bind_type,
                              static_cast<SQLLEN>(sizeof(SQLLEN)), set);
  if (at == nullptr) return std::nullopt;
  SQLLEN value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The bytes of a text the application ended with a NUL (SQL_NTS): two NUL
// bytes end a wide one, which is counted in whole characters.
size_t NulEndedLength(SQLSMALLINT c_type, const char* data) {
  if (c_type != SQL_C_WCHAR) return std::strlen(data);
  size_t n = 0;
  while (std::memcmp(data + 2 * n, "\0\0", 2) != 0) ++n;
  return 2 * n;
}

bool AtExecution(SQLLEN indicator) {
  return indicator == SQL_DATA_AT_EXEC ||
         indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

size_t Sets(const Statement* stmt) {
  return stmt->paramset_size > 0 ? stmt->paramset_size : 1;
}

bool Ignored(const Statement* stmt, size_t set) {
  return stmt->param_operation_ptr &&
         stmt->param_operation_ptr[set] == SQL_PARAM_IGNORE;
}

// The value of parameter k in set `set` from the application's buffers,
// or from what SQLPutData gave.
bool ValueOf(Statement* stmt, size_t set, size_t k, ParamValue* v,
             std::string* holder) {
  const ParamBinding& p = stmt->params[k];
  v->c_type = CTypeOf(p);
  v->sql_type = p.sql_type;
  v->precision = p.precision;
  v->scale = p.scale;
  for (const PendingParam& pending : stmt->pending) {
    if (pending.set == set && pending.param == k) {
      v->is_null = !pending.value.has_value();
      if (pending.value) {
        *holder = *pending.value;
        v->data = holder->data();
        v->length = holder->size();
        size_t fixed = FixedCTypeSize(v->c_type);
        if (fixed && holder->size() < fixed) {
          stmt->diag.Add("22001", "parameter " + std::to_string(k + 1) +
                                      ": SQLPutData gave fewer bytes than "
                                      "its C type holds");
          return false;
        }
      }
      return true;
    }
  }
  const std::optional<SQLLEN> ind = IndicatorOf(stmt, p, set);
  const char* data = ValueAddress(stmt, p, set);
  if (ind && *ind == SQL_NULL_DATA) {
    v->is_null = true;
    return true;
  }
  if (data == nullptr) {
    stmt->diag.Add(
        "HY009", "parameter " + std::to_string(k + 1) + " has no value buffer");
    return false;
  }
  v->data = data;
  size_t fixed = FixedCTypeSize(v->c_type);
  if (fixed) {
    v->length = fixed;
    return true;
  }
  if (!ind || *ind == SQL_NTS) {
    v->length = NulEndedLength(v->c_type, data);
    return true;
  }
  if (*ind < 0) {
    stmt->diag.Add("HY090", "parameter " + std::to_string(k + 1) +
                                " has an invalid length " +
                                std::to_string(*ind));
    return false;
  }
  v->length = static_cast<size_t>(*ind);
  return true;
}

// Runs every set of the execution; the row counts add up.
SQLRETURN RunSets(Statement* stmt) {
  const Dialect& dialect = DialectOf(stmt->dbc);
  size_t sets = Sets(stmt);
  size_t processed = 0, failed = 0, succeeded = 0, no_data = 0;
  bool with_info = false;
  SQLLEN rows = 0;
  bool any_count = false;
  if (stmt->params_processed_ptr) *stmt->params_processed_ptr = 0;
  for (size_t set = 0; set < sets; ++set) {
    if (Ignored(stmt, set)) {
      if (stmt->param_status_ptr)
        stmt->param_status_ptr[set] = SQL_PARAM_UNUSED;
      continue;
    }
    // The result of the set before is done with: one result stands.
    if (stmt->HasCursor()) {
      ResetCursor(stmt);
      stmt->EndResult();
    }
    ++processed;
    if (stmt->params_processed_ptr) *stmt->params_processed_ptr = processed;
    std::vector<std::string> literals(stmt->exec_markers.size());
    bool ok = true;
    for (size_t k = 0; k < literals.size() && ok; ++k) {
      ParamValue v;
      std::string holder;
      ok = ValueOf(stmt, set, k, &v, &holder) &&
           WriteLiteral(v, dialect, &literals[k], &stmt->diag);
    }
    SQLRETURN rc = SQL_ERROR;
    if (ok) {
      rc = RunText(stmt,
                   FillMarkers(stmt->exec_sql, stmt->exec_markers, literals));
    }
    SQLUSMALLINT status = SQL_PARAM_SUCCESS;
    if (rc == SQL_ERROR) {
      status = SQL_PARAM_ERROR;
      ++failed;
    } else {
      ++succeeded;
      if (rc == SQL_NO_DATA) ++no_data;
      if (rc == SQL_SUCCESS_WITH_INFO) {
        with_info = true;
        status = SQL_PARAM_SUCCESS_WITH_INFO;
      }
      if (stmt->row_count >= 0) {
        rows += stmt->row_count;
        any_count = true;
      }
    }
    if (stmt->param_status_ptr) stmt->param_status_ptr[set] = status;
  }
  if (!stmt->HasCursor()) {
    stmt->row_count = any_count ? rows : -1;
  }
  stmt->pending.clear();
  stmt->pending_at = 0;
  if (succeeded == 0 && failed > 0) return SQL_ERROR;
  if (failed > 0 || with_info) return SQL_SUCCESS_WITH_INFO;
  if (succeeded > 0 && no_data == succeeded) return SQL_NO_DATA;
  return SQL_SUCCESS;
}

}  // namespace

void EndNeedData(Statement* stmt) {
  stmt->LeaveNeedData();
  stmt->pending.clear();
  stmt->pending_at = 0;
}

void CancelNeedData(Statement* stmt) {
  if (stmt->WaitsForData()) EndNeedData(stmt);
}

SQLRETURN ExecuteWithParams(Statement* stmt, std::string sql,
                            std::vector<size_t> markers) {
  EndNeedData(stmt);
  if (markers.empty()) return RunText(stmt, sql);
  if (stmt->params.size() < markers.size()) {
    stmt->diag.Add("07002", "the statement has " +
                                std::to_string(markers.size()) +
                                " parameter markers and " +
                                std::to_string(stmt->params.size()) +
                                " parameters are bound");
    return SQL_ERROR;
  }
  for (size_t k = 0; k < markers.size(); ++k) {
    if (!stmt->params[k].bound) {
      stmt->diag.Add("07002",
                     "parameter " + std::to_string(k + 1) + " is not bound");
      return SQL_ERROR;
    }
  }
  stmt->exec_sql = std::move(sql);
  stmt->exec_markers = std::move(markers);
  for (size_t set = 0; set < Sets(stmt); ++set) {
    if (Ignored(stmt, set)) continue;
    for (size_t k = 0; k < stmt->exec_markers.size(); ++k) {
      const std::optional<SQLLEN> ind = IndicatorOf(stmt, stmt->params[k], set);
      if (ind && AtExecution(*ind))
        stmt->pending.push_back({set, k, "", false});
    }
  }
  if (!stmt->pending.empty()) {
    stmt->BecomeNeedData();
    stmt->pending_at = 0;
    return SQL_NEED_DATA;
  }
  return RunSets(stmt);
}

SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count) {
  stmt->diag.Clear();
  if (!stmt->IsDescribed()) {
    stmt->diag.Add("HY010", "no statement was prepared");
    return SQL_ERROR;
  }
  if (count) *count = static_cast<SQLSMALLINT>(stmt->markers.size());
  return SQL_SUCCESS;
}

SQLRETURN BindParameter(Statement* stmt, SQLUSMALLINT number,
                        SQLSMALLINT io_type, SQLSMALLINT c_type,
                        SQLSMALLINT sql_type, SQLULEN column_size,
                        SQLSMALLINT decimal_digits, SQLPOINTER buffer,
                        SQLLEN buffer_length, SQLLEN* indicator) {
  stmt->diag.Clear();
  if (number == 0) {
    stmt->diag.Add("07009", "parameters are numbered from 1");
    return SQL_ERROR;
  }
  if (io_type != SQL_PARAM_INPUT) {
    stmt->diag.Add("HYC00", "only input parameters are supported");
    return SQL_ERROR;
  }
  SQLSMALLINT effective =
      c_type == SQL_C_DEFAULT ? DefaultCType(sql_type) : c_type;
  if (!IsConvertedCType(effective)) {
    stmt->diag.Add("HY003", "parameters of C type " + std::to_string(c_type) +
                                " are not supported");
    return SQL_ERROR;
  }
  if (buffer_length < 0) {
    stmt->diag.Add("HY090", "invalid buffer length");
    return SQL_ERROR;
  }
  if (stmt->params.size() < number) stmt->params.resize(number);
  ParamBinding& p = stmt->params[number - 1];
  p = ParamBinding{{true, c_type, buffer, buffer_length, indicator},
                   io_type,
                   sql_type,
                   column_size,
                   decimal_digits};
  return SQL_SUCCESS;
}

SQLRETURN DescribeParam(Statement* stmt, SQLUSMALLINT number,
                        SQLSMALLINT* sql_type, SQLULEN* column_size,
                        SQLSMALLINT* decimal_digits, SQLSMALLINT* nullable) {
  stmt->diag.Clear();
  if (!stmt->IsPrepared()) {
    stmt->diag.Add("HY010", "no statement was prepared");
    return SQL_ERROR;
  }
  if (number == 0 || number > stmt->markers.size()) {
    stmt->diag.Add("07009", "invalid parameter number " +
                                std::to_string(number) +
                                ": the statement has " +
                                std::to_string(stmt->markers.size()));
    return SQL_ERROR;
  }
  // The gateway does not describe parameters: a bound one is what the
  // application said, any other a text, which every engine converts.
  const ParamBinding* p =
      number <= stmt->params.size() && stmt->params[number - 1].bound
          ? &stmt->params[number - 1]
          : nullptr;
  if (sql_type) *sql_type = p ? p->sql_type : SQL_VARCHAR;
  if (column_size) *column_size = p ? p->column_size : kUnknownTextSize;
  if (decimal_digits) *decimal_digits = p ? p->decimal_digits : 0;
  if (nullable) *nullable = SQL_NULLABLE_UNKNOWN;
  return SQL_SUCCESS;
}

SQLRETURN ParamData(Statement* stmt, SQLPOINTER* value) {
  stmt->diag.Clear();
  if (!stmt->WaitsForData()) {
    stmt->diag.Add("HY010", "no parameter waits for its data");
    return SQL_ERROR;
  }
  if (stmt->pending_at < stmt->pending.size()) {
    const PendingParam& next = stmt->pending[stmt->pending_at++];
    if (value) {
      *value = ValueAddress(stmt, stmt->params[next.param], next.set);
    }
    return SQL_NEED_DATA;
  }
  stmt->LeaveNeedData();
  return RunSets(stmt);
}

SQLRETURN PutData(Statement* stmt, SQLPOINTER data, SQLLEN length) {
  stmt->diag.Clear();
  if (!stmt->WaitsForData() || stmt->pending_at == 0) {
    stmt->diag.Add("HY010", "SQLParamData has named no parameter to put");
    return SQL_ERROR;
  }
  PendingParam& p = stmt->pending[stmt->pending_at - 1];
  SQLSMALLINT c_type = CTypeOf(stmt->params[p.param]);
  size_t fixed = FixedCTypeSize(c_type);
  if (length == SQL_NULL_DATA) {
    if (p.put) {
      stmt->diag.Add("HY011", "NULL after data was put for the parameter");
      return SQL_ERROR;
    }
    p.value.reset();
    p.put = true;
    return SQL_SUCCESS;
  }
  if (p.put && (!p.value || fixed)) {
    stmt->diag.Add("HY019", "the parameter takes no more data");
    return SQL_ERROR;
  }
  if (data == nullptr && length != 0) {
    stmt->diag.Add("HY009", "no data buffer");
    return SQL_ERROR;
  }
  size_t n = 0;
  if (fixed) {
    n = fixed;
  } else if (length == SQL_NTS) {
    n = NulEndedLength(c_type, static_cast<const char*>(data));
  } else if (length < 0) {
    stmt->diag.Add("HY090", "invalid length " + std::to_string(length));
    return SQL_ERROR;
  } else {
    n = static_cast<size_t>(length);
  }
  if (!p.put) p.value = std::string();
  p.value->append(static_cast<const char*>(data), n);
  p.put = true;
  return SQL_SUCCESS;
}

}  // namespace lm::driver
