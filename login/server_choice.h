// A live gateway among several servers of the site's list, for a silent
// connect that names them (the driver's SERVERS=, dozod-sql's --servers):
// each server's port is asked with a TCP connect bounded to a second, so
// that a gateway that is down costs that second and not the module's minute
// of narrows, and the connects of a process are spread over the servers
// that answer. The module's silent connect reaches the saved reference, so
// the choice is saved there (LastIOR) just before it.
//
// Threads: ChooseLiveServer may be called from any thread; the saved
// reference is one per profile, so a caller that connects from several
// threads at once holds a lock of its own from SaveChosenReference to the
// end of the module's connect.
#ifndef LM_LOGIN_SERVER_CHOICE_H_
#define LM_LOGIN_SERVER_CHOICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace lm {

// The names of a list such as "Prod1,Prod2": split at commas, the blanks
// around a name dropped, empty names left out.
std::vector<std::string> SplitServerNames(std::string_view list);

struct ServerChoice {
  std::string name;       // the chosen server's NAME; empty when none
  std::string reference;  // its gateway reference (corbaloc:...)
  std::string failure;    // when none was chosen: why, naming each server
};

// Looks names up (exactly, as the Database list shows them) in the site's
// server list (odbc.cfg in the DestinationPath folder) and asks their
// ports in turn, at most probe_ms each, beginning at a place that moves on
// by one with each call in the process (from a random first place): the
// first whose port accepts a connection is chosen. A name the list does not
// hold, a list that cannot be read, and ports that all refuse or stay
// silent give no choice, with the reason in failure.
ServerChoice ChooseLiveServer(const std::vector<std::string>& names,
                              int probe_ms = 1000);

// Writes reference as LastIOR in [Login] of the profile file (the file
// the module's silent connect reads it from), keeping everything else.
// A failure saying why when it cannot be written.
Status SaveChosenReference(const std::string& profile,
                           const std::string& reference);

}  // namespace lm

#endif  // LM_LOGIN_SERVER_CHOICE_H_
