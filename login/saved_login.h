// What a client of the module (the ODBC driver) may learn of the module's
// saved state after a connect the module did not open, to tell the person
// why, without opening the module's files or knowing their layout: the
// profile the module reads its saved gateway reference from, whether that
// reference is there, and whether the machine-wide site setting is.
#ifndef LM_LOGIN_SAVED_LOGIN_H_
#define LM_LOGIN_SAVED_LOGIN_H_

#include <string>
#include <string_view>

namespace lm {

// The profile of the module at module_path (the file a silent connect reads
// the saved reference from); empty when it cannot be named.
std::string SavedLoginProfile(std::string_view module_path);

// Whether that profile holds a saved gateway reference (a non-empty
// LastIOR in [Login]); false for an empty path, a missing or unreadable
// file.
bool HasSavedReference(const std::string& profile);

// Whether the machine-wide setting names a site folder (DestinationPath),
// without which a connect finds no server list.
bool HasSiteSetting();

}  // namespace lm

#endif  // LM_LOGIN_SAVED_LOGIN_H_
