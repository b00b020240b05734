// The prompt on a terminal: libedit's line editing, the history kept in
// $XDG_STATE_HOME/dozod-sql/history (default ~/.local/state; mode 0600,
// since statements can hold what others should not read). Each statement
// runs as soon as its ';' is entered, a meta-command at its line's end;
// \q or end of input leaves. The prompt shows what the line continues:
// "dozod=> " a new statement, "dozod-> " one begun, "dozod'> " and
// "dozod\"> " a quoted text or name, "dozod$> " a $$ body, "dozod*> " a
// comment. The prompt and the line being edited go to standard output when
// that is a terminal, else to standard error, so that a redirected standard
// output receives the results alone.
#ifndef LM_TOOLS_PROMPT_H_
#define LM_TOOLS_PROMPT_H_

#include "shell.h"

namespace dozod_sql {

void RunPrompt(Shell* shell);

}  // namespace dozod_sql

#endif  // LM_TOOLS_PROMPT_H_
