// The escape clause translator.
#include "driver/escape_clauses.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cctype>
#include <vector>

namespace lm::driver {
namespace {

// An ODBC scalar function: its name and the number of arguments it takes
// (-1: any, passed on as they are). The engine's form is the dialect's.
struct Function {
  const char* name;
  int arity;
};

constexpr Function kFunctions[] = {
    {"ASCII", 1},
    {"BIT_LENGTH", 1},
    {"CHAR", 1},
    {"CHAR_LENGTH", 1},
    {"CHARACTER_LENGTH", 1},
    {"CONCAT", 2},
    {"DIFFERENCE", 2},
    {"INSERT", 4},
    {"LCASE", 1},
    {"LEFT", 2},
    {"LENGTH", 1},
    {"LOCATE", 2},
    {"LTRIM", 1},
    {"OCTET_LENGTH", 1},
    {"POSITION", -1},
    {"REPEAT", 2},
    {"REPLACE", 3},
    {"RIGHT", 2},
    {"RTRIM", 1},
    {"SOUNDEX", 1},
    {"SPACE", 1},
    {"SUBSTRING", 3},
    {"UCASE", 1},
    {"ABS", 1},
    {"ACOS", 1},
    {"ASIN", 1},
    {"ATAN", 1},
    {"ATAN2", 2},
    {"CEILING", 1},
    {"COS", 1},
    {"COT", 1},
    {"DEGREES", 1},
    {"EXP", 1},
    {"FLOOR", 1},
    {"LOG", 1},
    {"LOG10", 1},
    {"MOD", 2},
    {"PI", 0},
    {"POWER", 2},
    {"RADIANS", 1},
    {"RAND", -1},
    {"ROUND", 2},
    {"SIGN", 1},
    {"SIN", 1},
    {"SQRT", 1},
    {"TAN", 1},
    {"TRUNCATE", 2},
    {"CURDATE", 0},
    {"CURTIME", 0},
    {"CURRENT_DATE", 0},
    {"CURRENT_TIME", 0},
    {"CURRENT_TIMESTAMP", 0},
    {"NOW", 0},
    {"DAYNAME", 1},
    {"DAYOFMONTH", 1},
    {"DAYOFWEEK", 1},
    {"DAYOFYEAR", 1},
    {"HOUR", 1},
    {"MINUTE", 1},
    {"MONTH", 1},
    {"MONTHNAME", 1},
    {"QUARTER", 1},
    {"SECOND", 1},
    {"WEEK", 1},
    {"YEAR", 1},
    {"EXTRACT", -1},
    {"TIMESTAMPADD", 3},
    {"TIMESTAMPDIFF", 3},
    {"DATABASE", 0},
    {"IFNULL", 2},
    {"USER", 0},
};

// The view without its leading and trailing white space; it still points into the caller's text,
// so it lives no longer than that text does. An all-blank text gives an empty view.
std::string_view Trim(std::string_view s) {
  // isspace is defined only for unsigned char values and EOF, so bytes above 127 must be cast
  // first.
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// Which bytes of text are code.
std::vector<bool> CodeMask(std::string_view text, const Dialect& dialect) {
  std::vector<bool> mask(text.size(), false);
  for (const SqlSpan& span : SplitSql(text, dialect)) {
    for (size_t i = span.begin; i < span.end; ++i) mask[i] = span.code;
  }
  return mask;
}

// Whether text is one string literal and nothing else.
bool IsOneLiteral(std::string_view text, const Dialect& dialect) {
  std::vector<SqlSpan> spans = SplitSql(text, dialect);
  return spans.size() == 1 && !spans[0].code && text.size() >= 2 &&
         text.front() == '\'' && text.back() == '\'';
}

// The arguments of a function call's inside, split at its top-level commas.
std::vector<std::string> Arguments(std::string_view inside,
                                   const Dialect& dialect) {
  std::vector<std::string> args;
  if (Trim(inside).empty()) return args;
  std::vector<bool> mask = CodeMask(inside, dialect);
  int depth = 0;
  size_t from = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    if (!mask[i]) continue;
    if (inside[i] == '(') ++depth;
    if (inside[i] == ')') --depth;
    if (inside[i] == ',' && depth == 0) {
      args.emplace_back(Trim(inside.substr(from, i - from)));
      from = i + 1;
    }
  }
  args.emplace_back(Trim(inside.substr(from)));
  return args;
}

bool ScalarFunction(std::string_view call, const Dialect& dialect,
                    std::string* out, Diagnostics* diag) {
  call = Trim(call);
  size_t open = call.find('(');
  if (open == std::string_view::npos || call.back() != ')') {
    diag->Add("42000", "the escape clause {fn " + std::string(call) +
                           "} is not a function call");
    return false;
  }
  std::string name(Trim(call.substr(0, open)));
  std::string_view inside = call.substr(open + 1, call.size() - open - 2);
  const Function* f = nullptr;
  for (const Function& candidate : kFunctions) {
    if (strcasecmp(candidate.name, name.c_str()) == 0) f = &candidate;
  }
  if (f == nullptr) {
    diag->Add("42000", "unknown scalar function " + name + " in {fn}");
    return false;
  }
  const char* form = dialect.ScalarFunction(f->name);
  if (form == nullptr) {
    diag->Add("HYC00", std::string("the scalar function ") + f->name +
                           " is not available on " + dialect.name());
    return false;
  }
  if (f->arity < 0) {  // the engine's function of that name, as written
    *out = std::string(form) + "(" + std::string(inside) + ")";
    return true;
  }
  std::vector<std::string> args = Arguments(inside, dialect);
  if (static_cast<int>(args.size()) != f->arity) {
    diag->Add("42000", std::string("the scalar function ") + f->name +
                           " takes " + std::to_string(f->arity) +
                           " arguments, not " + std::to_string(args.size()));
    return false;
  }
  std::string result;
  for (const char* p = form; *p; ++p) {
    if (p[0] == '$' && p[1] >= '1' && p[1] <= '9') {
      result += "(" + args[static_cast<size_t>(p[1] - '1')] + ")";
      ++p;
    } else {
      result += *p;
    }
  }
  *out = result;
  return true;
}

// One clause's inside (its own clauses already translated).
bool Clause(std::string_view inside, const Dialect& dialect, std::string* out,
            Diagnostics* diag) {
  std::string_view body = Trim(inside);
  size_t n = 0;
  while (n < body.size() && std::isalpha(static_cast<unsigned char>(body[n]))) {
    ++n;
  }
  std::string keyword(body.substr(0, n));
  std::string_view rest = Trim(body.substr(n));
  auto is = [&](const char* k) { return strcasecmp(keyword.c_str(), k) == 0; };
  if (is("d") || is("t") || is("ts")) {
    if (!IsOneLiteral(rest, dialect)) {
      diag->Add("42000", "the escape clause {" + std::string(body) +
                             "} needs one quoted literal");
      return false;
    }
    DateTimeKind kind = is("d")   ? DateTimeKind::kDate
                        : is("t") ? DateTimeKind::kTime
                                  : DateTimeKind::kTimestamp;
    *out = dialect.DateTimeEscape(kind, rest);
    return true;
  }
  if (is("fn")) return ScalarFunction(rest, dialect, out, diag);
  if (is("oj")) {
    *out = std::string(rest);
    return true;
  }
  if (is("escape")) {
    if (!IsOneLiteral(rest, dialect)) {
      diag->Add("42000",
                "the escape clause {escape} needs one quoted "
                "character");
      return false;
    }
    *out = "ESCAPE " + std::string(rest);
    return true;
  }
  if (is("call")) return dialect.ProcedureCall(rest, out, diag);
  if (!body.empty() && body.front() == '?') {
    diag->Add("HYC00", "{" + std::string(body) +
                           "}: procedure return values are not supported");
    return false;
  }
  diag->Add("42000", "unknown escape clause {" + std::string(body) + "}");
  return false;
}

// Translates text[begin, end) whose code mask is `mask`.
bool Range(std::string_view text, const std::vector<bool>& mask, size_t begin,
           size_t end, const Dialect& dialect, std::string* out,
           Diagnostics* diag) {
  size_t i = begin;
  while (i < end) {
    if (!mask[i] || text[i] != '{') {
      *out += text[i++];
      continue;
    }
    int depth = 0;
    size_t j = i;
    for (; j < end; ++j) {
      if (!mask[j]) continue;
      if (text[j] == '{') ++depth;
      if (text[j] == '}' && --depth == 0) break;
    }
    if (j >= end) {
      diag->Add("42000", "an escape clause opened with { never closes");
      return false;
    }
    std::string inside;
    if (!Range(text, mask, i + 1, j, dialect, &inside, diag)) return false;
    std::string translated;
    if (!Clause(inside, dialect, &translated, diag)) return false;
    *out += translated;
    i = j + 1;
  }
  return true;
}

// The SQLGetInfo type and SQL_FN_ bit of each ODBC scalar function.
struct FunctionBit {
  // Joined to Function::name by ScalarFunctionBits, so both tables must spell it alike.
  const char* name;
  unsigned info_type;
  uint32_t bit;
};

// A function added to kFunctions is translated at once but reported to the application only when
// it has a row here too. The bit's name can differ from the function's: DATABASE has
// SQL_FN_SYS_DBNAME and USER has SQL_FN_SYS_USERNAME.
constexpr FunctionBit kBits[] = {
    {"ASCII", SQL_STRING_FUNCTIONS, SQL_FN_STR_ASCII},
    {"BIT_LENGTH", SQL_STRING_FUNCTIONS, SQL_FN_STR_BIT_LENGTH},
    {"CHAR", SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR},
    {"CHAR_LENGTH", SQL_STRING_FUNCTIONS, SQL_FN_STR_CHAR_LENGTH},
    {"CHARACTER_LENGTH", SQL_STRING_FUNCTIONS, SQL_FN_STR_CHARACTER_LENGTH},
    {"CONCAT", SQL_STRING_FUNCTIONS, SQL_FN_STR_CONCAT},
    {"DIFFERENCE", SQL_STRING_FUNCTIONS, SQL_FN_STR_DIFFERENCE},
    {"INSERT", SQL_STRING_FUNCTIONS, SQL_FN_STR_INSERT},
    {"LCASE", SQL_STRING_FUNCTIONS, SQL_FN_STR_LCASE},
    {"LEFT", SQL_STRING_FUNCTIONS, SQL_FN_STR_LEFT},
    {"LENGTH", SQL_STRING_FUNCTIONS, SQL_FN_STR_LENGTH},
    {"LOCATE", SQL_STRING_FUNCTIONS, SQL_FN_STR_LOCATE},
    {"LTRIM", SQL_STRING_FUNCTIONS, SQL_FN_STR_LTRIM},
    {"OCTET_LENGTH", SQL_STRING_FUNCTIONS, SQL_FN_STR_OCTET_LENGTH},
    {"POSITION", SQL_STRING_FUNCTIONS, SQL_FN_STR_POSITION},
    {"REPEAT", SQL_STRING_FUNCTIONS, SQL_FN_STR_REPEAT},
    {"REPLACE", SQL_STRING_FUNCTIONS, SQL_FN_STR_REPLACE},
    {"RIGHT", SQL_STRING_FUNCTIONS, SQL_FN_STR_RIGHT},
    {"RTRIM", SQL_STRING_FUNCTIONS, SQL_FN_STR_RTRIM},
    {"SOUNDEX", SQL_STRING_FUNCTIONS, SQL_FN_STR_SOUNDEX},
    {"SPACE", SQL_STRING_FUNCTIONS, SQL_FN_STR_SPACE},
    {"SUBSTRING", SQL_STRING_FUNCTIONS, SQL_FN_STR_SUBSTRING},
    {"UCASE", SQL_STRING_FUNCTIONS, SQL_FN_STR_UCASE},
    {"ABS", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ABS},
    {"ACOS", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ACOS},
    {"ASIN", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ASIN},
    {"ATAN", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN},
    {"ATAN2", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ATAN2},
    {"CEILING", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_CEILING},
    {"COS", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COS},
    {"COT", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_COT},
    {"DEGREES", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_DEGREES},
    {"EXP", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_EXP},
    {"FLOOR", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_FLOOR},
    {"LOG", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG},
    {"LOG10", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_LOG10},
    {"MOD", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_MOD},
    {"PI", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_PI},
    {"POWER", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_POWER},
    {"RADIANS", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RADIANS},
    {"RAND", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_RAND},
    {"ROUND", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_ROUND},
    {"SIGN", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIGN},
    {"SIN", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SIN},
    {"SQRT", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_SQRT},
    {"TAN", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TAN},
    {"TRUNCATE", SQL_NUMERIC_FUNCTIONS, SQL_FN_NUM_TRUNCATE},
    {"CURDATE", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURDATE},
    {"CURTIME", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURTIME},
    {"CURRENT_DATE", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_DATE},
    {"CURRENT_TIME", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIME},
    {"CURRENT_TIMESTAMP", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_CURRENT_TIMESTAMP},
    {"NOW", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_NOW},
    {"DAYNAME", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYNAME},
    {"DAYOFMONTH", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFMONTH},
    {"DAYOFWEEK", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFWEEK},
    {"DAYOFYEAR", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_DAYOFYEAR},
    {"HOUR", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_HOUR},
    {"MINUTE", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MINUTE},
    {"MONTH", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTH},
    {"MONTHNAME", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_MONTHNAME},
    {"QUARTER", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_QUARTER},
    {"SECOND", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_SECOND},
    {"WEEK", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_WEEK},
    {"YEAR", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_YEAR},
    {"EXTRACT", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_EXTRACT},
    {"TIMESTAMPADD", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPADD},
    {"TIMESTAMPDIFF", SQL_TIMEDATE_FUNCTIONS, SQL_FN_TD_TIMESTAMPDIFF},
    {"DATABASE", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_DBNAME},
    {"IFNULL", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_IFNULL},
    {"USER", SQL_SYSTEM_FUNCTIONS, SQL_FN_SYS_USERNAME},
};

}  // namespace

uint32_t ScalarFunctionBits(unsigned info_type, const Dialect& dialect) {
  uint32_t bits = 0;
  for (const FunctionBit& b : kBits) {
    if (b.info_type != info_type) continue;
    for (const Function& f : kFunctions) {
      if (strcasecmp(f.name, b.name) != 0) continue;
      if (dialect.ScalarFunction(f.name) != nullptr) bits |= b.bit;
    }
  }
  return bits;
}

bool TranslateEscapes(std::string_view sql, const Dialect& dialect,
                      std::string* out, Diagnostics* diag) {
  std::vector<bool> mask = CodeMask(sql, dialect);
  std::string result;
  result.reserve(sql.size());
  if (!Range(sql, mask, 0, sql.size(), dialect, &result, diag)) return false;
  *out = std::move(result);
  return true;
}

}  // namespace lm::driver
