// Statement attributes: the rowset and binding attributes real clients set,
// and the cursor attributes, which stay at forward-only and read-only (a
// different value is replaced by the one the driver has, with 01S02).
#include "driver/descriptors.h"
#include "driver/statement.h"

namespace lm::driver {
namespace {

// An attribute that keeps one value. Setting it to another (but `also`)
// keeps the value and warns with 01S02 and `why`.
struct FixedAttr {
  SQLINTEGER attribute;
  // Also what GetStmtAttr reports for the attribute, whatever the application tried to set.
  SQLULEN value;
  // Equal to `value` in the rows that have no second spelling. Only SQL_ATTR_CURSOR_SENSITIVITY
  // differs: SQL_UNSPECIFIED is taken without a warning, and reading it back gives
  // SQL_INSENSITIVE.
  SQLULEN also;  // a second value that is taken as `value`
  // Completes the 01S02 message after "option value changed: ", so it is worded as a clause.
  const char* why;
};

// SetStmtAttr and GetStmtAttr look here before their switches, so an attribute with a row here
// never reaches a case label. To make one settable, take its row out and add a case to both
// switches.
constexpr FixedAttr kFixed[] = {
    {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, SQL_RD_ON, "data is always retrieved"},
    {SQL_ATTR_QUERY_TIMEOUT, 0, 0, "statements have no time-out"},
    {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY,
     "the cursor is forward-only"},
    {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY, SQL_CONCUR_READ_ONLY,
     "the cursor is read-only"},
    {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE, SQL_NONSCROLLABLE,
     "the cursor is not scrollable"},
    {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE, SQL_UNSPECIFIED,
     "the cursor is insensitive"},
    {SQL_ATTR_USE_BOOKMARKS, SQL_UB_OFF, SQL_UB_OFF, "bookmarks are off"},
    {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_ASYNC_ENABLE_OFF,
     "calls are synchronous"},
};

// Null means the attribute is not a fixed one and the caller's switch decides. The result points
// into the static table, so it stays valid.
const FixedAttr* Fixed(SQLINTEGER attribute) {
  for (const FixedAttr& f : kFixed) {
    if (f.attribute == attribute) return &f;
  }
  return nullptr;
}

}  // namespace

SQLRETURN SetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value) {
  stmt->diag.Clear();
  auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  if (const FixedAttr* fixed = Fixed(attribute)) {
    if (number == fixed->value || number == fixed->also) return SQL_SUCCESS;
    stmt->diag.Add("01S02", std::string("option value changed: ") + fixed->why);
    return SQL_SUCCESS_WITH_INFO;
  }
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
      stmt->noscan = number;  // on: escape clauses go to the gateway as written
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      if (number == 0) {
        stmt->diag.Add("HY024", "the parameter set size must be at least 1");
        return SQL_ERROR;
      }
      stmt->paramset_size = number;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      stmt->param_bind_type = number;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      stmt->param_bind_offset_ptr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      stmt->param_operation_ptr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
      stmt->param_status_ptr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      stmt->params_processed_ptr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
      return SetDescriptorAttr(stmt, attribute, value);
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_KEYSET_SIZE:
      return SQL_SUCCESS;  // no positioned operations
    default:
      return UnknownAttribute(stmt, "statement", attribute);
  }
}

SQLRETURN GetStmtAttr(Statement* stmt, SQLINTEGER attribute, AttrValue* out) {
  stmt->diag.Clear();
  auto ulen = NumberAnswer(out, sizeof(SQLULEN));
  auto address = NumberAnswer(out, sizeof(void*));
  auto ptr = [&](const void* p) {
    return address(reinterpret_cast<uintptr_t>(p));
  };
  if (const FixedAttr* fixed = Fixed(attribute)) return ulen(fixed->value);
  if (DescriptorAttr(stmt, attribute, out)) return SQL_SUCCESS;
  switch (attribute) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      return ulen(stmt->row_array_size);
    case SQL_ATTR_ROW_BIND_TYPE:
      return ulen(stmt->row_bind_type);
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      return ptr(stmt->bind_offset_ptr);
    case SQL_ATTR_ROW_STATUS_PTR:
      return ptr(stmt->row_status_ptr);
    case SQL_ATTR_ROWS_FETCHED_PTR:
      return ptr(stmt->rows_fetched_ptr);
    case SQL_ATTR_MAX_ROWS:
      return ulen(stmt->max_rows);
    case SQL_ATTR_MAX_LENGTH:
      return ulen(stmt->max_length);
    case SQL_ATTR_METADATA_ID:
      return ulen(stmt->metadata_id);
    case SQL_ATTR_NOSCAN:
      return ulen(stmt->noscan);
    case SQL_ATTR_PARAMSET_SIZE:
      return ulen(stmt->paramset_size);
    case SQL_ATTR_PARAM_BIND_TYPE:
      return ulen(stmt->param_bind_type);
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      return ptr(stmt->param_bind_offset_ptr);
    case SQL_ATTR_PARAM_OPERATION_PTR:
      return ptr(stmt->param_operation_ptr);
    case SQL_ATTR_PARAM_STATUS_PTR:
      return ptr(stmt->param_status_ptr);
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      return ptr(stmt->params_processed_ptr);
    case SQL_ATTR_ENABLE_AUTO_IPD:
      return ulen(SQL_FALSE);
    case SQL_ATTR_KEYSET_SIZE:
      return ulen(0);
    case SQL_ATTR_SIMULATE_CURSOR:
      return ulen(SQL_SC_NON_UNIQUE);
    case SQL_ATTR_ROW_NUMBER:
      return ulen(stmt->cursor.current_row ? stmt->cursor.rows_handed : 0);
    default:
      return UnknownAttribute(stmt, "statement", attribute);
  }
}

}  // namespace lm::driver
