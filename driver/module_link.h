// The link to LoginDialog.so: loaded with dlopen from the driver's own
// folder on first use, its seven functions found with dlsym
// (login_dialog_loader.h), and never unloaded (unloading it would tear down
// its ORB under a later connect).
//
// The module keeps one connection for the whole process and takes no lock:
// the driver's entry points serialise every call into it (DriverLock()).
#ifndef LM_DRIVER_MODULE_LINK_H_
#define LM_DRIVER_MODULE_LINK_H_

#include <string>

#include "driver/diagnostics.h"
#include "login_dialog_loader.h"

namespace lm::driver {

// The module's functions, loading LoginDialog.so from the folder this driver
// was loaded from on the first call. On failure returns null and says why in
// *error; a later call tries again.
const login_dialog::Module* LoadModule(std::string* error);

// LoadModule for an operation of a handle: on failure, null with the reason
// added to *diag under sqlstate.
const login_dialog::Module* LoadModule(Diagnostics* diag,
                                       std::string_view sqlstate);

// The path the module is loaded from.
std::string ModulePath();

}  // namespace lm::driver

#endif  // LM_DRIVER_MODULE_LINK_H_
