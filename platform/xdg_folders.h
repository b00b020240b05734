// The user's folders of the XDG base directory rules: the home folder and
// the base folders under it ($XDG_CONFIG_HOME, $XDG_STATE_HOME, ...), as the
// profile and dozod-sql's history find them. Pure lookups of the process's
// environment and the password database; thread-safe.
#ifndef LM_PLATFORM_XDG_FOLDERS_H_
#define LM_PLATFORM_XDG_FOLDERS_H_

#include <string>

namespace lm {

// $HOME when it is an absolute path, else the password database's entry of
// the real user; empty when neither is known.
std::string HomeFolder();

// $variable when it is an absolute path, else the home folder and fallback
// (".config", ".local/state"); empty when no home folder is known.
std::string XdgBaseFolder(const char* variable, const char* fallback);

}  // namespace lm

#endif  // LM_PLATFORM_XDG_FOLDERS_H_
