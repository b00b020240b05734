// Finding the connection's dialect, and what the dialects share.
#include "driver/dialect.h"

#include <strings.h>

#include <charconv>

#include "driver/connection.h"

namespace lm::driver {

const Dialect& SqliteDialect();
const Dialect& PostgresqlDialect();

const Dialect* FindDialect(std::string_view engine) {
  auto starts = [&](const char* name) {
    size_t n = std::char_traits<char>::length(name);
    return engine.size() >= n && strncasecmp(engine.data(), name, n) == 0 &&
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

size_t XmlCharLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80)
    return (c >= 0x20 && c != 0x7f) || c == '\t' || c == '\n' ? 1 : 0;
  size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (n == 0 || c > 0xf4 || i + n > s.size()) return 0;
  uint32_t cp = c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff) {
    return 0;
  }
  return n;
}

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

std::string HexOf(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    s += kHex[u >> 4];
    s += kHex[u & 15];
  }
  return s;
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
