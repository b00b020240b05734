// Ctrl-C, as psql has it: while a statement runs, the first asks the
// gateway to cancel it (ORVA_SQLCancel) and the statement ends with the
// error it gets; at the prompt it drops the line being typed and the
// statement gathered so far and prompts afresh. A second one during the same
// statement, one anywhere else (the connect, the disconnect), or one with a
// module that has no cancel ends dozod-sql as SIGINT always did.
#ifndef LM_TOOLS_INTERRUPTS_H_
#define LM_TOOLS_INTERRUPTS_H_

#include <cstdint>

#include "login_dialog_loader.h"

namespace dozod_sql {

// The handler only reads and changes the state and writes one byte to a
// pipe: the cancel itself is sent from a thread of its own, since the
// running call blocks the main thread.
class Interrupts {
 public:
  // From the connect on: Ctrl-C cancels with the module's ORVA_SQLCancel
  // for the connection of port_number.
  static void Install(const login_dialog::Module& module, int32_t port_number);
  // The connection of port_number from now (after \c).
  static void SetPort(int32_t port_number);
  // Before the disconnect: Ctrl-C ends dozod-sql again.
  static void Remove();

  // The statement handle whose calls run from now, until Done.
  static void Running(int32_t handle);
  // The prompt waits for a line, until Done.
  static void Prompting();
  static void Done();
  // True once after a Ctrl-C at the prompt.
  static bool TakePromptInterrupt();
};

// Marks the calls of one statement (its execute and fetches, or a catalog
// query) as what Ctrl-C cancels, for the scope's life.
class RunningCall {
 public:
  explicit RunningCall(int32_t handle) { Interrupts::Running(handle); }
  ~RunningCall() { Interrupts::Done(); }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_INTERRUPTS_H_
