// Finding the connection's dialect, and what the dialects share.
#include "driver/dialect.h"

#include <sqlucode.h>

#include <charconv>

#include "common/ascii_text.h"
#include "common/xml_utf8.h"
#include "driver/connection.h"

namespace lm::driver {

const Dialect& SqliteDialect();
const Dialect& PostgresqlDialect();

const Dialect* FindDialect(std::string_view engine) {
  auto starts = [&](std::string_view name) {
    const size_t n = name.size();
    return engine.size() >= n &&
           lm::EqualsIgnoringAsciiCase(engine.substr(0, n), name) &&
           (engine.size() == n || engine[n] == ' ');
  };
  if (starts("SQLite")) return &SqliteDialect();
  if (starts("PostgreSQL")) return &PostgresqlDialect();
  return nullptr;
}

// An engine the driver does not know gets SQLite's forms, the plainest
// (no E'' strings, no dollar quotes); its catalog functions are refused.
const Dialect& FallbackDialect() { return SqliteDialect(); }

const Dialect& DialectOf(const Connection* dbc) {
  const Dialect* found = dbc != nullptr ? FindDialect(dbc->engine) : nullptr;
  return found != nullptr ? *found : FallbackDialect();
}

void PresentColumn(const Connection* dbc, ColumnInfo* column) {
  const Dialect& dialect = DialectOf(dbc);
  column->type_name = dialect.PresentedTypeName(column->type_name);
  column->sql_type =
      dialect.PresentedType(column->sql_type, dbc != nullptr && dbc->wide);
}

SQLSMALLINT WideCharType(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_CHAR:
      return SQL_WCHAR;
    case SQL_VARCHAR:
      return SQL_WVARCHAR;
    case SQL_LONGVARCHAR:
      return SQL_WLONGVARCHAR;
    default:
      return sql_type;
  }
}

void CatalogWhere::Is(const std::string& expr, const Arg& arg) {
  if (!arg) return;
  Add(expr + " = " + Lit(*arg) + collation_);
}

void CatalogWhere::Like(const std::string& expr, const Arg& arg) {
  if (!arg) return;
  if (names_) return Is(expr, arg);
  Add(expr + " LIKE " + Lit(*arg) + " ESCAPE " + Lit("\\"));
}

std::string CatalogWhere::Text() const {
  std::string out;
  for (const auto& t : terms_) out += " AND " + t;
  return out;
}

bool LikeMatches(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  char p = pattern[0];
  if (p == '%') {
    for (size_t i = 0; i <= text.size(); ++i) {
      if (LikeMatches(text.substr(i), pattern.substr(1))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (p == '_') return LikeMatches(text.substr(1), pattern.substr(1));
  if (p == '\\' && pattern.size() > 1) {
    return text[0] == pattern[1] &&
           LikeMatches(text.substr(1), pattern.substr(2));
  }
  return text[0] == p && LikeMatches(text.substr(1), pattern.substr(1));
}

const char* FindFunctionForm(const FunctionForm* first,
                             const FunctionForm* last,
                             std::string_view odbc_name) {
  for (const FunctionForm* f = first; f != last; ++f) {
    if (lm::EqualsIgnoringAsciiCase(f->name, odbc_name)) return f->form;
  }
  return nullptr;
}

size_t PlainLiteralCharLength(std::string_view s, size_t i) {
  if (s[i] == '\r' || s[i] == '\x7f') return 0;
  return lm::XmlCharLength(s, i);
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t code;
    const size_t n = lm::DecodeUtf8(s.data() + i, s.size() - i, &code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ShortestReal(double v, bool single) {
  char buffer[64];
  auto [end, ec] = single ? std::to_chars(buffer, buffer + sizeof buffer,
                                          static_cast<float>(v))
                          : std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string s(buffer, ec == std::errc() ? end : buffer);
  // A real stays a real: 2 would be an integer to the database.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace lm::driver
