#include "login/saved_login.h"

#include <optional>

#include "login/profile.h"
#include "platform/machine_setting.h"
#include "platform/settings_file.h"

namespace lm {

std::string SavedLoginProfile(std::string_view module_path) {
  return ProfileFilePathOf(module_path);
}

bool HasSavedReference(const std::string& profile) {
  if (profile.empty()) return false;
  const std::optional<std::string> saved =
      SettingsFile::Read(profile).Value("Login", "LastIOR");
  return saved && !saved->empty();
}

bool HasSiteSetting() {
  return ReadDestinationPath().status == DestinationPathSetting::kFound;
}

}  // namespace lm
