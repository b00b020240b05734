// Starting the gateway server's start file without waiting for it.
#ifndef LM_PLATFORM_PROCESS_START_H_
#define LM_PLATFORM_PROCESS_START_H_

#include <string>

#include "common/status.h"

namespace lm {

// Runs `/bin/sh script_path` in a new session, with standard input from
// /dev/null, the host's standard output and error, and no other descriptor
// of the host's. A start file that starts a long-lived server gives it
// other output (the reference one appends to the site's gateway.log), so
// that the server holds none of the host's pipes. No shell parses
// script_path, so blanks and shell characters in it are harmless. Does not
// wait for the script and does not look at its outcome; the short-lived
// intermediate process is reaped here, so no zombie is left behind, and no
// SIGCHLD handler is installed. Failures to start are ignored, as the caller
// finds out by the gateway not answering.
//
// A start file that users other than root and the caller could have
// changed, or put in the place of the one named, is not run: when it, a
// link on the way to it, or a folder the kernel looks in on the way belongs
// to anyone but root and the effective user, or is writable by its group
// or by others (a sticky folder on the way such as /tmp excepted, never the
// folder that holds the file), one line on standard error names what is at
// fault and what to change, and nothing is started (as sshd refuses such
// files). A missing file is no such case: the shell reports it.
void StartDetached(const std::string& script_path);

// Whether StartDetached runs script_path: ok when it does, else a failure
// whose message is the text of its line on standard error ("PATH is not
// run: ..."). A pure function of the files on the way and the effective
// user: clients of the module that learn of a connect that found no gateway
// ask it again to tell why (the module only prints its line).
Status CheckStartFile(const std::string& script_path);

}  // namespace lm

#endif  // LM_PLATFORM_PROCESS_START_H_
