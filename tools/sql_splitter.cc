#include "sql_splitter.h"

#include <cctype>

namespace dozod_sql {
namespace {

// White space between and around statements: blanks and line ends.
bool IsSqlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A character that can be part of an unquoted name (any byte of a UTF-8
// sequence counts).
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '_' || c == '$' || u >= 0x80;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSqlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSqlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// "help", "quit" or "exit" alone (a ';' after it allowed), any case.
bool IsWordCommand(std::string_view line) {
  std::string_view word = Trimmed(line);
  if (!word.empty() && word.back() == ';')
    word = Trimmed(word.substr(0, word.size() - 1));
  std::string lower;
  for (char c : word)
    lower.push_back(
        static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "help" || lower == "quit" || lower == "exit";
}

}  // namespace

Dialect DialectOfEngine(std::string_view information) {
  return information.substr(0, 6) == "SQLite" ? Dialect::kSqlite
                                              : Dialect::kPostgres;
}

void SqlSplitter::Append(char c) {
  if (!has_code_) {
    if (IsSqlSpace(c)) return;
    has_code_ = true;
    start_line_ = line_number_;
  }
  current_.push_back(c);
}

void SqlSplitter::Emit(std::vector<Piece>* out) {
  if (has_code_) {
    out->push_back(
        Piece{Piece::kStatement, std::string(Trimmed(current_)), start_line_});
  }
  current_.clear();
  has_code_ = false;
}

void SqlSplitter::Clear() {
  current_.clear();
  has_code_ = false;
  state_ = kCode;
  comment_depth_ = 0;
  backslash_escapes_ = false;
}

bool SqlSplitter::Finish(Piece* rest) {
  std::vector<Piece> out;
  Emit(&out);
  Clear();
  if (out.empty()) return false;
  *rest = std::move(out.front());
  return true;
}

void SqlSplitter::AddLine(std::string_view line, std::vector<Piece>* out) {
  ++line_number_;
  if (state_ == kCode && !has_code_ && IsWordCommand(line)) {
    std::string_view word = Trimmed(line);
    if (word.back() == ';') word = Trimmed(word.substr(0, word.size() - 1));
    out->push_back(Piece{Piece::kMeta, std::string(word), line_number_});
    return;
  }
  const bool postgres = dialect_ == Dialect::kPostgres;
  const size_t n = line.size();
  size_t i = 0;
  auto next_is = [&](char c) { return i + 1 < n && line[i + 1] == c; };
  while (i < n) {
    const char c = line[i];
    switch (state_) {
      case kCode:
        if (c == '\\') {
          // A meta-command takes the rest of the line; what came before it
          // stays gathered.
          out->push_back(Piece{Piece::kMeta,
                               std::string(Trimmed(line.substr(i))),
                               line_number_});
          if (has_code_) current_.push_back('\n');
          return;
        }
        if (c == '-' && next_is('-')) {
          // A comment to the end of the line; kept inside a statement.
          if (has_code_) current_.append(line.substr(i));
          i = n;
          continue;
        }
        if (c == '/' && next_is('*')) {
          state_ = kComment;
          comment_depth_ = 1;
          if (has_code_) current_.append("/*");
          i += 2;
          continue;
        }
        if (c == ';') {
          Emit(out);
          ++i;
          continue;
        }
        if (c == '\'') {
          // E'...' on PostgreSQL: backslash escapes inside.
          backslash_escapes_ = postgres && i > 0 &&
                               (line[i - 1] == 'E' || line[i - 1] == 'e') &&
                               (i == 1 || !IsNameChar(line[i - 2]));
          state_ = kSingleQuote;
        } else if (c == '"') {
          state_ = kDoubleQuote;
        } else if (!postgres && (c == '`' || c == '[')) {
          state_ = kName;
          name_end_ = c == '[' ? ']' : '`';
        } else if (postgres && c == '$' &&
                   (i == 0 || !IsNameChar(line[i - 1]))) {
          // $$ or $tag$ opens a body; $1 and a$b do not.
          size_t j = i + 1;
          while (j < n && IsNameChar(line[j]) && line[j] != '$') ++j;
          const bool digit_first =
              j > i + 1 &&
              std::isdigit(static_cast<unsigned char>(line[i + 1]));
          if (j < n && line[j] == '$' && !digit_first) {
            dollar_tag_ = std::string(line.substr(i, j - i + 1));
            for (char t : dollar_tag_) Append(t);
            state_ = kDollar;
            i = j + 1;
            continue;
          }
        }
        Append(c);
        ++i;
        continue;
      case kSingleQuote:
      case kDoubleQuote: {
        const char quote = state_ == kSingleQuote ? '\'' : '"';
        Append(c);
        if (state_ == kSingleQuote && backslash_escapes_ && c == '\\' &&
            i + 1 < n) {
          Append(line[i + 1]);
          i += 2;
          continue;
        }
        if (c == quote) {
          if (next_is(quote)) {
            Append(quote);
            i += 2;
            continue;
          }
          state_ = kCode;
        }
        ++i;
        continue;
      }
      case kName:
        Append(c);
        if (c == name_end_) {
          if (name_end_ == '`' && next_is('`')) {
            Append('`');
            i += 2;
            continue;
          }
          state_ = kCode;
        }
        ++i;
        continue;
      case kDollar:
        if (line.compare(i, dollar_tag_.size(), dollar_tag_) == 0) {
          current_.append(dollar_tag_);
          i += dollar_tag_.size();
          state_ = kCode;
          continue;
        }
        Append(c);
        ++i;
        continue;
      case kComment:
        if (postgres && c == '/' && next_is('*')) {
          ++comment_depth_;
          if (has_code_) current_.append("/*");
          i += 2;
          continue;
        }
        if (c == '*' && next_is('/')) {
          if (has_code_) current_.append("*/");
          i += 2;
          if (--comment_depth_ == 0) state_ = kCode;
          continue;
        }
        if (has_code_) current_.push_back(c);
        ++i;
        continue;
    }
  }
  if (has_code_) current_.push_back('\n');
}

}  // namespace dozod_sql
