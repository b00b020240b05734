// The implicit descriptors' fields over the statement's bindings.
#include "driver/descriptors.h"

#include <cstdint>

#include "driver/c_types.h"
#include "driver/describe_col.h"

namespace lm::driver {
namespace {

bool IsApplication(const Descriptor* d) {
  return d->which == SQL_ATTR_APP_ROW_DESC ||
         d->which == SQL_ATTR_APP_PARAM_DESC;
}

// The bytes of a numeric field's value, as ODBC types each field.
int FieldBytes(SQLSMALLINT field) {
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
    case SQL_DESC_LENGTH:
      return sizeof(SQLULEN);
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_DISPLAY_SIZE:
      return sizeof(SQLLEN);
    case SQL_DESC_DATA_PTR:
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_ARRAY_STATUS_PTR:
    case SQL_DESC_BIND_OFFSET_PTR:
    case SQL_DESC_ROWS_PROCESSED_PTR:
      return sizeof(void*);
    case SQL_DESC_BIND_TYPE:
    case SQL_DESC_AUTO_UNIQUE_VALUE:
    case SQL_DESC_CASE_SENSITIVE:
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
    case SQL_DESC_NUM_PREC_RADIX:
      return sizeof(SQLINTEGER);
    default:
      return sizeof(SQLSMALLINT);
  }
}

SQLRETURN Refuse(Descriptor* d, const char* state, const std::string& why) {
  d->diag.Add(state, why);
  return SQL_ERROR;
}

SQLRETURN Number(AttrValue* out, SQLSMALLINT field, int64_t n) {
  return Answer(out,
                AttrValue::Number(static_cast<uint64_t>(n), FieldBytes(field)));
}

SQLRETURN Pointer(AttrValue* out, const void* p) {
  return Answer(
      out, AttrValue::Number(reinterpret_cast<uintptr_t>(p), sizeof(void*)));
}

// The concise type of a verbose type and a date-time subcode (SQL_DATETIME
// and SQL_CODE_DATE: SQL_C_TYPE_DATE); any other type as it is.
SQLSMALLINT Concise(SQLSMALLINT verbose, SQLSMALLINT code) {
  if (verbose != SQL_DATETIME) return verbose;
  switch (code) {
    case SQL_CODE_DATE:
      return SQL_TYPE_DATE;
    case SQL_CODE_TIME:
      return SQL_TYPE_TIME;
    default:
      return SQL_TYPE_TIMESTAMP;
  }
}

// The record count of an application descriptor: its highest bound record.
template <typename B>
size_t BoundCount(const std::vector<B>& records) {
  size_t n = records.size();
  while (n > 0 && !records[n - 1].bound) --n;
  return n;
}

// The application record `record` (from 1), made when it is past the last.
Binding* AppRecord(Descriptor* d, SQLSMALLINT record) {
  Statement* stmt = d->stmt;
  const auto n = static_cast<size_t>(record);
  if (d->which == SQL_ATTR_APP_ROW_DESC) {
    if (stmt->bindings.size() < n) stmt->bindings.resize(n);
    return &stmt->bindings[n - 1];
  }
  if (stmt->params.size() < n) stmt->params.resize(n);
  return &stmt->params[n - 1];
}

// A record of the application descriptors is bound once it points at a
// value or an indicator.
void Rebind(Binding* b) {
  b->bound = b->buffer != nullptr || b->indicator != nullptr;
}

SQLRETURN SetHeader(Descriptor* d, SQLSMALLINT field, SQLPOINTER value) {
  Statement* stmt = d->stmt;
  const auto number = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  const bool row =
      d->which == SQL_ATTR_APP_ROW_DESC || d->which == SQL_ATTR_IMP_ROW_DESC;
  if (d->which == SQL_ATTR_IMP_ROW_DESC && field != SQL_DESC_ARRAY_STATUS_PTR &&
      field != SQL_DESC_ROWS_PROCESSED_PTR) {
    return Refuse(d, "HY016", "the implementation row descriptor is read only");
  }
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
      if (!IsApplication(d)) break;
      if (number == 0)
        return Refuse(d, "HY024", "the array size must be 1 or more");
      (row ? stmt->row_array_size : stmt->paramset_size) = number;
      return SQL_SUCCESS;
    case SQL_DESC_BIND_TYPE:
      if (!IsApplication(d)) break;
      (row ? stmt->row_bind_type : stmt->param_bind_type) = number;
      return SQL_SUCCESS;
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!IsApplication(d)) break;
      if (row) {
        stmt->bind_offset_ptr = static_cast<SQLLEN*>(value);
      } else {
        stmt->param_bind_offset_ptr = static_cast<SQLULEN*>(value);
      }
      return SQL_SUCCESS;
    case SQL_DESC_ARRAY_STATUS_PTR:
      if (d->which == SQL_ATTR_IMP_ROW_DESC) {
        stmt->row_status_ptr = static_cast<SQLUSMALLINT*>(value);
      } else if (d->which == SQL_ATTR_APP_PARAM_DESC) {
        stmt->param_operation_ptr = static_cast<SQLUSMALLINT*>(value);
      } else if (d->which == SQL_ATTR_IMP_PARAM_DESC) {
        stmt->param_status_ptr = static_cast<SQLUSMALLINT*>(value);
      } else {
        return Refuse(d, "HYC00", "row operations are not supported");
      }
      return SQL_SUCCESS;
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (IsApplication(d)) break;
      (row ? stmt->rows_fetched_ptr : stmt->params_processed_ptr) =
          static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_DESC_COUNT: {
      if (!IsApplication(d)) break;
      if (number > kMaxColumns) {
        return Refuse(d, "07009",
                      "invalid record count " + std::to_string(number));
      }
      // Records past the count are unbound.
      if (row) {
        stmt->bindings.resize(number);
      } else {
        stmt->params.resize(number);
      }
      return SQL_SUCCESS;
    }
    default:
      break;
  }
  return Refuse(d, "HY091",
                "descriptor field " + std::to_string(field) +
                    " cannot be set on this descriptor");
}

SQLRETURN SetAppRecord(Descriptor* d, Binding* b, SQLSMALLINT field,
                       SQLPOINTER value) {
  const auto number = reinterpret_cast<intptr_t>(value);
  switch (field) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE: {
      // A new type gives the record the defaults of its precision and
      // scale; SQL_DATETIME waits for its subcode.
      auto type = static_cast<SQLSMALLINT>(number);
      if (d->which == SQL_ATTR_APP_PARAM_DESC && type != SQL_DATETIME &&
          type != SQL_C_DEFAULT && !IsConvertedCType(type)) {
        return Refuse(d, "HY003",
                      "parameters of C type " + std::to_string(type) +
                          " are not supported");
      }
      b->c_type = type;
      b->precision = kDefaultNumericPrecision;
      b->scale = 0;
      return SQL_SUCCESS;
    }
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      b->c_type = Concise(b->c_type, static_cast<SQLSMALLINT>(number));
      return SQL_SUCCESS;
    case SQL_DESC_OCTET_LENGTH:
      if (number < 0) return Refuse(d, "HY090", "negative buffer length");
      b->buffer_length = static_cast<SQLLEN>(number);
      return SQL_SUCCESS;
    case SQL_DESC_PRECISION:
      if (number < 1 || number > kMaxNumericPrecision) {
        return Refuse(d, "HY104",
                      "invalid precision value " + std::to_string(number));
      }
      b->precision = static_cast<SQLSMALLINT>(number);
      return SQL_SUCCESS;
    case SQL_DESC_SCALE:
      if (number < 0 || number > b->precision) {
        return Refuse(d, "HY104",
                      "invalid scale value " + std::to_string(number));
      }
      b->scale = static_cast<SQLSMALLINT>(number);
      return SQL_SUCCESS;
    case SQL_DESC_DATA_PTR:
      b->buffer = value;
      Rebind(b);
      return SQL_SUCCESS;
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
      b->indicator = static_cast<SQLLEN*>(value);
      Rebind(b);
      return SQL_SUCCESS;
    default:
      return Refuse(d, "HY091",
                    "descriptor field " + std::to_string(field) +
                        " cannot be set on an application descriptor");
  }
}

SQLRETURN SetParamRecord(Descriptor* d, ParamBinding* p, SQLSMALLINT field,
                         SQLPOINTER value) {
  const auto number = reinterpret_cast<intptr_t>(value);
  switch (field) {
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
      p->sql_type = static_cast<SQLSMALLINT>(number);
      p->column_size = 0;
      p->decimal_digits = 0;
      return SQL_SUCCESS;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      p->sql_type = Concise(p->sql_type, static_cast<SQLSMALLINT>(number));
      return SQL_SUCCESS;
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
      p->column_size = static_cast<SQLULEN>(number);
      return SQL_SUCCESS;
    case SQL_DESC_SCALE:
      p->decimal_digits = static_cast<SQLSMALLINT>(number);
      return SQL_SUCCESS;
    case SQL_DESC_PARAMETER_TYPE:
      if (number != SQL_PARAM_INPUT) {
        return Refuse(d, "HYC00", "only input parameters are supported");
      }
      return SQL_SUCCESS;
    default:
      return Refuse(d, "HY091",
                    "descriptor field " + std::to_string(field) +
                        " cannot be set on the implementation parameter "
                        "descriptor");
  }
}

SQLRETURN GetHeader(Descriptor* d, SQLSMALLINT field, AttrValue* out) {
  Statement* stmt = d->stmt;
  const bool row =
      d->which == SQL_ATTR_APP_ROW_DESC || d->which == SQL_ATTR_IMP_ROW_DESC;
  switch (field) {
    case SQL_DESC_ALLOC_TYPE:
      return Number(out, field, SQL_DESC_ALLOC_AUTO);
    case SQL_DESC_COUNT:
      switch (d->which) {
        case SQL_ATTR_APP_ROW_DESC:
          return Number(out, field, BoundCount(stmt->bindings));
        case SQL_ATTR_IMP_ROW_DESC:
          return Number(out, field, stmt->columns.size());
        default:
          return Number(out, field, BoundCount(stmt->params));
      }
    case SQL_DESC_ARRAY_SIZE:
      if (!IsApplication(d)) break;
      return Number(out, field,
                    row ? stmt->row_array_size : stmt->paramset_size);
    case SQL_DESC_BIND_TYPE:
      if (!IsApplication(d)) break;
      return Number(out, field,
                    row ? stmt->row_bind_type : stmt->param_bind_type);
    case SQL_DESC_BIND_OFFSET_PTR:
      if (!IsApplication(d)) break;
      return row ? Pointer(out, stmt->bind_offset_ptr)
                 : Pointer(out, stmt->param_bind_offset_ptr);
    case SQL_DESC_ARRAY_STATUS_PTR:
      switch (d->which) {
        case SQL_ATTR_IMP_ROW_DESC:
          return Pointer(out, stmt->row_status_ptr);
        case SQL_ATTR_APP_PARAM_DESC:
          return Pointer(out, stmt->param_operation_ptr);
        case SQL_ATTR_IMP_PARAM_DESC:
          return Pointer(out, stmt->param_status_ptr);
        default:
          return Pointer(out, nullptr);
      }
    case SQL_DESC_ROWS_PROCESSED_PTR:
      if (IsApplication(d)) break;
      return Pointer(out,
                     row ? stmt->rows_fetched_ptr : stmt->params_processed_ptr);
    default:
      break;
  }
  return Refuse(d, "HY091",
                "descriptor field " + std::to_string(field) +
                    " is not a field of this descriptor");
}

SQLRETURN GetAppRecord(Descriptor* d, const Binding& b, SQLSMALLINT field,
                       AttrValue* out) {
  switch (field) {
    case SQL_DESC_TYPE:
      return Number(out, field, VerboseType(b.c_type));
    case SQL_DESC_CONCISE_TYPE:
      return Number(out, field, b.c_type);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      return Number(out, field, DateTimeSubcode(b.c_type));
    case SQL_DESC_OCTET_LENGTH:
      return Number(out, field, b.buffer_length);
    case SQL_DESC_PRECISION:
      return Number(out, field, b.precision);
    case SQL_DESC_SCALE:
      return Number(out, field, b.scale);
    case SQL_DESC_DATA_PTR:
      return Pointer(out, b.buffer);
    case SQL_DESC_INDICATOR_PTR:
    case SQL_DESC_OCTET_LENGTH_PTR:
      return Pointer(out, b.indicator);
    default:
      return Refuse(d, "HY091",
                    "descriptor field " + std::to_string(field) +
                        " is not a field of an application descriptor");
  }
}

SQLRETURN GetParamRecord(Descriptor* d, const ParamBinding& p,
                         SQLSMALLINT field, AttrValue* out) {
  switch (field) {
    case SQL_DESC_TYPE:
      return Number(out, field, VerboseType(p.sql_type));
    case SQL_DESC_CONCISE_TYPE:
      return Number(out, field, p.sql_type);
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      return Number(out, field, DateTimeSubcode(p.sql_type));
    case SQL_DESC_LENGTH:
    case SQL_DESC_PRECISION:
      return Number(out, field, static_cast<int64_t>(p.column_size));
    case SQL_DESC_SCALE:
      return Number(out, field, p.decimal_digits);
    case SQL_DESC_PARAMETER_TYPE:
      return Number(out, field, p.io_type);
    case SQL_DESC_NULLABLE:
      return Number(out, field, SQL_NULLABLE);
    default:
      return Refuse(d, "HY091",
                    "descriptor field " + std::to_string(field) +
                        " is not a field of the implementation parameter "
                        "descriptor");
  }
}

// A record field of the implementation row descriptor: the column's
// attribute as SQLColAttribute gives it, in the field's own size.
SQLRETURN GetRowRecord(Descriptor* d, SQLSMALLINT record, SQLSMALLINT field,
                       AttrValue* out) {
  Statement* stmt = d->stmt;
  AttrValue v;
  const SQLRETURN rc =
      ColAttribute(stmt, static_cast<SQLUSMALLINT>(record), field, &v);
  if (!SQL_SUCCEEDED(rc)) {
    for (const DiagRecord& r : stmt->diag.records()) d->diag.Add(r);
    stmt->diag.Clear();
    return rc;
  }
  if (const auto* n = std::get_if<uint64_t>(&v.value)) {
    return Number(out, field, static_cast<int64_t>(*n));
  }
  return Answer(out, std::move(v));
}

}  // namespace

SQLRETURN SetDescField(Descriptor* d, SQLSMALLINT record, SQLSMALLINT field,
                       SQLPOINTER value) {
  d->diag.Clear();
  const bool header =
      field == SQL_DESC_ALLOC_TYPE || field == SQL_DESC_ARRAY_SIZE ||
      field == SQL_DESC_ARRAY_STATUS_PTR || field == SQL_DESC_BIND_OFFSET_PTR ||
      field == SQL_DESC_BIND_TYPE || field == SQL_DESC_COUNT ||
      field == SQL_DESC_ROWS_PROCESSED_PTR;
  if (header) return SetHeader(d, field, value);
  if (d->which == SQL_ATTR_IMP_ROW_DESC) {
    return Refuse(d, "HY016", "the implementation row descriptor is read only");
  }
  if (record < 1 || record > kMaxColumns) {
    return Refuse(d, "07009",
                  "invalid descriptor record " + std::to_string(record) +
                      " (bookmarks are not supported)");
  }
  if (d->which == SQL_ATTR_IMP_PARAM_DESC) {
    Statement* stmt = d->stmt;
    const auto n = static_cast<size_t>(record);
    if (stmt->params.size() < n) stmt->params.resize(n);
    return SetParamRecord(d, &stmt->params[n - 1], field, value);
  }
  return SetAppRecord(d, AppRecord(d, record), field, value);
}

SQLRETURN GetDescField(Descriptor* d, SQLSMALLINT record, SQLSMALLINT field,
                       AttrValue* out) {
  d->diag.Clear();
  const bool header =
      field == SQL_DESC_ALLOC_TYPE || field == SQL_DESC_ARRAY_SIZE ||
      field == SQL_DESC_ARRAY_STATUS_PTR || field == SQL_DESC_BIND_OFFSET_PTR ||
      field == SQL_DESC_BIND_TYPE || field == SQL_DESC_COUNT ||
      field == SQL_DESC_ROWS_PROCESSED_PTR;
  if (header) return GetHeader(d, field, out);
  if (record < 1 || record > kMaxColumns) {
    return Refuse(d, "07009",
                  "invalid descriptor record " + std::to_string(record) +
                      " (bookmarks are not supported)");
  }
  Statement* stmt = d->stmt;
  const auto n = static_cast<size_t>(record);
  switch (d->which) {
    case SQL_ATTR_IMP_ROW_DESC:
      return GetRowRecord(d, record, field, out);
    case SQL_ATTR_APP_ROW_DESC:
      if (n > stmt->bindings.size()) return SQL_NO_DATA;
      return GetAppRecord(d, stmt->bindings[n - 1], field, out);
    case SQL_ATTR_APP_PARAM_DESC:
      if (n > stmt->params.size()) return SQL_NO_DATA;
      return GetAppRecord(d, stmt->params[n - 1], field, out);
    default:
      if (n > stmt->params.size()) return SQL_NO_DATA;
      return GetParamRecord(d, stmt->params[n - 1], field, out);
  }
}

bool DescriptorAttr(Statement* stmt, SQLINTEGER attribute, AttrValue* out) {
  Descriptor* d = nullptr;
  switch (attribute) {
    case SQL_ATTR_APP_ROW_DESC:
      d = &stmt->ard;
      break;
    case SQL_ATTR_APP_PARAM_DESC:
      d = &stmt->apd;
      break;
    case SQL_ATTR_IMP_ROW_DESC:
      d = &stmt->ird;
      break;
    case SQL_ATTR_IMP_PARAM_DESC:
      d = &stmt->ipd;
      break;
    default:
      return false;
  }
  *out = AttrValue::Number(reinterpret_cast<uintptr_t>(d), sizeof(void*));
  return true;
}

SQLRETURN SetDescriptorAttr(Statement* stmt, SQLINTEGER attribute,
                            SQLPOINTER value) {
  if (attribute == SQL_ATTR_IMP_ROW_DESC ||
      attribute == SQL_ATTR_IMP_PARAM_DESC) {
    stmt->diag.Add("HY017",
                   "an implementation descriptor cannot be set on a statement");
    return SQL_ERROR;
  }
  Descriptor* own =
      attribute == SQL_ATTR_APP_ROW_DESC ? &stmt->ard : &stmt->apd;
  if (value == nullptr || value == own) return SQL_SUCCESS;
  stmt->diag.Add("HY024",
                 "only the statement's own implicit descriptor can be its "
                 "application descriptor (explicit descriptors are not "
                 "supported)");
  return SQL_ERROR;
}

}  // namespace lm::driver
