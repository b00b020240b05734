// The saved login profile: section Login of Norbeck/LoginDialog.conf in
// $XDG_CONFIG_HOME (default ~/.config), entries matched without regard to
// ASCII case. The password is never stored.
#ifndef LM_LOGIN_PROFILE_H_
#define LM_LOGIN_PROFILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace lm {

// Names the profile's company folder; the module object calls it at load
// with "Norbeck". The application name is the module's file name without
// its extension ("LoginDialog").
// A name that is empty, "." or "..", or holds "/" or NUL is refused and the
// company stays as it was; before any call it is "Norbeck".
void SetProfileCompany(std::string_view company);

// The module's file name up to its first dot, found with dladdr() on this
// code: "LoginDialog" inside LoginDialog.so, the executable's name where the
// library is linked into a program. "LoginDialog" if it cannot be found.
std::string ProfileApplicationName();

// The profile file: $XDG_CONFIG_HOME (or ~/.config, the home folder taken
// from the password database when HOME is unset) / company / application
// ".conf". The empty text when no home folder is known; the profile then
// reads empty and writes nothing.
std::string ProfileFilePath();

// The profile file that the module loaded from module_path reads and
// writes: its file name up to the first dot is the application name
// ("LoginDialog" for /usr/lib/dozod/LoginDialog.so). For a program that
// loads the module and looks at what it saved. The empty text when no home
// folder is known.
std::string ProfileFilePathOf(std::string_view module_path);

// The entry's text; the empty text when it is missing. Creates nothing.
std::string GetProfileString(std::string_view section, std::string_view entry);

// Write one entry, keeping everything else in the file. A failed write
// changes nothing; one line on standard error says which entry was not
// saved and why ("LoginDialog: the profile entry Servername was not saved:
// ..."), and the caller goes on.
void WriteProfileString(std::string_view section, std::string_view entry,
                        std::string_view value);
void WriteProfileInt(std::string_view section, std::string_view entry,
                     int32_t value);

}  // namespace lm

#endif  // LM_LOGIN_PROFILE_H_
