#include "meta_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "describe.h"

namespace dozod_sql {
namespace {

constexpr char kHelp[] =
    "General\n"
    "  \\q                     leave (also quit, exit)\n"
    "  \\? or help             this text\n"
    "  \\c                     connect again (after the gateway was lost)\n"
    "Informational\n"
    "  \\dt [PATTERN]          list the tables (* and ? as wildcards)\n"
    "  \\d NAME                describe a table: columns, keys, indexes\n"
    "Formatting\n"
    "  \\x [on|off]            one column a line\n"
    "  \\pset null TEXT        show NULL as TEXT (empty by default)\n"
    "  \\pset format aligned|csv\n"
    "  \\pset pager on|off     long results through $PAGER (less -S)\n"
    "  \\timing [on|off]       the time each statement took\n"
    "Input/Output\n"
    "  \\i FILE                run the statements of FILE\n"
    "  \\o [FILE]              send results to FILE, or back to the screen\n"
    "Statements end at a ';' outside quotes and comments.\n";

// on, off, or (empty) the opposite of now; nullopt for anything else.
std::optional<bool> Switch(const std::vector<std::string>& words, size_t at,
                           bool now) {
  if (words.size() <= at) return !now;
  const std::string& value = words[at];
  if (value == "on" || value == "1" || value == "true") return true;
  if (value == "off" || value == "0" || value == "false") return false;
  return std::nullopt;
}

void Say(Shell* shell, const std::string& text) {
  std::fputs(text.c_str(), shell->output().file());
  std::fflush(shell->output().file());
}

}  // namespace

std::vector<std::string> MetaWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] == '\'') {
        for (++i; i < line.size(); ++i) {
          if (line[i] == '\'') {
            if (i + 1 < line.size() && line[i + 1] == '\'') {
              word.push_back('\'');
              ++i;
              continue;
            }
            ++i;
            break;
          }
          word.push_back(line[i]);
        }
        continue;
      }
      word.push_back(line[i++]);
    }
    words.push_back(std::move(word));
  }
  return words;
}

Shell::Next RunMetaCommand(Shell* shell, const Piece& piece,
                           const Source& source) {
  const std::vector<std::string> words = MetaWords(piece.text);
  if (words.empty()) return Shell::Next::kGoOn;
  std::string name = words[0];
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto fail = [&](const std::string& why) {
    shell->Complain(source, piece.line, why);
    return shell->AfterError(source);
  };
  auto need_session = [&]() { return shell->connected(); };

  if (name == "\\q" || name == "quit" || name == "exit")
    return Shell::Next::kQuit;
  if (name == "\\?" || name == "help") {
    Say(shell, kHelp);
    return Shell::Next::kGoOn;
  }
  if (name == "\\c" || name == "\\connect") {
    if (!shell->Disconnect(true)) return shell->AfterError(source);
    if (!shell->Connect()) return fail("no connection; \\c tries again");
    return Shell::Next::kGoOn;
  }
  if (name == "\\dt" || name == "\\d") {
    if (!need_session()) return fail("not connected; \\c connects again");
    bool done = name == "\\dt" || words.size() < 2
                    ? ListTables(shell, words.size() > 1 ? words[1] : "")
                    : DescribeTable(shell, words[1]);
    if (!done) return shell->AfterError(source);
    return Shell::Next::kGoOn;
  }
  PrintSettings& print = shell->print_settings();
  if (name == "\\x") {
    std::optional<bool> on =
        Switch(words, 1, print.format == Format::kExpanded);
    if (!on) return fail("\\x: expected on or off");
    print.format = *on ? Format::kExpanded : Format::kAligned;
    Say(shell,
        std::string("Expanded display is ") + (*on ? "on.\n" : "off.\n"));
    return Shell::Next::kGoOn;
  }
  if (name == "\\timing") {
    std::optional<bool> on = Switch(words, 1, shell->timing());
    if (!on) return fail("\\timing: expected on or off");
    shell->timing() = *on;
    Say(shell, std::string("Timing is ") + (*on ? "on.\n" : "off.\n"));
    return Shell::Next::kGoOn;
  }
  if (name == "\\pset") {
    const std::string option = words.size() > 1 ? words[1] : "";
    if (option == "null") {
      print.null_text = words.size() > 2 ? words[2] : "";
      Say(shell, "Null display is \"" + print.null_text + "\".\n");
      return Shell::Next::kGoOn;
    }
    if (option == "format" && words.size() > 2 &&
        (words[2] == "aligned" || words[2] == "csv")) {
      print.format = words[2] == "csv" ? Format::kCsv : Format::kAligned;
      Say(shell, "Output format is " + words[2] + ".\n");
      return Shell::Next::kGoOn;
    }
    if (option == "pager") {
      std::optional<bool> on = Switch(words, 2, print.pager);
      if (!on) return fail("\\pset pager: expected on or off");
      print.pager = *on;
      Say(shell, std::string("Pager usage is ") + (*on ? "on.\n" : "off.\n"));
      return Shell::Next::kGoOn;
    }
    return fail("\\pset: unknown option \"" + option +
                "\" (null, format, pager)");
  }
  if (name == "\\i" || name == "\\include") {
    if (words.size() < 2) return fail("\\i: missing required argument");
    return shell->RunFile(words[1], source);
  }
  if (name == "\\o" || name == "\\out") {
    const std::string path = words.size() > 1 ? words[1] : "";
    if (!shell->output().Redirect(path))
      return fail(path + ": " + std::strerror(errno));
    return Shell::Next::kGoOn;
  }
  return fail("invalid command " + words[0] + "; \\? lists the commands");
}

}  // namespace dozod_sql
