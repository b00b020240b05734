// Bounded copies and decimal reads into the caller's records.
#include "bridge/record_fields.h"

#include <cstring>
#include <limits>

namespace lm {

// With width 5, "abcdef" is cut to "abcd" and one NUL, while "ab" is followed by three NULs.
void CopyText(std::string_view value, char* field, size_t width) {
  // Without this return, width - 1 would wrap to the largest size_t and the copy would run past
  // the field.
  if (width == 0) return;
  size_t length = value.size() < width - 1 ? value.size() : width - 1;
  // An empty view may carry no pointer at all, which memcpy must not see.
  if (length != 0) std::memcpy(field, value.data(), length);
  // length is at most width - 1, so at least one NUL is written, and no tail of a longer earlier
  // value survives.
  std::memset(field + length, 0, width - length);
}

// For " -12x" the space is skipped, the sign noted, the digits give -12 and the x ends the
// reading.
int32_t ParseDecimal(std::string_view value) {
  size_t i = 0;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
  };
  while (i < value.size() && is_space(value[i])) ++i;
  // One sign at most is taken: "+-5" stops at the second sign with no digits read and gives 0.
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that INT32_MIN needs no special case.
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    number = number * 10 - (value[i] - '0');
    if (number < kMin) {
      // One below kMin marks "out of range" for both signs. Resetting to it after each further
      // digit keeps the 64-bit product from overflowing, however long the value is.
      number = kMin - 1;  // saturated; keep consuming digits
    }
  }
  if (negative) {
    return number < kMin ? std::numeric_limits<int32_t>::min()
                         : static_cast<int32_t>(number);
  }
  // "2147483648" lands exactly on kMin and is not saturated above, so the positive limit needs its
  // own test here. With a minus sign the same digits are a valid INT32_MIN.
  return -number > std::numeric_limits<int32_t>::max()
             ? std::numeric_limits<int32_t>::max()
             : static_cast<int32_t>(-number);
}

void RecordFiller::OnArg(std::string_view name, std::string_view value) {
  for (size_t i = 0; i < count_; ++i) {
    const RecordField& field = fields_[i];
    if (name != field.name) continue;
    char* target = record_ + field.offset;
    if (field.kind == RecordField::kText) {
      CopyText(value, target, field.width);
    } else {
      int32_t number = ParseDecimal(value);
      // The target is a bare byte address inside the record, so the number is copied as bytes,
      // with no cast to an int pointer.
      std::memcpy(target, &number, sizeof number);
    }
    return;
  }
}

namespace {

// The member's own name becomes the Arg name, so renaming a member in the record also changes
// which reply value fills it. The member must be a char array, since sizeof supplies the width.
#define LM_TEXT(record, field) \
  { #field, RecordField::kText, offsetof(record, field), sizeof(record::field) }
#define LM_DECIMAL(record, field) \
  { #field, RecordField::kDecimal, offsetof(record, field), sizeof(int32_t) }

const RecordField kConnectionResultFields[] = {
    LM_DECIMAL(ConnectionResult, env_handle),
    LM_DECIMAL(ConnectionResult, connection_handle),
    LM_DECIMAL(ConnectionResult, port_number),
    LM_TEXT(ConnectionResult, server_id),
    LM_DECIMAL(ConnectionResult, no_of_result_sets),
    LM_DECIMAL(ConnectionResult, native_error_code),
    LM_TEXT(ConnectionResult, error),
    LM_TEXT(ConnectionResult, information),
};

const RecordField kStatementResultFields[] = {
    LM_TEXT(StatementResult, class_name),
    LM_DECIMAL(StatementResult, no_of_columns),
    LM_TEXT(StatementResult, display_column),
    LM_DECIMAL(StatementResult, VEP_error_code),
    LM_TEXT(StatementResult, error_text),
    LM_DECIMAL(StatementResult, no_of_tags),
};

const RecordField kFetchResultFields[] = {
    LM_DECIMAL(FetchResult, no_of_result_sets),
    LM_DECIMAL(FetchResult, native_error_code),
    LM_TEXT(FetchResult, error),
    LM_TEXT(FetchResult, information),
};

#undef LM_TEXT
#undef LM_DECIMAL

// The record's type is lost in the void pointer, so the compiler cannot catch a table paired with
// the wrong record. The filler keeps a pointer to the table, which is sound because the tables
// have static storage.
template <size_t N>
RecordFiller MakeFiller(void* record, const RecordField (&fields)[N]) {
  return RecordFiller(record, fields, N);
}

}  // namespace

RecordFiller ConnectionResultFiller(ConnectionResult* result) {
  return MakeFiller(result, kConnectionResultFields);
}
RecordFiller StatementResultFiller(StatementResult* result) {
  return MakeFiller(result, kStatementResultFields);
}
RecordFiller FetchResultFiller(FetchResult* result) {
  return MakeFiller(result, kFetchResultFields);
}

}  // namespace lm
