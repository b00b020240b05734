// The descriptor fields of the result's columns.
#include "driver/describe_col.h"

#include "driver/text_buffers.h"

namespace lm::driver {
namespace {

// HY010 before anything was prepared or run, 07009 for a column outside
// the result.
SQLRETURN DescribeError(Statement* stmt, SQLUSMALLINT column) {
  if (!stmt->IsDescribed()) {
    stmt->diag.Add("HY010", "no statement was prepared or executed");
    return SQL_ERROR;
  }
  if (!DescribePrepared(stmt)) return SQL_ERROR;
  if (!KnownColumn(stmt, column, " (bookmarks are not supported)")) {
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

}  // namespace

void BoundDescriptions(std::vector<ColumnInfo>* columns) {
  for (ColumnInfo& c : *columns) {
    if (c.sql_type != SQL_DECIMAL && c.sql_type != SQL_NUMERIC) continue;
    if (c.column_size == 0) {  // no size given: any number of digits
      c.column_size = kUnboundedNumericSize;
      c.decimal_digits = kUnboundedNumericScale;
      continue;
    }
    size_t longest =
        DecimalTextLength(static_cast<long>(c.column_size), c.decimal_digits);
    if (longest <= kMaxDecimalText) continue;
    c.sql_type = SQL_VARCHAR;
    c.column_size = longest;
    c.decimal_digits = 0;
  }
}

SQLRETURN DescribeCol(Statement* stmt, SQLUSMALLINT column,
                      const ColumnInfo** info) {
  stmt->diag.Clear();
  if (DescribeError(stmt, column) != SQL_SUCCESS) return SQL_ERROR;
  *info = &stmt->columns[column - 1];
  return SQL_SUCCESS;
}

SQLRETURN ColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                       AttrValue* out) {
  stmt->diag.Clear();
  auto answer = NumberAnswer(out, sizeof(SQLLEN));
  auto number = [&](int64_t n) { return answer(static_cast<uint64_t>(n)); };
  auto text = TextAnswer(out);
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (!stmt->IsDescribed()) {
      stmt->diag.Add("HY010", "no statement was prepared or executed");
      return SQL_ERROR;
    }
    if (!DescribePrepared(stmt)) return SQL_ERROR;
    return number(static_cast<int64_t>(stmt->columns.size()));
  }
  if (DescribeError(stmt, column) != SQL_SUCCESS) return SQL_ERROR;
  const ColumnInfo& c = stmt->columns[column - 1];
  bool odbc2 = OdbcVersion(stmt) == SQL_OV_ODBC2;
  switch (field) {
    case SQL_DESC_NAME:
    case SQL_COLUMN_NAME:
    case SQL_DESC_LABEL:
    case SQL_DESC_BASE_COLUMN_NAME:
      return text(c.name);
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LOCAL_TYPE_NAME:
      return text(c.type_name);
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_CATALOG_NAME:
      return text("");
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
      return text(IsCharType(c.sql_type) || IsDateTimeType(c.sql_type) ? "'"
                                                                       : "");
    case SQL_DESC_CONCISE_TYPE:  // also SQL_COLUMN_TYPE
      return number(odbc2 ? Odbc2Type(c.sql_type) : c.sql_type);
    case SQL_DESC_TYPE:
      return number(odbc2 ? Odbc2Type(c.sql_type) : VerboseType(c.sql_type));
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      return number(DateTimeSubcode(c.sql_type));
    case SQL_DESC_LENGTH:
      return number(static_cast<int64_t>(ColumnSize(c)));
    case SQL_DESC_OCTET_LENGTH:
    case SQL_COLUMN_LENGTH:
      return number(OctetLength(c));
    case SQL_DESC_PRECISION:
      if (IsDateTimeType(c.sql_type)) return number(c.decimal_digits);
      return number(static_cast<int64_t>(ColumnSize(c)));
    case SQL_COLUMN_PRECISION:
      return number(static_cast<int64_t>(ColumnSize(c)));
    case SQL_DESC_SCALE:
    case SQL_COLUMN_SCALE:
      return number(c.decimal_digits);
    case SQL_DESC_DISPLAY_SIZE:
      return number(DisplaySize(c));
    case SQL_DESC_NULLABLE:
    case SQL_COLUMN_NULLABLE:
      return number(c.nullable);
    case SQL_DESC_UNSIGNED:
      return number(IsUnsigned(c.sql_type) ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_FIXED_PREC_SCALE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_ROWVER:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      return number(SQL_FALSE);
    case SQL_DESC_CASE_SENSITIVE:
      return number(IsCharType(c.sql_type) ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_SEARCHABLE:
      return number(IsBinaryType(c.sql_type) ? SQL_PRED_BASIC
                                             : SQL_PRED_SEARCHABLE);
    case SQL_DESC_UPDATABLE:
      return number(SQL_ATTR_READWRITE_UNKNOWN);
    case SQL_DESC_NUM_PREC_RADIX:
      return number(NumPrecRadix(c.sql_type));
    case SQL_DESC_UNNAMED:
      return number(c.name.empty() ? SQL_UNNAMED : SQL_NAMED);
    default:
      stmt->diag.Add("HY091",
                     "unknown column attribute " + std::to_string(field));
      return SQL_ERROR;
  }
}

SQLRETURN WriteColumnDescription(Statement* stmt, SQLUSMALLINT column,
                                 SQLPOINTER name, SQLSMALLINT capacity,
                                 SQLSMALLINT* name_length,
                                 SQLSMALLINT* data_type, SQLULEN* column_size,
                                 SQLSMALLINT* decimal_digits,
                                 SQLSMALLINT* nullable, bool wide) {
  const ColumnInfo* info = nullptr;
  SQLRETURN rc = DescribeCol(stmt, column, &info);
  if (!SQL_SUCCEEDED(rc)) return rc;
  bool fit = TextOut(info->name, name, capacity, wide, false, name_length);
  if (data_type) {
    *data_type = OdbcVersion(stmt) == SQL_OV_ODBC2 ? Odbc2Type(info->sql_type)
                                                   : info->sql_type;
  }
  if (column_size) *column_size = ColumnSize(*info);
  if (decimal_digits) *decimal_digits = info->decimal_digits;
  if (nullable) *nullable = info->nullable;
  return Cut(stmt, rc, fit);
}

SQLRETURN WriteColumnAttribute(Statement* stmt, SQLUSMALLINT column,
                               SQLUSMALLINT field, SQLPOINTER text,
                               SQLSMALLINT capacity, SQLSMALLINT* length,
                               SQLLEN* numeric, bool wide) {
  AttrValue v;
  SQLRETURN rc = ColAttribute(stmt, column, field, &v);
  if (!SQL_SUCCEEDED(rc)) return rc;
  if (const auto* s = std::get_if<std::string>(&v.value)) {
    return Cut(stmt, rc, TextOut(*s, text, capacity, wide, true, length));
  }
  if (numeric) *numeric = static_cast<SQLLEN>(std::get<uint64_t>(v.value));
  return rc;
}

}  // namespace lm::driver
