// The marker scanner and the literal writer of statement parameters.
#include "driver/parameter_literals.h"

#include <sqlucode.h>
#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/text_encoding.h"

namespace lm::driver {
namespace {

bool IsWordByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         (u >= '0' && u <= '9') || u == '_' || u == '$' || u >= 0x80;
}

// The end of a literal or identifier that opened at i with `close`, whose
// closing character doubled stands for itself; backslash escapes when
// `backslash`. The end of the text when it never closes.
size_t QuotedEnd(std::string_view sql, size_t i, char close, bool backslash) {
  size_t j = i + 1;
  while (j < sql.size()) {
    char c = sql[j];
    if (backslash && c == '\\') {
      j += 2;
      continue;
    }
    if (c == close) {
      if (j + 1 < sql.size() && sql[j + 1] == close && close != ']') {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return sql.size();
}

// A dollar quote $tag$ … $tag$ at i, or 0 when no dollar quote opens there.
size_t DollarQuoteEnd(std::string_view sql, size_t i) {
  size_t j = i + 1;
  while (j < sql.size() && sql[j] != '$') {
    auto u = static_cast<unsigned char>(sql[j]);
    bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' ||
              u >= 0x80 || (j > i + 1 && u >= '0' && u <= '9');
    if (!ok) return 0;
    ++j;
  }
  if (j >= sql.size()) return 0;
  std::string_view tag = sql.substr(i, j - i + 1);
  size_t close = sql.find(tag, j + 1);
  return close == std::string_view::npos ? sql.size() : close + tag.size();
}

// A block comment at i, nested where the dialect nests them.
size_t BlockCommentEnd(std::string_view sql, size_t i, bool nested) {
  int depth = 1;
  size_t j = i + 2;
  while (j < sql.size()) {
    if (nested && sql.compare(j, 2, "/*") == 0) {
      ++depth;
      j += 2;
    } else if (sql.compare(j, 2, "*/") == 0) {
      j += 2;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return sql.size();
}

// --- Literals ------------------------------------------------------------

bool Fail(Diagnostics* diag, const char* state, const std::string& text) {
  diag->Add(state, text);
  return false;
}

bool IsNumericSqlType(SQLSMALLINT t) {
  switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_BIT:
      return true;
    default:
      return false;
  }
}

bool IsBinarySqlType(SQLSMALLINT t) {
  return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// A number as the text gives it, checked to be one: [+-]digits[.digits]
// [e[+-]digits], blanks around it allowed. The literal keeps its digits;
// a negative one is put in parentheses, so that a minus before the marker
// never makes a comment of it.
bool NumberFromText(std::string_view text, std::string* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return false;
  }
  if (i != text.size()) return false;
  *out = negative ? "(-" + std::string(text) + ")" : std::string(text);
  return true;
}

template <typename Int>
std::string IntegerLiteral(Int v) {
  std::string s = std::to_string(v);
  return v < 0 ? "(" + s + ")" : s;
}

bool DateOk(int year, unsigned month, unsigned day) {
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1]) {
    return false;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

bool TimeOk(unsigned hour, unsigned minute, unsigned second) {
  return hour <= 23 && minute <= 59 && second <= 59;
}

std::string DateText(int y, unsigned m, unsigned d) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", y, m, d);
  return b;
}

std::string TimeText(unsigned h, unsigned m, unsigned s, unsigned fraction) {
  char b[48];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", h, m, s);
  std::string t = b;
  if (fraction > 0) {
    char f[24];
    std::snprintf(f, sizeof f, ".%09u", fraction);
    std::string frac = f;
    while (frac.back() == '0') frac.pop_back();
    t += frac;
  }
  return t;
}

template <typename T>
T Read(const ParamValue& v) {
  T t{};
  std::memcpy(&t, v.data, sizeof t);
  return t;
}

}  // namespace

std::vector<SqlSpan> SplitSql(std::string_view sql, const Dialect& dialect) {
  std::vector<SqlSpan> spans;
  const SqlSyntax syntax = dialect.syntax();
  size_t code_begin = 0;
  auto skip = [&](size_t begin, size_t end) {
    if (begin > code_begin) spans.push_back({code_begin, begin, true});
    spans.push_back({begin, end, false});
    code_begin = end;
  };
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    bool word_before = i > 0 && IsWordByte(sql[i - 1]);
    if (c == '\'') {
      skip(i, QuotedEnd(sql, i, '\'', false));
    } else if (syntax.escape_strings && (c == 'E' || c == 'e') &&
               !word_before && i + 1 < sql.size() && sql[i + 1] == '\'') {
      skip(i, QuotedEnd(sql, i + 1, '\'', true));
    } else if (c == '"') {
      skip(i, QuotedEnd(sql, i, '"', false));
    } else if (syntax.bracket_identifiers && c == '`') {
      skip(i, QuotedEnd(sql, i, '`', false));
    } else if (syntax.bracket_identifiers && c == '[') {
      skip(i, QuotedEnd(sql, i, ']', false));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      skip(i, end == std::string_view::npos ? sql.size() : end + 1);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      skip(i, BlockCommentEnd(sql, i, syntax.nested_comments));
    } else if (syntax.dollar_quotes && c == '$' && !word_before) {
      size_t end = DollarQuoteEnd(sql, i);
      if (end == 0) {
        ++i;
        continue;
      }
      skip(i, end);
    } else {
      ++i;
      continue;
    }
    i = code_begin;
  }
  if (code_begin < sql.size()) spans.push_back({code_begin, sql.size(), true});
  return spans;
}

std::vector<size_t> FindMarkers(std::string_view sql, const Dialect& dialect) {
  std::vector<size_t> markers;
  for (const SqlSpan& span : SplitSql(sql, dialect)) {
    if (!span.code) continue;
    for (size_t i = span.begin; i < span.end; ++i) {
      if (sql[i] == '?') markers.push_back(i);
    }
  }
  return markers;
}

bool WriteLiteral(const ParamValue& v, const Dialect& dialect, std::string* out,
                  Diagnostics* diag) {
  if (v.is_null) {
    *out = "NULL";
    return true;
  }
  switch (v.c_type) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR: {
      std::string text;
      if (v.c_type == SQL_C_WCHAR) {
        std::u16string wide(v.length / 2, u'\0');
        if (!wide.empty()) std::memcpy(wide.data(), v.data, wide.size() * 2);
        if (!WideToNarrow(wide, &text)) {
          return Fail(diag, "22018",
                      "a wide text parameter is not valid UTF-16 or holds a "
                      "character the host's character set lacks");
        }
      } else {
        text.assign(static_cast<const char*>(v.data), v.length);
      }
      if (IsNumericSqlType(v.sql_type)) {
        if (!NumberFromText(text, out)) {
          return Fail(diag, "22018",
                      "invalid character value for a numeric parameter");
        }
        return true;
      }
      if (IsBinarySqlType(v.sql_type)) {
        *out = dialect.BlobLiteral(text);
        return true;
      }
      return dialect.TextLiteral(text, out, diag);
    }
    case SQL_C_BINARY:
      *out = dialect.BlobLiteral(
          std::string_view(static_cast<const char*>(v.data), v.length));
      return true;
    case SQL_C_BIT: {
      auto b = Read<unsigned char>(v);
      if (b > 1) return Fail(diag, "22003", "a bit parameter is not 0 or 1");
      *out = dialect.BitLiteral(b != 0);
      return true;
    }
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      *out = IntegerLiteral<int>(Read<signed char>(v));
      return true;
    case SQL_C_UTINYINT:
      *out = IntegerLiteral<int>(Read<unsigned char>(v));
      return true;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      *out = IntegerLiteral<int>(Read<int16_t>(v));
      return true;
    case SQL_C_USHORT:
      *out = IntegerLiteral<int>(Read<uint16_t>(v));
      return true;
    case SQL_C_SLONG:
    case SQL_C_LONG:
      *out = IntegerLiteral<long long>(Read<int32_t>(v));
      return true;
    case SQL_C_ULONG:
      *out = IntegerLiteral<long long>(Read<uint32_t>(v));
      return true;
    case SQL_C_SBIGINT:
      *out = IntegerLiteral<long long>(Read<int64_t>(v));
      return true;
    case SQL_C_UBIGINT:
      *out = IntegerLiteral<unsigned long long>(Read<uint64_t>(v));
      return true;
    case SQL_C_FLOAT:
      return dialect.RealLiteral(Read<float>(v), true, out, diag);
    case SQL_C_DOUBLE:
      return dialect.RealLiteral(Read<double>(v), false, out, diag);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      auto d = Read<SQL_DATE_STRUCT>(v);
      if (!DateOk(d.year, d.month, d.day)) {
        return Fail(diag, "22007", "invalid date parameter");
      }
      *out = dialect.DateTimeLiteral(DateTimeKind::kDate,
                                     DateText(d.year, d.month, d.day));
      return true;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      auto t = Read<SQL_TIME_STRUCT>(v);
      if (!TimeOk(t.hour, t.minute, t.second)) {
        return Fail(diag, "22007", "invalid time parameter");
      }
      *out = dialect.DateTimeLiteral(DateTimeKind::kTime,
                                     TimeText(t.hour, t.minute, t.second, 0));
      return true;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      auto ts = Read<SQL_TIMESTAMP_STRUCT>(v);
      if (!DateOk(ts.year, ts.month, ts.day) ||
          !TimeOk(ts.hour, ts.minute, ts.second) || ts.fraction > 999999999u) {
        return Fail(diag, "22007", "invalid timestamp parameter");
      }
      std::string date = DateText(ts.year, ts.month, ts.day);
      std::string time = TimeText(ts.hour, ts.minute, ts.second, ts.fraction);
      if (v.sql_type == SQL_TYPE_DATE || v.sql_type == SQL_DATE) {
        *out = dialect.DateTimeLiteral(DateTimeKind::kDate, date);
      } else if (v.sql_type == SQL_TYPE_TIME || v.sql_type == SQL_TIME) {
        *out = dialect.DateTimeLiteral(DateTimeKind::kTime, time);
      } else {
        *out = dialect.DateTimeLiteral(DateTimeKind::kTimestamp,
                                       date + " " + time);
      }
      return true;
    }
    case SQL_C_NUMERIC: {
      if (v.precision < 1 || v.precision > kMaxNumericPrecision) {
        return Fail(diag, "HY104",
                    "invalid precision value " + std::to_string(v.precision) +
                        " for an SQL_C_NUMERIC parameter");
      }
      std::string text;
      if (NumericToText(Read<SQL_NUMERIC_STRUCT>(v), v.precision, v.scale,
                        &text) != DecimalStatus::kExact) {
        return Fail(diag, "22003",
                    "numeric value out of range: an SQL_C_NUMERIC parameter "
                    "has more digits than its precision " +
                        std::to_string(v.precision));
      }
      return NumberFromText(text, out) ||
             Fail(diag, "22018", "invalid SQL_C_NUMERIC parameter");
    }
    case SQL_C_GUID: {
      auto g = Read<SQLGUID>(v);
      char text[40];
      std::snprintf(text, sizeof text,
                    "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                    static_cast<unsigned>(g.Data1), g.Data2, g.Data3,
                    g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                    g.Data4[5], g.Data4[6], g.Data4[7]);
      *out = dialect.GuidLiteral(text);
      return true;
    }
    default:
      return Fail(diag, "HY003",
                  "parameters of C type " + std::to_string(v.c_type) +
                      " are not supported");
  }
}

std::string FillMarkers(std::string_view sql,
                        const std::vector<size_t>& markers,
                        const std::vector<std::string>& literals) {
  std::string out;
  size_t from = 0;
  for (size_t k = 0; k < markers.size(); ++k) {
    size_t at = markers[k];
    out.append(sql.substr(from, at - from));
    bool word_before =
        !out.empty() && (IsWordByte(out.back()) || out.back() == '.');
    bool word_after =
        at + 1 < sql.size() && (IsWordByte(sql[at + 1]) || sql[at + 1] == '.' ||
                                sql[at + 1] == '\'' || sql[at + 1] == '"');
    if (word_before) out += ' ';
    out += literals[k];
    if (word_after) out += ' ';
    from = at + 1;
  }
  out.append(sql.substr(from));
  return out;
}

}  // namespace lm::driver
