#include "shell.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "call_thread.h"
#include "interrupts.h"
#include "meta_commands.h"

namespace dozod_sql {
namespace {

// The engine's message as psql shows it: the gateway begins it with its
// SQLSTATE and a blank (docs/information_format.md), which psql's default
// verbosity leaves out, and ends it with a line "position N" where the
// engine places the error in the statement (the character from 1), which
// psql shows as a caret under that character.
struct EngineError {
  std::string message;
  size_t position = 0;  // 0: none
};

EngineError EngineMessage(const std::string& text) {
  EngineError error;
  error.message = text;
  const size_t line = error.message.rfind("\nposition ");
  if (line != std::string::npos) {
    const std::string number = error.message.substr(line + 10);
    if (!number.empty() &&
        number.find_first_not_of("0123456789") == std::string::npos &&
        number.size() < 10) {
      error.position = std::stoul(number);
      error.message.resize(line);
    }
  }
  if (error.message.size() > 6 && error.message[5] == ' ') {
    bool sqlstate = true;
    for (size_t i = 0; i < 5; ++i) {
      const char c = error.message[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) sqlstate = false;
    }
    if (sqlstate) error.message.erase(0, 6);
  }
  return error;
}

// The statement's line that holds its character number position (from 1),
// as psql shows it: "LINE n: text", and under it a caret at that character
// (each character taken as one column). Without a position, the first line
// and no caret.
std::string ErrorLines(const std::string& statement, size_t position) {
  size_t line_number = 1, line_start = 0, characters = 0,
         at = std::string::npos;
  for (size_t i = 0; i < statement.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(statement[i]);
    if ((c & 0xc0) == 0x80) continue;
    if (++characters == position) {
      at = i;
      break;
    }
    if (c == '\n') {
      ++line_number;
      line_start = i + 1;
    }
  }
  if (position == 0 || at == std::string::npos) {
    return "LINE 1: " + statement.substr(0, statement.find('\n')) + "\n";
  }
  const size_t line_end = statement.find('\n', line_start);
  const std::string text = statement.substr(
      line_start, line_end == std::string::npos ? std::string::npos
                                                : line_end - line_start);
  const std::string prefix = "LINE " + std::to_string(line_number) + ": ";
  size_t column = 0;
  for (size_t i = line_start; i < at; ++i) {
    if ((static_cast<unsigned char>(statement[i]) & 0xc0) != 0x80) ++column;
  }
  return prefix + text + "\n" + std::string(prefix.size() + column, ' ') +
         "^\n";
}

std::string Prefix(const Source& source, int line) {
  if (source.name.empty()) return "";
  return "dozod-sql:" + source.name + ":" + std::to_string(line) + ": ";
}

}  // namespace

Shell::Shell(const login_dialog::Module& module, const Options& options)
    : module_(module), options_(options), connector_(module, options) {
  if (options.csv) print_.format = Format::kCsv;
}

bool Shell::Connect() {
  Connection connection;
  const int code = connector_.Connect(&connection);
  if (code != kOk) return false;
  connection_ = connection;
  dialect_ = DialectOfEngine(connection.information);
  session_ =
      std::make_unique<Session>(module_, connection.port_number, dialect_);
  session_->AskBase64InPieces();
  Interrupts::Install(module_, connection.port_number);
  std::cerr << "connected to " << connection.server_id << " ("
            << connection.information << ")\n";
  return true;
}

bool Shell::Disconnect(bool wait) {
  if (!session_) return true;
  // The module takes one call at a time: a statement whose wait Ctrl-C
  // stopped ends before the disconnect, or the session stays as it is.
  if (wait ? !WaitForStoppedCall() : CallStillRuns()) {
    std::fflush(stdout);
    std::cerr << "dozod-sql: not disconnected: a statement may still be "
                 "running in the gateway\n";
    return false;
  }
  Interrupts::Remove();
  session_.reset();
  if (!connector_.Disconnect(connection_)) Note(kConnectionBad);
  return true;
}

void Shell::Print(const ResultTable& table) {
  output_.Write(FormatResult(table, print_),
                print_.pager && print_.format != Format::kCsv);
}

void Shell::Complain(const Source& source, int line, const std::string& text) {
  std::fflush(stdout);
  std::cerr << (source.name.empty() ? std::string("dozod-sql: ")
                                    : Prefix(source, line))
            << text << "\n";
}

bool Shell::StopsAtError(const Source& source) {
  if (source.interactive) return false;
  if (options_.on_error_stop) {
    Note(kScriptStopped);
    return true;
  }
  if (source.command) Note(kFatal);
  return false;
}

Shell::Next Shell::AfterError(const Source& source) {
  return StopsAtError(source) ? Next::kStop : Next::kGoOn;
}

Shell::Next Shell::Run(const Piece& piece, const Source& source) {
  if (piece.kind == Piece::kMeta) return RunMetaCommand(this, piece, source);
  return RunStatement(piece, source);
}

Shell::Next Shell::RunStatement(const Piece& piece, const Source& source) {
  if (source.echo && !options_.quiet && !options_.csv) {
    std::fflush(stderr);
    std::fprintf(output_.file(), "> %s\n", piece.text.c_str());
  }
  if (!session_) {
    Complain(source, piece.line, "not connected; \\c connects again");
    if (source.interactive) return Next::kGoOn;
    Note(kConnectionBad);
    return Next::kStop;
  }
  const auto start = std::chrono::steady_clock::now();
  StatementOutcome outcome = session_->Execute(piece.text);
  const auto end = std::chrono::steady_clock::now();
  switch (outcome.status) {
    case Status::kOk:
      if (outcome.has_rows) {
        Print(outcome.table);
      } else if (!options_.quiet && !options_.csv) {
        std::fprintf(output_.file(), "(%lld %s)\n",
                     static_cast<long long>(outcome.changed),
                     outcome.changed == 1 ? "row changed" : "rows changed");
        std::fflush(output_.file());
      }
      if (timing_) {
        std::fprintf(
            output_.file(), "Time: %.3f ms\n",
            std::chrono::duration<double, std::milli>(end - start).count());
        std::fflush(output_.file());
      }
      return Next::kGoOn;
    case Status::kSqlError:
    case Status::kTooLong: {
      std::fflush(stdout);
      std::fflush(output_.file());
      const EngineError error = EngineMessage(outcome.message);
      std::cerr << Prefix(source, piece.line) << "ERROR:  " << error.message
                << "\n"
                << ErrorLines(piece.text, error.position);
      return AfterError(source);
    }
    case Status::kStopped:
      Complain(source, piece.line, outcome.message);
      return AfterError(source);
    case Status::kLost:
      break;
  }
  // The gateway is gone: one line, the module's message in it; the
  // session's remains are let go without a disconnect of its own.
  Interrupts::Remove();
  session_.reset();
  std::string line = "the connection to the gateway was lost";
  if (!outcome.message.empty()) line += " (" + outcome.message + ")";
  if (source.interactive) {
    Complain(source, piece.line, line + "; \\c connects again");
    return Next::kGoOn;
  }
  Complain(source, piece.line, line);
  Note(kConnectionBad);
  return Next::kStop;
}

Shell::Next Shell::RunStream(std::istream& in, const Source& source) {
  SqlSplitter splitter(dialect_);
  std::string line;
  std::vector<Piece> pieces;
  while (std::getline(in, line)) {
    pieces.clear();
    splitter.AddLine(line, &pieces);
    for (const Piece& piece : pieces) {
      Next next = Run(piece, source);
      if (next != Next::kGoOn) return next;
    }
  }
  Piece rest;
  if (splitter.Finish(&rest)) return Run(rest, source);
  return Next::kGoOn;
}

Shell::Next Shell::RunFile(const std::string& path, const Source& from) {
  std::ifstream in;
  if (path != "-") {
    in.open(path);
    if (!in) {
      std::fflush(stdout);
      std::cerr << "dozod-sql: " << path << ": " << std::strerror(errno)
                << "\n";
      return AfterError(from);
    }
  }
  Source source;
  source.name = path == "-" ? "<stdin>" : path;
  return RunStream(path == "-" ? std::cin : in, source);
}

}  // namespace dozod_sql
