// The marker scanner and the literal writer of statement parameters.
#include "driver/parameters.h"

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

// Finds the `?` markers of a statement and writes values as SQL text to put in their place.
// SplitSql walks the statement once, asking the end finders how far each quoted piece or comment
// reaches, and FindMarkers collects the markers from the code spans left over. WriteLiteral picks
// a literal builder by the value's C type, and for texts and timestamps by the SQL type too.
// FillMarkers then splices the literals in at the byte offsets FindMarkers gave, so both must be
// handed the same text. A value that cannot be written comes back as false through Fail, with *out
// left as it was.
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
      // Steps over the escaped character unseen, so the quote in E'it\'s' does not close the
      // literal. A backslash as the last byte carries j past the end, which is why the
      // fall-through returns sql.size() and not j.
      j += 2;
      continue;
    }
    if (c == close) {
      // In 'it''s' the first inner quote sees its twin and both are skipped. A `]` closes at once,
      // since SQLite has no doubled form of it inside [ident].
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

// PostgreSQL's $tag$ … $tag$ at i, or 0 when no dollar quote opens there.
size_t DollarQuoteEnd(std::string_view sql, size_t i) {
  size_t j = i + 1;
  while (j < sql.size() && sql[j] != '$') {
    auto u = static_cast<unsigned char>(sql[j]);
    // A digit may not come first in a tag, so the positional parameter $1 opens no quote.
    bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' ||
              u >= 0x80 || (j > i + 1 && u >= '0' && u <= '9');
    if (!ok) return 0;
    ++j;
  }
  if (j >= sql.size()) return 0;
  // The tag keeps both its dollars, so $a$ is closed neither by $$ nor by $b$. For $$x$$ the tag
  // is $$, the search starts at 2, finds 3, and the end is 5.
  std::string_view tag = sql.substr(i, j - i + 1);
  size_t close = sql.find(tag, j + 1);
  return close == std::string_view::npos ? sql.size() : close + tag.size();
}

// A block comment at i, nested for PostgreSQL.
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
  // Returns false so that a caller can report and leave in one statement.
  diag->Add(state, text);
  return false;
}

// Decides which character values go into the statement without quotes, after NumberFromText has
// checked them.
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
  // The count covers both sides of the point, so "5." and ".5" pass while ".", a lone sign and an
  // empty text do not.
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
  // The whole text has to be used up, because it is written unquoted: "12 apples" stops at i = 2
  // and is refused.
  if (i != text.size()) return false;
  *out = negative ? "(-" + std::string(text) + ")" : std::string(text);
  return true;
}

// With -3 for the marker, `5-?` becomes `5-(-3)`; without the parentheses it would read `5--3`,
// and the rest of the line would be a comment.
template <typename Int>
std::string IntegerLiteral(Int v) {
  std::string s = std::to_string(v);
  return v < 0 ? "(" + s + ")" : s;
}

// Writes the shortest digits that read back as the same Real. 2.0 comes out of to_chars as "2" and
// is made "2.0", which SQLite gets as it is and PostgreSQL as CAST(2.0 AS double precision), or AS
// real for a float.
template <typename Real>
bool RealLiteral(Real v, Backend backend, std::string* out, Diagnostics* diag) {
  // Has to come before to_chars, which would write words such as "inf" and "nan" where a number is
  // expected.
  if (std::isnan(v) || std::isinf(v)) {
    if (backend == Backend::kPostgres) {
      *out = std::isnan(v) ? "'NaN'::float8"
             : v > 0       ? "'Infinity'::float8"
                           : "'-Infinity'::float8";
      return true;
    }
    if (std::isnan(v)) {
      return Fail(diag, "22003", "SQLite has no literal for NaN");
    }
    *out = v > 0 ? "9e999" : "(-9e999)";  // SQLite reads these as infinity
    return true;
  }
  char buffer[64];
  // to_chars ignores the locale, so the decimal separator is a point even where the application
  // has set a locale with a comma.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (ec != std::errc()) return Fail(diag, "22003", "a real out of range");
  std::string s(buffer, end);
  // A real stays a real: 2 would be an integer to the database, and
  // PostgreSQL takes a number with a point as NUMERIC unless told.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (backend == Backend::kPostgres) {
    *out =
        "CAST(" + s +
        (sizeof(Real) == sizeof(float) ? " AS real)" : " AS double precision)");
    return true;
  }
  *out = v < 0 ? "(" + s + ")" : s;
  return true;
}

const char kHex[] = "0123456789abcdef";

std::string Hex(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the cast a byte from 0x80 up could be a negative char and index before the start of
    // kHex.
    auto u = static_cast<unsigned char>(c);
    s += kHex[u >> 4];
    s += kHex[u & 15];
  }
  return s;
}

// Hex digits hold no quote, so nothing needs doubling, and empty input gives an empty literal and
// not NULL.
std::string BlobLiteral(std::string_view bytes, Backend backend) {
  if (backend == Backend::kPostgres) {
    return "decode('" + Hex(bytes) + "','hex')";
  }
  return "X'" + Hex(bytes) + "'";
}

// The length of the UTF-8 sequence at i of a character an XML document may
// hold (a request carries the statement as XML text), or 0.
size_t XmlCharLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // A carriage return counts as not allowed: an XML parser turns a raw one into a newline, so
  // TextLiteral has to encode it.
  if (c < 0x80)
    return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n' ? 1 : 0;
  // Continuation bytes (0x80 to 0xbf) and the leads 0xc0 and 0xc1, which could only start overlong
  // forms, get 0.
  size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (n == 0 || c > 0xf4 || i + n > s.size()) return 0;
  // The shift leaves the payload bits of the lead byte. For e2 82 ac, n is 3 and the mask 0x0f, so
  // cp goes 0x2, 0x82, 0x20ac.
  uint32_t cp = c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Refuses overlong forms (e0 80 80 would decode to 0), surrogates, values past U+10FFFF and the
  // two noncharacters XML leaves out.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff) {
    return 0;
  }
  return n;
}

// Wider than XmlCharLength: control characters are valid UTF-8 too, so ASCII bytes pass here
// without asking it.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = XmlCharLength(s, i);
    if (n == 0) {
      // U+FFFE and U+FFFF are UTF-8 still, only not for XML.
      if (i + 3 <= s.size() && c == 0xef &&
          static_cast<unsigned char>(s[i + 1]) == 0xbf &&
          (static_cast<unsigned char>(s[i + 2]) == 0xbe ||
           static_cast<unsigned char>(s[i + 2]) == 0xbf)) {
        i += 3;
        continue;
      }
      return false;
    }
    i += n;
  }
  return true;
}

// SQLite gets either a quoted text or, when some character does not fit XML, a cast blob.
// PostgreSQL gets '…' or E'…', and its NUL and UTF-8 checks must run first, because the escaping
// loop relies on well-formed sequences.
bool TextLiteral(std::string_view text, Backend backend, std::string* out,
                 Diagnostics* diag) {
  bool plain = true;  // every character one an XML request carries as it is
  for (size_t i = 0; i < text.size();) {
    size_t n = XmlCharLength(text, i);
    if (n == 0) {
      plain = false;
      break;
    }
    i += n;
  }
  if (backend == Backend::kSqlite) {
    if (!plain) {
      // The bytes exactly, whatever they are: SQLite keeps a text's bytes.
      *out = "CAST(" + BlobLiteral(text, backend) + " AS TEXT)";
      return true;
    }
    std::string s = "'";
    for (char c : text) {
      s += c;
      if (c == '\'') s += '\'';
    }
    *out = s + "'";
    return true;
  }
  if (text.find('\0') != std::string_view::npos) {
    return Fail(diag, "22021",
                "a text parameter holds the NUL character, which a "
                "PostgreSQL text cannot hold");
  }
  if (!IsValidUtf8(text)) {
    return Fail(diag, "22021",
                "a text parameter holds bytes that are not UTF-8, which a "
                "PostgreSQL text cannot hold");
  }
  // A backslash alone is enough for the E form: doubled inside E'…' it means one backslash
  // whatever standard_conforming_strings is set to.
  bool escapes = !plain || text.find('\\') != std::string_view::npos;
  std::string s = escapes ? "E'" : "'";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '\'') {
      s += "''";
    } else if (escapes && c == '\\') {
      s += "\\\\";
    } else if (escapes && u < 0x80 && XmlCharLength(text, i) == 0) {
      // Both digits are written each time. PostgreSQL reads at most two after \x, so a carriage
      // return followed by "1" becomes \x0d1 and the 1 stays a character of its own.
      s += "\\x";
      s += kHex[u >> 4];
      s += kHex[u & 15];
    } else if (escapes && u == 0xef && i + 2 < text.size() &&
               XmlCharLength(text, i) == 0) {
      s += static_cast<unsigned char>(text[i + 2]) == 0xbe ? "\\uFFFE"
                                                           : "\\uFFFF";
      // Together with the loop's own step this passes all three bytes. Only U+FFFE and U+FFFF come
      // here, since the text was found to be valid UTF-8.
      i += 2;
    } else {
      s += c;
    }
  }
  *out = s + "'";
  return true;
}

bool DateOk(int year, unsigned month, unsigned day) {
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30,
                                   31, 31, 30, 31, 30, 31};
  // The month is checked before the day, as it indexes kDays. February has 29 there, and the leap
  // year test below takes the day back for other years.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1]) {
    return false;
  }
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// Second 60, a leap second, is refused.
bool TimeOk(unsigned hour, unsigned minute, unsigned second) {
  return hour <= 23 && minute <= 59 && second <= 59;
}

std::string DateText(int y, unsigned m, unsigned d) {
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", y, m, d);
  return b;
}

// The fraction counts nanoseconds, as in SQL_TIMESTAMP_STRUCT, and must stay below 1000000000,
// which WriteLiteral checks.
std::string TimeText(unsigned h, unsigned m, unsigned s, unsigned fraction) {
  char b[48];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", h, m, s);
  std::string t = b;
  if (fraction > 0) {
    char f[24];
    // The zero padding gives each digit its place before the trailing zeros go: 500000000 becomes
    // ".5" and 1000 becomes ".000001". A fraction above 0 has a nonzero digit, so the trimming
    // stops before the point.
    std::snprintf(f, sizeof f, ".%09u", fraction);
    std::string frac = f;
    while (frac.back() == '0') frac.pop_back();
    t += frac;
  }
  return t;
}

// The text comes from DateText and TimeText and holds no quote. SQLite has no date types, so it
// gets the bare text and pg_type goes unused.
std::string DateTimeLiteral(const char* pg_type, const std::string& text,
                            Backend backend) {
  if (backend == Backend::kPostgres) {
    return std::string(pg_type) + " '" + text + "'";
  }
  return "'" + text + "'";
}

// Copies the bytes, so the application's buffer need not be aligned for T. It must hold sizeof(T)
// bytes: v.length is not looked at.
template <typename T>
T Read(const ParamValue& v) {
  T t{};
  std::memcpy(&t, v.data, sizeof t);
  return t;
}

}  // namespace

// For `a='?' AND b=?` the spans are code 0 to 2, literal 2 to 5 and code 5 to 13, so FindMarkers
// reports only the marker at 12.
std::vector<SqlSpan> SplitSql(std::string_view sql, Backend backend) {
  std::vector<SqlSpan> spans;
  bool pg = backend == Backend::kPostgres;
  size_t code_begin = 0;
  // Closes the code run before the piece, unless it is empty, and then adds the piece itself.
  // code_begin is where the next code run starts.
  auto skip = [&](size_t begin, size_t end) {
    if (begin > code_begin) spans.push_back({code_begin, begin, true});
    spans.push_back({begin, end, false});
    code_begin = end;
  };
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    // An E or $ that continues a word is part of an identifier: the dollars in a$b$c open no
    // quote.
    bool word_before = i > 0 && IsWordByte(sql[i - 1]);
    if (c == '\'') {
      skip(i, QuotedEnd(sql, i, '\'', false));
    } else if (pg && (c == 'E' || c == 'e') && !word_before &&
               i + 1 < sql.size() && sql[i + 1] == '\'') {
      // The span starts at the E, so the prefix stays with its literal, while QuotedEnd is given
      // the position of the quote.
      skip(i, QuotedEnd(sql, i + 1, '\'', true));
    } else if (c == '"') {
      skip(i, QuotedEnd(sql, i, '"', false));
    } else if (!pg && c == '`') {
      skip(i, QuotedEnd(sql, i, '`', false));
    } else if (!pg && c == '[') {
      skip(i, QuotedEnd(sql, i, ']', false));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      skip(i, end == std::string_view::npos ? sql.size() : end + 1);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      skip(i, BlockCommentEnd(sql, i, pg));
    } else if (pg && c == '$' && !word_before) {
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
    // skip has moved code_begin behind the piece, so the scan goes on there and never looks
    // inside.
    i = code_begin;
  }
  if (code_begin < sql.size()) spans.push_back({code_begin, sql.size(), true});
  return spans;
}

std::vector<size_t> FindMarkers(std::string_view sql, Backend backend) {
  std::vector<size_t> markers;
  for (const SqlSpan& span : SplitSql(sql, backend)) {
    if (!span.code) continue;
    for (size_t i = span.begin; i < span.end; ++i) {
      if (sql[i] == '?') markers.push_back(i);
    }
  }
  return markers;
}

// NULL is settled first, so data is not read for it.
bool WriteLiteral(const ParamValue& v, Backend backend, std::string* out,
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
        // length counts bytes, two to a UTF-16 unit. The copy is left out for an empty text, whose
        // data may be null.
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
      // The SQL type picks the form. The text 42 becomes 42 for SQL_INTEGER and '42' for
      // SQL_VARCHAR, and for SQL_VARBINARY its bytes are written, X'3432' in SQLite.
      if (IsNumericSqlType(v.sql_type)) {
        if (!NumberFromText(text, out)) {
          return Fail(diag, "22018",
                      "invalid character value for a numeric parameter");
        }
        return true;
      }
      if (IsBinarySqlType(v.sql_type)) {
        *out = BlobLiteral(text, backend);
        return true;
      }
      return TextLiteral(text, backend, out, diag);
    }
    case SQL_C_BINARY:
      *out = BlobLiteral(
          std::string_view(static_cast<const char*>(v.data), v.length),
          backend);
      return true;
    case SQL_C_BIT: {
      auto b = Read<unsigned char>(v);
      if (b > 1) return Fail(diag, "22003", "a bit parameter is not 0 or 1");
      // PostgreSQL takes the quoted form for a boolean and an integer alike.
      *out =
          backend == Backend::kPostgres ? (b ? "'1'" : "'0'") : (b ? "1" : "0");
      return true;
    }
    // A tinyint without a stated sign is read as signed, so the byte 0xff gives (-1) here and 255
    // as SQL_C_UTINYINT.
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
    // ODBC's long is 32 bits wide, also on platforms where C's long has 64, so reading a C long
    // could run past the application's buffer.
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
      return RealLiteral(Read<float>(v), backend, out, diag);
    case SQL_C_DOUBLE:
      return RealLiteral(Read<double>(v), backend, out, diag);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      auto d = Read<SQL_DATE_STRUCT>(v);
      if (!DateOk(d.year, d.month, d.day)) {
        return Fail(diag, "22007", "invalid date parameter");
      }
      *out = DateTimeLiteral("DATE", DateText(d.year, d.month, d.day), backend);
      return true;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      auto t = Read<SQL_TIME_STRUCT>(v);
      if (!TimeOk(t.hour, t.minute, t.second)) {
        return Fail(diag, "22007", "invalid time parameter");
      }
      *out = DateTimeLiteral("TIME", TimeText(t.hour, t.minute, t.second, 0),
                             backend);
      return true;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      auto ts = Read<SQL_TIMESTAMP_STRUCT>(v);
      // Every field is checked, even those of a half the SQL type drops below.
      if (!DateOk(ts.year, ts.month, ts.day) ||
          !TimeOk(ts.hour, ts.minute, ts.second) || ts.fraction > 999999999u) {
        return Fail(diag, "22007", "invalid timestamp parameter");
      }
      std::string date = DateText(ts.year, ts.month, ts.day);
      std::string time = TimeText(ts.hour, ts.minute, ts.second, ts.fraction);
      // A timestamp bound to a date or time parameter gives only that half; the time keeps its
      // fraction. Otherwise 2024-02-29 13:05:00.5 becomes TIMESTAMP '2024-02-29 13:05:00.5' for
      // PostgreSQL.
      if (v.sql_type == SQL_TYPE_DATE || v.sql_type == SQL_DATE) {
        *out = DateTimeLiteral("DATE", date, backend);
      } else if (v.sql_type == SQL_TYPE_TIME || v.sql_type == SQL_TIME) {
        *out = DateTimeLiteral("TIME", time, backend);
      } else {
        *out = DateTimeLiteral("TIMESTAMP", date + " " + time, backend);
      }
      return true;
    }
    default:
      return Fail(diag, "HY003",
                  "parameters of C type " + std::to_string(v.c_type) +
                      " are not supported");
  }
}

// Copies the text between markers and puts one literal for each `?`. The markers must be in
// ascending order, and literals must hold at least as many entries, since neither is checked.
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
    // A quote after the marker counts too: 'a' written right before 'b' would read as the single
    // literal 'a''b'.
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
