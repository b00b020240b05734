// The meta-commands, as psql's: \q, \?, \dt, \d, \x, \pset, \timing, \i,
// \o, \c, and the words help, quit and exit.
#ifndef LM_TOOLS_META_COMMANDS_H_
#define LM_TOOLS_META_COMMANDS_H_

#include <string>
#include <vector>

#include "shell.h"
#include "sql_splitter.h"

namespace dozod_sql {

// A meta-command's line cut into its words: the command, then its
// arguments ('...' keeps blanks, a doubled '' in it is one quote).
std::vector<std::string> MetaWords(const std::string& line);

Shell::Next RunMetaCommand(Shell* shell, const Piece& piece,
                           const Source& source);

}  // namespace dozod_sql

#endif  // LM_TOOLS_META_COMMANDS_H_
