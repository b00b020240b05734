// The link to LoginDialog.so: one instance of the module for each open
// connection.
//
// The module keeps one session for the whole process it is loaded into and
// takes no lock. So that connections do not share a session, each connected
// Connection holds an instance of its own: the first is the module loaded
// with dlopen from the driver's own folder, as any caller loads it; each
// further one is another copy in a link-map namespace of its own (dlmopen
// with LM_ID_NEWLM, login_dialog_loader.h), with its own C library, C++
// runtime, omniORB and libxml2, so that one copy's ORB, gateway and
// failures are nobody else's. An instance is taken at connect and given
// back at disconnect (or after a connect that failed), and then serves the
// next connect; none is ever unloaded (unloading would tear down its ORB
// under a later connect). Calls into one instance are serialised by the lock
// of its connection (EntryLock in handles.h); different instances run in
// parallel.
//
// Threads: a copy in a namespace of its own runs only on a thread of the
// driver's own, its home thread (home_thread.h says why): it is loaded
// there, every function of it the driver calls runs there, whichever thread
// of the application calls the driver, and so does its part of the
// process's exit (its C++ objects' destructors, run by the driver's exit
// handler ahead of the dynamic linker's clean-up, which would run them on
// the exiting thread). A call after that fails as a call to a gateway that
// is gone does (ORVA_ERROR). The first copy shares the application's C
// library and runs on the caller's thread.
//
// The limit: glibc holds 16 namespaces in a process, the caller's among
// them, and each new namespace takes part of the static TLS block that glibc
// reserves at start (GLIBC_TUNABLES glibc.rtld.nns and
// glibc.rtld.optional_static_tls size it). A connect for which no instance
// can be loaded fails with 08004 and the reason; SQLGetInfo
// (SQL_MAX_DRIVER_CONNECTIONS) gives MaxInstances().
#ifndef LM_DRIVER_MODULE_LINK_H_
#define LM_DRIVER_MODULE_LINK_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "driver/diag_records.h"
#include "driver/home_thread.h"
#include "login_dialog_loader.h"

namespace lm::driver {

struct Connection;

// One loaded copy of the module.
struct ModuleInstance {
  // The functions the driver calls: the copy's own for the first copy; for
  // a copy in a namespace of its own, functions of the driver's that run
  // the copy's own (`own`) on its home thread.
  login_dialog::Module api;
  // The free of the copy's own C library: the texts the module stores in a
  // ConnectionRequest are its malloc's. Runs on the home thread too.
  void (*release)(void*) = nullptr;
  login_dialog::Module own;  // the copy's functions themselves
  void (*own_release)(void*) = nullptr;
  HomeThread* home = nullptr;  // null for the first copy; never freed
  bool finished = false;       // its part of the exit has run (home only)
  // The copy's C library's environ, for a copy in a namespace of its own
  // (null for the first copy, which shares the driver's).
  char*** environment = nullptr;
  char** snapshot = nullptr;  // the environment last handed to it
  size_t number = 0;          // 0 for the first copy, then 1, 2, ...
  bool in_use = false;
};

// An instance for a connect: a loaded one that no connection holds, else a
// new copy. Before it is handed out, a copy in a namespace of its own is
// given the driver's environment as it is now (the module reads its
// settings' places from it at connect). Null with the reason added to *diag:
// 08001 when the module cannot be loaded at all, 08004 when no further copy
// can be loaded.
ModuleInstance* TakeInstance(Diagnostics* diag);

// Gives an instance back after its disconnect, or after a connect that left
// it without a connection.
void GiveBackInstance(ModuleInstance* instance);

// The module's functions for an operation of a connection: its instance's.
// Null, with 08003 (or the given sqlstate) added to *diag, when the
// connection holds none (it is not connected).
const login_dialog::Module* LoadModule(const Connection* dbc, Diagnostics* diag,
                                       std::string_view sqlstate);

// The most instances, hence connections, the driver can hold at once: 16
// less the namespaces glibc leaves no room for; once a copy could not be
// loaded, the number of copies loaded.
size_t MaxInstances();

// Instances held by connections now.
size_t InstancesInUse();

// The path the module is loaded from.
std::string ModulePath();

}  // namespace lm::driver

#endif  // LM_DRIVER_MODULE_LINK_H_
