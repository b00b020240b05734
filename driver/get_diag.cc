// The fields of the diagnostic records, as SQLGetDiagRec and
// SQLGetDiagField read them.
#include "driver/get_diag.h"

#include "driver/statement.h"
#include "driver/text_buffers.h"

namespace lm::driver {
namespace {

const char* ClassOrigin(const std::string& state) {
  return state.compare(0, 2, "IM") == 0 || state.compare(0, 2, "HY") == 0
             ? "ODBC 3.0"
             : "ISO 9075";
}

const char* SubclassOrigin(const std::string& state) {
  if (state.compare(0, 2, "IM") == 0 || state.compare(0, 2, "HY") == 0 ||
      (state.size() == 5 && state[2] == 'S') || state == "07009" ||
      state == "24000") {
    return "ODBC 3.0";
  }
  return "ISO 9075";
}

}  // namespace

SQLRETURN GetDiagField(SQLSMALLINT type, Handle* h, SQLSMALLINT record,
                       SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT capacity,
                       SQLSMALLINT* length, bool wide) {
  const auto& records = h->diag.records();
  auto number = [&](uint64_t n, int size) {
    WriteValue(AttrValue::Number(n, size), info, capacity, wide, length);
    return SQL_SUCCESS;
  };
  auto text = [&](const std::string& s) {
    bool fit = TextOut(s, info, capacity, wide, true, length);
    return fit ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  };
  // Header fields.
  switch (field) {
    case SQL_DIAG_NUMBER:
      return number(records.size(), sizeof(SQLINTEGER));
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT: {
      if (type != SQL_HANDLE_STMT) return SQL_ERROR;
      auto* stmt = static_cast<Statement*>(h);
      return number(static_cast<uint64_t>(stmt->row_count), sizeof(SQLLEN));
    }
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (type != SQL_HANDLE_STMT) return SQL_ERROR;
      return text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (type != SQL_HANDLE_STMT) return SQL_ERROR;
      return number(static_cast<uint64_t>(SQL_DIAG_UNKNOWN_STATEMENT),
                    sizeof(SQLINTEGER));
    default:
      break;
  }
  if (record < 1) return SQL_ERROR;
  if (static_cast<size_t>(record) > records.size()) return SQL_NO_DATA;
  const DiagRecord& r = records[static_cast<size_t>(record) - 1];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return text(r.sqlstate);
    case SQL_DIAG_NATIVE:
      return number(static_cast<uint32_t>(r.native), sizeof(SQLINTEGER));
    case SQL_DIAG_MESSAGE_TEXT:
      return text(r.message);
    case SQL_DIAG_CLASS_ORIGIN:
      return text(ClassOrigin(r.sqlstate));
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return text(SubclassOrigin(r.sqlstate));
    case SQL_DIAG_CONNECTION_NAME:
      return text("");
    case SQL_DIAG_SERVER_NAME: {
      const Connection* dbc = nullptr;
      if (type == SQL_HANDLE_DBC) dbc = static_cast<Connection*>(h);
      if (type == SQL_HANDLE_STMT) dbc = static_cast<Statement*>(h)->dbc;
      return text(dbc ? dbc->dsn : "");
    }
    case SQL_DIAG_ROW_NUMBER:
      return number(static_cast<uint64_t>(SQL_ROW_NUMBER_UNKNOWN),
                    sizeof(SQLLEN));
    case SQL_DIAG_COLUMN_NUMBER:
      return number(static_cast<uint64_t>(SQL_COLUMN_NUMBER_UNKNOWN),
                    sizeof(SQLINTEGER));
    default:
      return SQL_ERROR;
  }
}

SQLRETURN GetDiagRec(Handle* h, SQLSMALLINT record, SQLPOINTER sqlstate,
                     SQLINTEGER* native, SQLPOINTER message,
                     SQLSMALLINT capacity, SQLSMALLINT* length, bool wide) {
  if (record < 1) return SQL_ERROR;
  const auto& records = h->diag.records();
  if (static_cast<size_t>(record) > records.size()) return SQL_NO_DATA;
  const DiagRecord& r = records[static_cast<size_t>(record) - 1];
  if (sqlstate != nullptr) {
    TextOut<SQLSMALLINT>(r.sqlstate, sqlstate, 6, wide, false, nullptr);
  }
  if (native) *native = r.native;
  // Truncation here is reported by the return code alone (no new record).
  bool fit = TextOut(r.message, message, capacity, wide, false, length);
  return fit ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

}  // namespace lm::driver
