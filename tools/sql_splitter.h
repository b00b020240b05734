// Cuts typed or read text into statements and meta-commands, as psql and
// sqlite3 do: a statement ends at any ';' outside quotes and comments, so
// that several on one line run in turn and a ';' inside a string or a
// comment ends nothing. It knows the quoting of both engines: '...' and
// "..." (a doubled quote stays inside), and on PostgreSQL E'...' with its
// backslash escapes, $$...$$ and $tag$...$tag$ bodies and nested /* */
// comments; on SQLite `...` and [...] names. A meta-command (a backslash
// outside quotes, through the end of its line) is recognised on any line,
// a continuation line too; "help", "quit" and "exit" alone on the first line
// of a statement are meta-commands as well.
#ifndef LM_TOOLS_SQL_SPLITTER_H_
#define LM_TOOLS_SQL_SPLITTER_H_

#include <string>
#include <string_view>
#include <vector>

namespace dozod_sql {

enum class Dialect { kSqlite, kPostgres };

// The dialect of the engine an SQLConnect reply's information names
// ("SQLite 3.40.1", "PostgreSQL 15.18"); PostgreSQL's for any other.
Dialect DialectOfEngine(std::string_view information);

// One finished piece of the input.
struct Piece {
  enum Kind { kStatement, kMeta };
  Kind kind = kStatement;
  // A statement without its ';' and the blanks and comments before it; a
  // meta-command's line from its backslash (or word) on, blanks trimmed.
  std::string text;
  int line = 0;  // the input line (from 1) the piece begins on
};

class SqlSplitter {
 public:
  // Where the text gathered so far stands, for the prompt.
  enum State { kCode, kSingleQuote, kDoubleQuote, kName, kDollar, kComment };

  explicit SqlSplitter(Dialect dialect) : dialect_(dialect) {}

  // Adds one line (without its newline) and appends the pieces it
  // completed, in their order.
  void AddLine(std::string_view line, std::vector<Piece>* out);
  // At the end of the input: the statement without its ';', if any.
  bool Finish(Piece* rest);
  // Drops what was gathered (Ctrl-C at the prompt).
  void Clear();
  // True when no part of a statement is waiting for its ';'.
  bool empty() const { return !has_code_ && state_ == kCode; }
  State state() const { return state_; }

 private:
  void Emit(std::vector<Piece>* out);
  void Append(char c);

  Dialect dialect_;
  State state_ = kCode;
  bool backslash_escapes_ = false;  // inside E'...' on PostgreSQL
  char name_end_ = 0;               // the closer of a SQLite `` or [] name
  int comment_depth_ = 0;
  std::string dollar_tag_;  // "$tag$" of the body being read
  std::string current_;
  bool has_code_ = false;  // current_ holds more than blanks and comments
  int start_line_ = 0;
  int line_number_ = 0;
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_SQL_SPLITTER_H_
