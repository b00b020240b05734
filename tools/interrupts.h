// Ctrl-C, as psql has it: while a statement runs, the first asks the
// gateway to cancel it (ORVA_SQLCancel) and the statement ends with the
// error it gets; at the prompt it drops the line being typed and the
// statement gathered so far and prompts afresh. Where no cancel is offered
// (a module without ORVA_SQLCancel, or a gateway that did not take the
// cancel: one that cannot be reached or does not know it), it stops the wait
// for the statement instead: the module's call runs on alone (call_thread.h)
// and the prompt comes back. A second one during the same cancelled statement,
// or one anywhere else (the connect, the disconnect), ends dozod-sql as SIGINT
// always did.
#ifndef LM_TOOLS_INTERRUPTS_H_
#define LM_TOOLS_INTERRUPTS_H_

#include <cstdint>

#include "login_dialog_loader.h"

namespace dozod_sql {

// The handler only reads and changes the state and writes one byte to a
// pipe: the cancel itself is sent from a thread of its own, since the
// waiting thread waits for the running call.
class Interrupts {
 public:
  // Why a wait ended at a Ctrl-C (StopDescriptor, TakeStop).
  enum class Stop {
    kNone,
    kNoCancel,      // the module offers no cancel
    kCancelFailed,  // ORVA_SQLCancel: the gateway did not take it
    kWait,          // a wait for an earlier statement (Waiting)
  };

  // From the connect on: Ctrl-C cancels with the module's ORVA_SQLCancel
  // for the connection of port_number, where the module has it.
  static void Install(const login_dialog::Module& module, int32_t port_number);
  // The connection of port_number from now (after \c).
  static void SetPort(int32_t port_number);
  // Before the disconnect: Ctrl-C ends dozod-sql again.
  static void Remove();

  // The statement handle whose call runs from now, until Done.
  static void Running(int32_t handle);
  // A wait for a call whose own wait a Ctrl-C stopped, until Done: Ctrl-C
  // stops this wait too.
  static void Waiting();
  // The prompt waits for a line, until Done.
  static void Prompting();
  // Ends Running, Waiting or Prompting; a stop not taken is dropped.
  static void Done();

  // Readable once a Ctrl-C stopped the wait of Running or Waiting; -1
  // before Install.
  static int StopDescriptor();
  // Why, once StopDescriptor is readable (before Done); kNone otherwise.
  static Stop TakeStop();
  // True once after a Ctrl-C at the prompt.
  static bool TakePromptInterrupt();
};

}  // namespace dozod_sql

#endif  // LM_TOOLS_INTERRUPTS_H_
