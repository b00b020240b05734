#include "prompt.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "interrupts.h"
#include "platform/xdg_folders.h"

namespace dozod_sql {
namespace {

// Creates folder and its missing parents with mode 0700; true when it is
// there afterwards.
bool MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);;
       slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* PromptOf(const SqlSplitter& splitter) {
  switch (splitter.state()) {
    case SqlSplitter::kSingleQuote:
      return "dozod'> ";
    case SqlSplitter::kDoubleQuote:
    case SqlSplitter::kName:
      return "dozod\"> ";
    case SqlSplitter::kDollar:
      return "dozod$> ";
    case SqlSplitter::kComment:
      return "dozod*> ";
    case SqlSplitter::kCode:
      break;
  }
  return splitter.empty() ? "dozod=> " : "dozod-> ";
}

}  // namespace

void RunPrompt(Shell* shell) {
  std::string history;
  std::string state = lm::XdgBaseFolder("XDG_STATE_HOME", ".local/state");
  if (!state.empty() && MakeFolders(state + "/dozod-sql")) {
    history = state + "/dozod-sql/history";
    int fd = ::open(history.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  FILE* screen = ::isatty(STDOUT_FILENO) == 1 ? stdout : stderr;
  ::rl_readline_name = const_cast<char*>("dozod-sql");
  ::rl_instream = stdin;
  ::rl_outstream = screen;
  ::using_history();
  if (!history.empty()) ::read_history(history.c_str());
  std::fputs(
      "Statements end with ';'. \\? lists the meta-commands; \\q or Ctrl-D "
      "leaves.\n",
      screen);
  Source source;
  source.interactive = true;
  // The engine is known once connected; \c to another keeps the first's.
  SqlSplitter splitter(shell->dialect());
  std::vector<Piece> pieces;
  for (;;) {
    std::cout.flush();
    std::fflush(stdout);
    Interrupts::Prompting();
    char* input = ::readline(PromptOf(splitter));
    Interrupts::Done();
    if (Interrupts::TakePromptInterrupt()) {
      // Ctrl-C: libedit gives up the line (no text, or the text so far);
      // both it and the statement gathered are dropped.
      ::free(input);
      splitter.Clear();
      std::fputs("\n", screen);
      continue;
    }
    if (input == nullptr) {
      std::fputs("\n", screen);
      break;
    }
    std::string line(input);
    ::free(input);
    if (line.find_first_not_of(" \t") == std::string::npos && splitter.empty())
      continue;
    // The history keeps what is worth bringing back: not the \q that left.
    if (line.find_first_not_of(" \t") != line.find("\\q") ||
        line.find_last_not_of(" \t") != line.find("\\q") + 1) {
      ::add_history(line.c_str());
      if (!history.empty()) ::write_history(history.c_str());
    }
    pieces.clear();
    splitter.AddLine(line, &pieces);
    for (const Piece& piece : pieces) {
      if (shell->Run(piece, source) == Shell::Next::kQuit) return;
    }
  }
  Piece rest;
  if (splitter.Finish(&rest))
    std::cerr << "dozod-sql: the last statement has no ';' and was not run\n";
}

}  // namespace dozod_sql
