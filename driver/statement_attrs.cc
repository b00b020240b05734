// Statement attributes: the rowset and binding attributes real clients set,
// and the cursor attributes, which stay at forward-only and read-only (a
// different value is replaced by the one the driver has, with 01S02).
#include "driver/handles.h"

namespace lm::driver {
namespace {

SQLRETURN Changed(Statement* stmt, const char* what) {
  stmt->diag.Add("01S02", std::string("option value changed: ") + what);
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN SetStmtAttr(Statement* stmt, SQLINTEGER attribute,
                      SQLPOINTER value) {
  stmt->diag.Clear();
  auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      if (number == 0) {
        stmt->diag.Add("HY024", "the rowset size must be at least 1");
        return SQL_ERROR;
      }
      stmt->row_array_size = number;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_TYPE:
      stmt->row_bind_type = number;
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      stmt->bind_offset_ptr = static_cast<SQLLEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      stmt->row_status_ptr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      stmt->rows_fetched_ptr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_ROWS:
      stmt->max_rows = number;
      return SQL_SUCCESS;
    case SQL_ATTR_MAX_LENGTH:
      stmt->max_length = number;
      return SQL_SUCCESS;
    case SQL_ATTR_METADATA_ID:
      stmt->metadata_id = number ? SQL_TRUE : SQL_FALSE;
      return SQL_SUCCESS;
    case SQL_ATTR_NOSCAN:
      stmt->noscan = number;  // escape sequences are never rewritten
      return SQL_SUCCESS;
    case SQL_ATTR_RETRIEVE_DATA:
      if (number != SQL_RD_ON) return Changed(stmt, "data is always retrieved");
      return SQL_SUCCESS;
    case SQL_ATTR_QUERY_TIMEOUT:
      if (number != 0) return Changed(stmt, "statements have no time-out");
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_TYPE:
      if (number != SQL_CURSOR_FORWARD_ONLY) {
        return Changed(stmt, "the cursor is forward-only");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CONCURRENCY:
      if (number != SQL_CONCUR_READ_ONLY) {
        return Changed(stmt, "the cursor is read-only");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SCROLLABLE:
      if (number != SQL_NONSCROLLABLE) {
        return Changed(stmt, "the cursor is not scrollable");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_CURSOR_SENSITIVITY:
      if (number != SQL_UNSPECIFIED && number != SQL_INSENSITIVE) {
        return Changed(stmt, "the cursor is insensitive");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS:
      if (number != SQL_UB_OFF) return Changed(stmt, "bookmarks are off");
      return SQL_SUCCESS;
    case SQL_ATTR_ASYNC_ENABLE:
      if (number != SQL_ASYNC_ENABLE_OFF) {
        return Changed(stmt, "calls are synchronous");
      }
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      if (number != 1) return Changed(stmt, "one parameter set");
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_KEYSET_SIZE:
      return SQL_SUCCESS;  // no parameters, no positioned operations
    default:
      stmt->diag.Add("HY092", "unknown statement attribute " +
                                  std::to_string(attribute));
      return SQL_ERROR;
  }
}

SQLRETURN GetStmtAttr(Statement* stmt, SQLINTEGER attribute, AttrValue* out) {
  stmt->diag.Clear();
  auto ulen = [&](uint64_t n) {
    *out = AttrValue::Number(n, sizeof(SQLULEN));
    return SQL_SUCCESS;
  };
  auto ptr = [&](const void* p) {
    *out = AttrValue::Number(reinterpret_cast<uintptr_t>(p), sizeof(void*));
    return SQL_SUCCESS;
  };
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE: return ulen(stmt->row_array_size);
    case SQL_ATTR_ROW_BIND_TYPE: return ulen(stmt->row_bind_type);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return ptr(stmt->bind_offset_ptr);
    case SQL_ATTR_ROW_STATUS_PTR: return ptr(stmt->row_status_ptr);
    case SQL_ATTR_ROWS_FETCHED_PTR: return ptr(stmt->rows_fetched_ptr);
    case SQL_ATTR_MAX_ROWS: return ulen(stmt->max_rows);
    case SQL_ATTR_MAX_LENGTH: return ulen(stmt->max_length);
    case SQL_ATTR_METADATA_ID: return ulen(stmt->metadata_id);
    case SQL_ATTR_NOSCAN: return ulen(stmt->noscan);
    case SQL_ATTR_RETRIEVE_DATA: return ulen(SQL_RD_ON);
    case SQL_ATTR_QUERY_TIMEOUT: return ulen(0);
    case SQL_ATTR_CURSOR_TYPE: return ulen(SQL_CURSOR_FORWARD_ONLY);
    case SQL_ATTR_CONCURRENCY: return ulen(SQL_CONCUR_READ_ONLY);
    case SQL_ATTR_CURSOR_SCROLLABLE: return ulen(SQL_NONSCROLLABLE);
    case SQL_ATTR_CURSOR_SENSITIVITY: return ulen(SQL_INSENSITIVE);
    case SQL_ATTR_USE_BOOKMARKS: return ulen(SQL_UB_OFF);
    case SQL_ATTR_ASYNC_ENABLE: return ulen(SQL_ASYNC_ENABLE_OFF);
    case SQL_ATTR_PARAMSET_SIZE: return ulen(1);
    case SQL_ATTR_ENABLE_AUTO_IPD: return ulen(SQL_FALSE);
    case SQL_ATTR_KEYSET_SIZE: return ulen(0);
    case SQL_ATTR_SIMULATE_CURSOR: return ulen(SQL_SC_NON_UNIQUE);
    case SQL_ATTR_ROW_NUMBER:
      return ulen(stmt->current_row ? stmt->rows_handed : 0);
    default:
      stmt->diag.Add("HY092", "unknown statement attribute " +
                                  std::to_string(attribute));
      return SQL_ERROR;
  }
}

}  // namespace lm::driver
