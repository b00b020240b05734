// Field conversions: text, wide text and binary in pieces; numbers, dates
// and times parsed without regard to the process's locale.
#include "driver/value_convert.h"

#include <sqlucode.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>

#include "common/hex.h"
#include "driver/text_encoding.h"
#include "driver/text_view.h"

namespace lm::driver {
namespace {

// from_chars takes no leading '+'.
std::string_view DropPlus(std::string_view text) {
  // "+5" becomes "5", while "+-5" and "++5" keep their plus so that from_chars refuses them;
  // dropping it would let "+-5" read as -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  return text;
}

// Boolean words as the numbers they stand for; other texts unchanged.
std::string_view BooleanAsNumber(std::string_view text) {
  // A number's text begins with its sign or digit; only words are looked at.
  if (!text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) {
    return text;
  }
  // The trimmed view serves the comparison only. A text that is no boolean word goes back with its
  // blanks, which the number parsers trim themselves.
  std::string_view t = TrimBlanks(text);
  if (EqualsNoCase(t, "t") || EqualsNoCase(t, "true")) return "1";
  if (EqualsNoCase(t, "f") || EqualsNoCase(t, "false")) return "0";
  return text;
}

// Parses digits of exactly n characters at text[*pos].
bool Digits(std::string_view text, size_t* pos, size_t n, int* out) {
  // *pos and *out change only on success, so a failed call leaves the position at the start of the
  // group. Callers ask for at most four digits, which an int holds easily.
  if (*pos + n > text.size()) return false;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *pos += n;
  *out = value;
  return true;
}

// Steps over c when it stands at *pos; the end of the text counts as a mismatch.
bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// Parses three numbers at text[*pos] joined by separator, the first of
// first_width digits and the other two of two ("2024-01-31", "10:00:00").
bool ThreeNumbers(std::string_view text, size_t* pos, size_t first_width,
                  char separator, int* first, int* second, int* third) {
  // Each step starts where the one before it stopped, and the first failure ends the chain. The
  // numbers after that point stay unset, so callers must test the result before they read them.
  return Digits(text, pos, first_width, first) &&
         Expect(text, pos, separator) && Digits(text, pos, 2, second) &&
         Expect(text, pos, separator) && Digits(text, pos, 2, third);
}

bool ParseDatePart(std::string_view text, size_t* pos,
                   SQL_TIMESTAMP_STRUCT* out) {
  int year, month, day;
  if (!ThreeNumbers(text, pos, 4, '-', &year, &month, &day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  // Four digits give at most 9999, which fits the signed 16-bit year.
  out->year = static_cast<SQLSMALLINT>(year);
  out->month = static_cast<SQLUSMALLINT>(month);
  out->day = static_cast<SQLUSMALLINT>(day);
  return true;
}

bool ParseTimePart(std::string_view text, size_t* pos,
                   SQL_TIMESTAMP_STRUCT* out) {
  int hour, minute, second;
  if (!ThreeNumbers(text, pos, 2, ':', &hour, &minute, &second)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  out->hour = static_cast<SQLUSMALLINT>(hour);
  out->minute = static_cast<SQLUSMALLINT>(minute);
  out->second = static_cast<SQLUSMALLINT>(second);
  out->fraction = 0;
  if (*pos < text.size() && text[*pos] == '.') {
    ++*pos;
    size_t digits = 0;
    SQLUINTEGER fraction = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
      // The fraction counts billionths of a second, so nine digits are kept; further ones are
      // stepped over but dropped, which keeps the value within 32 bits.
      if (digits < 9) {
        fraction = fraction * 10 + static_cast<SQLUINTEGER>(text[*pos] - '0');
      }
      ++digits;
      ++*pos;
    }
    // A point needs at least one digit after it: "10:00:00." is refused.
    if (digits == 0) return false;
    // Scales a short fraction up to billionths: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (size_t d = digits; d < 9; ++d) fraction *= 10;
    out->fraction = fraction;
  }
  return true;
}

void AddTruncated(Diagnostics* diag) {
  diag->Add("01004", "string data, right truncated");
}

SQLRETURN Fail(Diagnostics* diag, const char* state, std::string text) {
  diag->Add(state, text);
  return SQL_ERROR;
}

std::string HexUpper(std::string_view bytes) {
  return Hex(bytes, HexCase::kUpper);
}

// Hands out the next piece of a converted text or binary value. terminator
// is the size of the NUL the target needs (1 narrow, 2 wide, 0 binary).
// Each piece but the last fills the buffer, in whole units of the target:
// a UTF-8 sequence or a UTF-16 surrogate pair may end one piece and go on
// in the next, as readers that join the pieces expect (they count on a
// piece of the buffer's length and on the length left from its start).
SQLRETURN CopyPiece(std::string_view value, size_t terminator,
                    const Target& target, PieceState* pieces,
                    Diagnostics* diag) {
  size_t offset = pieces ? pieces->offset : 0;
  size_t remaining = value.size() - offset;
  size_t copied = 0;
  if (target.buffer != nullptr &&
      target.buffer_length >= static_cast<SQLLEN>(terminator) &&
      target.buffer_length > 0) {
    size_t room = static_cast<size_t>(target.buffer_length) - terminator;
    if (terminator == 2) room &= ~static_cast<size_t>(1);
    copied = remaining < room ? remaining : room;
    auto* out = static_cast<char*>(target.buffer);
    std::memcpy(out, value.data() + offset, copied);
    std::memset(out + copied, 0, terminator);
  }
  if (target.indicator != nullptr) {
    *target.indicator = static_cast<SQLLEN>(remaining);
  }
  if (copied < remaining) {
    if (pieces) pieces->offset += copied;
    AddTruncated(diag);
    return SQL_SUCCESS_WITH_INFO;
  }
  if (pieces) {
    pieces->offset = value.size();
    pieces->finished = true;
  }
  return SQL_SUCCESS;
}

// Which field the converted form in a thread's buffers is of: its bytes in
// the batch and the C type asked for.
struct ConvertedField {
  const char* data = nullptr;
  size_t size = 0;
  SQLSMALLINT c_type = 0;
  bool wide = false;       // the form is in the UTF-16 buffer
  bool converted = false;  // there is a form apart from the field's bytes
  bool Is(std::string_view text, SQLSMALLINT type) const {
    return converted && data == text.data() && size == text.size() &&
           c_type == type;
  }
};

// A UTF-8 text converted to UTF-16 straight into the target, when the
// whole of it fits there at once (its bytes are as many units at most):
// the common case of a text read whole, with no buffer in between. False,
// with nothing written, when it may not fit, the value is to be cut at
// max_length or handed out in pieces, or the host set is not UTF-8.
bool WideStraightIntoTarget(std::string_view text, const Target& target,
                            PieceState* pieces, SQLULEN max_length) {
  if (target.buffer == nullptr || target.buffer_length < 0 ||
      (pieces != nullptr && pieces->offset != 0) ||
      reinterpret_cast<uintptr_t>(target.buffer) % alignof(char16_t) != 0) {
    return false;
  }
  const size_t room = static_cast<size_t>(target.buffer_length);
  if (text.size() >= room / 2 ||
      (max_length > 0 && text.size() * 2 > max_length) || !HostIsUtf8()) {
    return false;
  }
  auto* out = static_cast<char16_t*>(target.buffer);
  const size_t units = Utf8ToUtf16(text, out);
  out[units] = 0;
  if (target.indicator != nullptr) {
    *target.indicator = static_cast<SQLLEN>(units * sizeof(char16_t));
  }
  if (pieces) {
    pieces->offset = units * sizeof(char16_t);
    pieces->finished = true;
  }
  return true;
}

template <typename T>
SQLRETURN StoreFixed(const T& value, const Target& target, PieceState* pieces,
                     SQLRETURN rc) {
  // The size comes from T alone and buffer_length is not consulted, so the buffer must hold a
  // whole T. memcpy asks no alignment of it.
  if (target.buffer != nullptr)
    std::memcpy(target.buffer, &value, sizeof value);
  if (target.indicator != nullptr) *target.indicator = sizeof value;
  // A fixed-size value has no pieces: one call delivers all of it.
  if (pieces) pieces->finished = true;
  return rc;
}

SQLRETURN NumberFailure(NumberStatus status, std::string_view text,
                        Diagnostics* diag) {
  // Callers pass the field's own text rather than the result of BooleanAsNumber, so the message
  // quotes what the column held.
  if (status == NumberStatus::kOutOfRange) {
    return Fail(diag, "22003",
                "numeric value out of range: " + std::string(text));
  }
  return Fail(diag, "22018",
              "invalid character value for a number: " + std::string(text));
}

// An integer target of C type Int, signed or unsigned.
template <typename Int>
SQLRETURN ConvertInteger(std::string_view text, const Target& target,
                         PieceState* pieces, Diagnostics* diag) {
  // Parsed at 64 bits and checked against the limits of Int, so "300" for a signed char is
  // reported as out of range instead of wrapping.
  std::conditional_t<std::is_signed_v<Int>, int64_t, uint64_t> value = 0;
  NumberStatus status;
  if constexpr (std::is_signed_v<Int>) {
    status =
        ParseInteger(BooleanAsNumber(text), std::numeric_limits<Int>::min(),
                     std::numeric_limits<Int>::max(), &value);
  } else {
    status = ParseUnsigned(BooleanAsNumber(text),
                           std::numeric_limits<Int>::max(), &value);
  }
  if (status == NumberStatus::kInvalid || status == NumberStatus::kOutOfRange) {
    return NumberFailure(status, text, diag);
  }
  SQLRETURN rc = SQL_SUCCESS;
  // A lost fraction is only a warning: "12.7" still stores 12.
  if (status == NumberStatus::kFractionTruncated) {
    diag->Add("01S07", "fractional truncation");
    rc = SQL_SUCCESS_WITH_INFO;
  }
  // The parser has already held the value within the limits of Int, so the cast loses nothing.
  return StoreFixed(static_cast<Int>(value), target, pieces, rc);
}

// A decimal column's value as the plain text a reader is given
// (decimal_text.h): 22018 for what is no number, 22003 for a whole part too
// long for any reader, 01S07 (once, with the first piece) when digits after
// the point had to go.
SQLRETURN DecimalText(std::string_view text, const PieceState* pieces,
                      std::string* out, Diagnostics* diag) {
  switch (DecimalColumnText(text, out)) {
    case DecimalStatus::kInvalid:
      return NumberFailure(NumberStatus::kInvalid, text.substr(0, 64), diag);
    case DecimalStatus::kOutOfRange:
      return Fail(diag, "22003",
                  "numeric value out of range: a decimal of more than " +
                      std::to_string(kMaxDecimalText) + " characters");
    case DecimalStatus::kFractionCut:
      if (pieces == nullptr || pieces->offset == 0) {
        diag->Add("01S07", "fractional truncation");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    case DecimalStatus::kExact:
      break;
  }
  return SQL_SUCCESS;
}

// SQL_C_NUMERIC at the target's precision and scale.
SQLRETURN ConvertNumeric(std::string_view text, const Target& target,
                         PieceState* pieces, Diagnostics* diag) {
  if (target.precision < 1 || target.precision > kMaxNumericPrecision) {
    return Fail(diag, "HY104",
                "invalid precision value " + std::to_string(target.precision) +
                    " for SQL_C_NUMERIC (1 to " +
                    std::to_string(kMaxNumericPrecision) + ")");
  }
  SQL_NUMERIC_STRUCT value;
  SQLRETURN rc = SQL_SUCCESS;
  switch (TextToNumeric(BooleanAsNumber(text), target.precision, target.scale,
                        &value)) {
    case DecimalStatus::kInvalid:
      return NumberFailure(NumberStatus::kInvalid, text.substr(0, 64), diag);
    case DecimalStatus::kOutOfRange:
      return Fail(
          diag, "22003",
          "numeric value out of range: " + std::string(text.substr(0, 64)) +
              " at precision " + std::to_string(target.precision) +
              " and scale " + std::to_string(target.scale));
    case DecimalStatus::kFractionCut:
      diag->Add("01S07", "fractional truncation");
      rc = SQL_SUCCESS_WITH_INFO;
      break;
    case DecimalStatus::kExact:
      break;
  }
  return StoreFixed(value, target, pieces, rc);
}

SQLRETURN ConvertDateTime(SQLSMALLINT c_type, std::string_view text,
                          const Target& target, PieceState* pieces,
                          Diagnostics* diag) {
  // Every date or time target is parsed into a full timestamp first; the cases below then take the
  // parts they need and decide whether a dropped part deserves a warning.
  SQL_TIMESTAMP_STRUCT ts{};
  bool has_date = false, has_time = false;
  if (!ParseTimestamp(text, &ts, &has_date, &has_time)) {
    return Fail(diag, "22018",
                "invalid date or time value: " + std::string(text));
  }
  SQLRETURN rc = SQL_SUCCESS;
  switch (c_type) {
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      if (!has_date) {
        return Fail(diag, "22018", "not a date: " + std::string(text));
      }
      // Midnight counts as no loss: "2024-01-31 00:00:00" converts to a date without a warning,
      // "2024-01-31 10:00:00" with one.
      if (ts.hour || ts.minute || ts.second || ts.fraction) {
        diag->Add("01S07", "fractional truncation: the time was dropped");
        rc = SQL_SUCCESS_WITH_INFO;
      }
      SQL_DATE_STRUCT d{ts.year, ts.month, ts.day};
      return StoreFixed(d, target, pieces, rc);
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      if (!has_time) {
        return Fail(diag, "22018", "not a time: " + std::string(text));
      }
      // Only a fraction raises the warning here; a date in front of the time is dropped silently.
      if (ts.fraction) {
        diag->Add("01S07", "fractional truncation: the fraction was dropped");
        rc = SQL_SUCCESS_WITH_INFO;
      }
      SQL_TIME_STRUCT t{ts.hour, ts.minute, ts.second};
      return StoreFixed(t, target, pieces, rc);
    }
    default: {  // a timestamp; a time alone takes today's date
      // Today is taken in the process's local time zone. struct tm counts years from 1900 and
      // months from 0, hence the two adjustments. A date alone needs no such step, as its time
      // fields are already zero, meaning midnight.
      if (!has_date) {
        time_t now = time(nullptr);
        struct tm local {};
        localtime_r(&now, &local);
        ts.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
        ts.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
        ts.day = static_cast<SQLUSMALLINT>(local.tm_mday);
      }
      return StoreFixed(ts, target, pieces, rc);
    }
  }
}

}  // namespace

namespace {

// ParseInteger and ParseUnsigned: the digits exactly, or else a decimal
// number whose whole part is taken.
template <typename Whole>
NumberStatus ParseWhole(std::string_view text, Whole min, Whole max,
                        Whole* out) {
  // Tries the text as plain digits first, which keeps all 64 bits exact, and falls back to a
  // double only for forms such as "12.5" or "1e3". The checks in between catch values that the
  // double would round into range.
  text = DropPlus(TrimBlanks(text));
  if (text.empty()) return NumberStatus::kInvalid;
  Whole value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // Only a text read to its end is settled here; "12.5" stops at the point and goes on below.
  if (ec == std::errc() && end == text.data() + text.size()) {
    if (value < min || value > max) return NumberStatus::kOutOfRange;
    *out = value;
    return NumberStatus::kExact;
  }
  // Digits beyond the type's range: a double would round them onto its
  // limit (-9223372036854775809 reads as INT64_MIN), so they are out of
  // range as they stand.
  if (ec == std::errc::result_out_of_range &&
      end == text.data() + text.size()) {
    return NumberStatus::kOutOfRange;
  }
  // A whole part of more digits than any limit has, with a fraction after
  // it: out of range too, whatever the double makes of it.
  {
    // "-9223372036854775809.5" becomes INT64_MIN as a double and would pass the range check
    // further down, so its whole part is parsed as an integer here to see the overflow.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    size_t point = digits.find('.');
    std::string_view whole_part = digits.substr(0, point);
    if (point != std::string_view::npos && !whole_part.empty() &&
        whole_part.find_first_not_of("0123456789") == std::string_view::npos &&
        digits.substr(point + 1).find_first_not_of("0123456789") ==
            std::string_view::npos) {
      Whole w = 0;
      // Runs from the sign, if there is one, up to the point, so that the lower limit applies to
      // negative numbers.
      std::string_view signed_whole =
          text.substr(0, static_cast<size_t>(whole_part.data() - text.data()) +
                             whole_part.size());
      auto [wend, wec] = std::from_chars(
          signed_whole.data(), signed_whole.data() + signed_whole.size(), w);
      (void)wend;
      if (wec == std::errc::result_out_of_range) {
        return NumberStatus::kOutOfRange;
      }
    }
  }
  double real = 0;
  // NaN must be refused here because it compares false with both limits below. An infinity goes on
  // and ends as out of range.
  if (!ParseDouble(text, &real) || std::isnan(real)) {
    return NumberStatus::kInvalid;
  }
  // Cut toward zero before the range check, so "127.9" fits a signed char as 127. For int64_t the
  // maximum already rounds to 2^63 as a double, and the >= test refuses that value.
  double whole = std::trunc(real);
  // Compare in double: max + 1 is exact for the limits of every C integer.
  if (whole < static_cast<double>(min) ||
      whole >= static_cast<double>(max) + 1.0) {
    return NumberStatus::kOutOfRange;
  }
  *out = static_cast<Whole>(whole);
  // "12.0" and "1e3" lose nothing and count as exact.
  return whole == real ? NumberStatus::kExact
                       : NumberStatus::kFractionTruncated;
}

}  // namespace

NumberStatus ParseInteger(std::string_view text, int64_t min, int64_t max,
                          int64_t* out) {
  return ParseWhole(text, min, max, out);
}

NumberStatus ParseUnsigned(std::string_view text, uint64_t max, uint64_t* out) {
  // The type is named because the literal 0 is an int and would clash with uint64_t in deduction.
  // A negative text such as "-5" fails as unsigned digits, then reads as a double below 0 and
  // comes out as out of range.
  return ParseWhole<uint64_t>(text, 0, max, out);
}

bool ParseDouble(std::string_view text, double* out) {
  text = DropPlus(TrimBlanks(text));
  if (text.empty()) return false;
  // The whole text must be used up, so "12abc" fails. *out may have been written by then; use it
  // only after a true result.
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseTimestamp(std::string_view text, SQL_TIMESTAMP_STRUCT* out,
                    bool* has_date, bool* has_time) {
  text = TrimBlanks(text);
  *out = SQL_TIMESTAMP_STRUCT{};
  *has_date = *has_time = false;
  size_t pos = 0;
  // A '-' as the fifth character marks a leading date; a time alone, such as "10:00:00.123", has a
  // digit there.
  if (text.size() >= 10 && text[4] == '-') {
    if (!ParseDatePart(text, &pos, out)) return false;
    *has_date = true;
    // A date alone is complete, and the time fields keep the zeros set above.
    if (pos == text.size()) return true;
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
  }
  if (!ParseTimePart(text, &pos, out)) return false;
  *has_time = true;
  // Anything after the time, a zone offset for example, makes the text invalid.
  return pos == text.size();
}

bool DecodeBinary(std::string_view text, std::string* out) {
  out->clear();
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') {
    out->assign(text.data(), text.size());
    return true;
  }
  return AppendBytesOfHex(text.substr(2), out);
}

bool ParseGuid(std::string_view text, SQLGUID* out) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  uint8_t bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(text[i]), lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  out->Data1 = static_cast<uint32_t>(bytes[0]) << 24 |
               static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  out->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  out->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int k = 0; k < 8; ++k) out->Data4[k] = bytes[8 + k];
  return true;
}

SQLRETURN ConvertField(const ColumnInfo& column,
                       std::optional<std::string_view> field,
                       const Target& target, PieceState* pieces,
                       SQLULEN max_length, Diagnostics* diag) {
  if (pieces && pieces->finished) return SQL_NO_DATA;
  if (!field) {
    if (target.indicator == nullptr) {
      return Fail(diag, "22002",
                  "the value is NULL and no indicator variable was given");
    }
    *target.indicator = SQL_NULL_DATA;
    if (pieces) pieces->finished = true;
    return SQL_SUCCESS;
  }
  std::string_view text = *field;
  SQLSMALLINT c_type = target.c_type == SQL_C_DEFAULT
                           ? DefaultCType(column.sql_type)
                           : target.c_type;
  switch (c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_BINARY: {
      // The value in the target's form: the field's bytes, a blob's bytes
      // or its hex digits, or UTF-16. The forms that need converting are
      // made in buffers of the calling thread that keep their room from one
      // field to the next, so that a row costs no allocation.
      thread_local std::string bytes;
      thread_local std::u16string wide;
      // A value handed out in pieces is converted once: the next pieces of
      // the same field (the same bytes of the batch, the same C type) take
      // the converted form kept from the first.
      thread_local ConvertedField kept;
      const bool go_on =
          pieces != nullptr && pieces->offset > 0 && kept.Is(text, c_type);
      std::string_view value = text;
      SQLRETURN decimal_rc = SQL_SUCCESS;
      if (go_on) {
        value = kept.wide ? std::string_view(
                                reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(char16_t))
                          : std::string_view(bytes);
      } else {
        kept = ConvertedField{};
        if ((column.sql_type == SQL_NUMERIC ||
             column.sql_type == SQL_DECIMAL) &&
            c_type != SQL_C_BINARY) {
          decimal_rc = DecimalText(text, pieces, &bytes, diag);
          if (decimal_rc == SQL_ERROR) return SQL_ERROR;
          value = bytes;
        } else if (IsBinaryType(column.sql_type)) {
          if (!DecodeBinary(text, &bytes)) {
            return Fail(diag, "22018", "the binary value is not in hex form");
          }
          if (c_type != SQL_C_BINARY) bytes = HexUpper(bytes);
          value = bytes;
        } else if (column.sql_type == SQL_GUID && c_type != SQL_C_BINARY) {
          // A GUID read as text has its hex digits in upper case, whatever
          // case the engine writes it in.
          bytes.assign(text);
          for (char& ch : bytes) {
            if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
          }
          value = bytes;
        }
        if (c_type == SQL_C_WCHAR && value.data() == text.data() &&
            WideStraightIntoTarget(text, target, pieces, max_length)) {
          return SQL_SUCCESS;
        }
        if (c_type == SQL_C_WCHAR) {
          NarrowToWide(value, &wide);
          value = std::string_view(reinterpret_cast<const char*>(wide.data()),
                                   wide.size() * sizeof(char16_t));
        }
        kept =
            ConvertedField{text.data(), text.size(), c_type,
                           c_type == SQL_C_WCHAR, value.data() != text.data()};
      }
      if (max_length > 0 && value.size() > max_length) {
        value = value.substr(
            0, c_type == SQL_C_WCHAR ? max_length & ~SQLULEN{1} : max_length);
      }
      size_t terminator = c_type == SQL_C_CHAR    ? 1
                          : c_type == SQL_C_WCHAR ? 2
                                                  : 0;
      SQLRETURN rc = CopyPiece(value, terminator, target, pieces, diag);
      if (rc == SQL_SUCCESS) rc = decimal_rc;
      if (pieces == nullptr || pieces->finished || !kept.converted) {
        kept = ConvertedField{};
        // A thread keeps no more room than an ordinary field needs.
        constexpr size_t kKeep = 64 * 1024;
        if (bytes.capacity() > kKeep) std::string().swap(bytes);
        if (wide.capacity() > kKeep / 2) std::u16string().swap(wide);
      }
      return rc;
    }
    case SQL_C_BIT: {
      double value = 0;
      std::string_view number = BooleanAsNumber(text);
      if (!ParseDouble(number, &value) || std::isnan(value)) {
        return NumberFailure(NumberStatus::kInvalid, text, diag);
      }
      if (value < 0 || value >= 2) {
        return NumberFailure(NumberStatus::kOutOfRange, text, diag);
      }
      SQLRETURN rc = SQL_SUCCESS;
      if (value != 0 && value != 1) {
        diag->Add("01S07", "fractional truncation");
        rc = SQL_SUCCESS_WITH_INFO;
      }
      unsigned char bit = value >= 1 ? 1 : 0;
      return StoreFixed(bit, target, pieces, rc);
    }
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      return ConvertInteger<signed char>(text, target, pieces, diag);
    case SQL_C_UTINYINT:
      return ConvertInteger<unsigned char>(text, target, pieces, diag);
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return ConvertInteger<SQLSMALLINT>(text, target, pieces, diag);
    case SQL_C_USHORT:
      return ConvertInteger<SQLUSMALLINT>(text, target, pieces, diag);
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return ConvertInteger<SQLINTEGER>(text, target, pieces, diag);
    case SQL_C_ULONG:
      return ConvertInteger<SQLUINTEGER>(text, target, pieces, diag);
    case SQL_C_SBIGINT:
      return ConvertInteger<int64_t>(text, target, pieces, diag);
    case SQL_C_UBIGINT:
      return ConvertInteger<uint64_t>(text, target, pieces, diag);
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      double value = 0;
      if (!ParseDouble(BooleanAsNumber(text), &value)) {
        return NumberFailure(NumberStatus::kInvalid, text, diag);
      }
      if (c_type == SQL_C_DOUBLE) {
        return StoreFixed(value, target, pieces, SQL_SUCCESS);
      }
      if (std::isfinite(value) &&
          std::fabs(value) > std::numeric_limits<float>::max()) {
        return NumberFailure(NumberStatus::kOutOfRange, text, diag);
      }
      return StoreFixed(static_cast<float>(value), target, pieces, SQL_SUCCESS);
    }
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return ConvertDateTime(c_type, text, target, pieces, diag);
    case SQL_C_NUMERIC:
      return ConvertNumeric(text, target, pieces, diag);
    case SQL_C_GUID: {
      SQLGUID guid;
      if (!ParseGuid(text, &guid)) {
        return Fail(diag, "22018",
                    "invalid character value for a GUID: \"" +
                        std::string(text) + "\"");
      }
      return StoreFixed(guid, target, pieces, SQL_SUCCESS);
    }
    default:
      return Fail(diag, "07006",
                  "restricted data type attribute violation: conversion to "
                  "C type " +
                      std::to_string(c_type) + " is not supported");
  }
}

}  // namespace lm::driver
