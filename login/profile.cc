// The saved login profile: one settings file per user, company and module.
//
// The file is <config home>/<company>/<application>.conf, where the config
// home is $XDG_CONFIG_HOME, or ~/.config when that is unset, empty or not an
// absolute path; the home folder is $HOME, or the password database's entry
// of the real user when HOME is unset, empty or relative. The application
// name is the name of the file that holds this code, as the dynamic loader
// knows it, up to its first dot: "LoginDialog" inside LoginDialog.so, the
// executable's name in a program that links the library statically.
#include "login/profile.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/message_box.h"
#include "platform/settings_file.h"
#include "platform/xdg_folders.h"

namespace lm {
namespace {

constexpr std::string_view kDefaultCompany = "Norbeck";
constexpr std::string_view kFallbackApplication = "LoginDialog";

std::string& Company() {
  static std::string company(kDefaultCompany);
  return company;
}

// A name that stays one folder below the config home.
bool IsPlainFolderName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string ConfigHome() { return XdgBaseFolder("XDG_CONFIG_HOME", ".config"); }

// A module file's name up to its first dot, or the empty text when that is
// no plain folder name.
std::string ApplicationNameOf(std::string_view file) {
  size_t slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  file = file.substr(0, file.find('.'));
  return IsPlainFolderName(file) ? std::string(file) : std::string();
}

// <config home>/<company>/<application>.conf, or the empty text.
std::string ProfileFileOf(const std::string& application) {
  std::string home = ConfigHome();
  if (home.empty()) return std::string();
  if (home.back() != '/') home += '/';
  return home + Company() + "/" + application + ".conf";
}

}  // namespace

void SetProfileCompany(std::string_view company) {
  if (IsPlainFolderName(company)) Company().assign(company);
}

std::string ProfileApplicationName() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&ProfileApplicationName), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string name = ApplicationNameOf(info.dli_fname);
    if (!name.empty()) return name;
  }
  return std::string(kFallbackApplication);
}

std::string ProfileFilePath() {
  return ProfileFileOf(ProfileApplicationName());
}

std::string ProfileFilePathOf(std::string_view module_path) {
  std::string name = ApplicationNameOf(module_path);
  return ProfileFileOf(name.empty() ? std::string(kFallbackApplication) : name);
}

std::string GetProfileString(std::string_view section, std::string_view entry) {
  std::string path = ProfileFilePath();
  if (path.empty()) return std::string();
  return SettingsFile::Read(path).Value(section, entry).value_or(std::string());
}

void WriteProfileString(std::string_view section, std::string_view entry,
                        std::string_view value) {
  std::string path = ProfileFilePath();
  const Status written = path.empty()
                             ? Status::Failure("no home folder is known")
                             : WriteSettingsEntry(path, section, entry, value);
  if (written.ok()) return;
  ShowMessageOnStandardError("the profile entry " + std::string(entry) +
                             " was not saved: " + written.message());
}

void WriteProfileInt(std::string_view section, std::string_view entry,
                     int32_t value) {
  WriteProfileString(section, entry, std::to_string(value));
}

}  // namespace lm
