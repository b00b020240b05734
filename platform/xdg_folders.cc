// The home folder and the XDG base folders.
#include "platform/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lm {

// An unset, empty or relative HOME falls through to the password database, and an entry there
// counts only if it is absolute too.
std::string HomeFolder() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  // ERANGE means the buffer was too small. From 16384 bytes, doubling lets the eighth and last try
  // use 2 MiB.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc =
        ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_dir != nullptr &&
        found->pw_dir[0] == '/') {
      // pw_dir points into buffer, so the returned string must copy it before buffer is destroyed.
      return found->pw_dir;
    }
    break;
  }
  return std::string();
}

std::string XdgBaseFolder(const char* variable, const char* fallback) {
  const char* value = ::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  // Home "/" with ".config" gives "/.config", not "//.config".
  if (home.back() != '/') home += '/';
  return home + fallback;
}

}  // namespace lm
