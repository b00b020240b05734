// The module's calls run on one thread of dozod-sql's, the module's thread,
// while the thread that asked waits for their end. So a statement's wait
// can stop at a Ctrl-C where no cancel is offered (interrupts.h): the call
// runs on alone and the caller goes on, and the module still sees one call
// at a time, on one thread, as it requires (login_dialog.h). A call whose
// wait stopped keeps what it writes into: each call holds its records
// itself (shared), and the caller reads them only after the call returned.
// The next call waits for it to end first, so that it gets its own reply.
#ifndef LM_TOOLS_CALL_THREAD_H_
#define LM_TOOLS_CALL_THREAD_H_

#include <cstdint>
#include <functional>

#include "interrupts.h"

namespace dozod_sql {

// How a statement's call ended for its caller.
struct CallEnd {
  bool returned = false;  // *status holds the call's result
  int32_t status = 0;     // the function's result, when returned
  // Not returned: why the wait stopped. kWait: the call was never made, as
  // an earlier call whose wait stopped still ran.
  Interrupts::Stop stopped = Interrupts::Stop::kNone;
};

// Makes the call of a statement (handle: its statement handle, 0 for a
// catalog query) on the module's thread, after the earlier call ended, and
// waits for its end. Ctrl-C cancels it (Interrupts), or stops the wait.
// call must hold every record it writes into, since it may run on after
// this returns. An earlier call that had ended with a result other than
// ORVA_SUCCESS is this call's result, without making it: the connection
// was lost meanwhile.
CallEnd CallStatement(int32_t handle, std::function<int32_t()> call);

// Makes a call that is no statement's (the connect, the disconnect) on the
// module's thread and waits for it; Ctrl-C during it ends dozod-sql.
int32_t CallModule(std::function<int32_t()> call);

// True while a call whose wait stopped has not returned.
bool CallStillRuns();

// Waits for the call whose wait stopped to end; false when a Ctrl-C
// stopped this wait as well. True at once when none runs.
bool WaitForStoppedCall();

// Ends the module's thread; only when no call runs (CallStillRuns false).
void StopModuleThread();

}  // namespace dozod_sql

#endif  // LM_TOOLS_CALL_THREAD_H_
