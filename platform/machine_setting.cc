// The machine-wide setting DestinationPath, read from the first
// Norbeck/DoZod-ODBC.conf along $XDG_CONFIG_DIRS.
//
// The registry value it stands in for is a string read into a 200-byte
// buffer that must hold its terminating NUL. So a value counts as missing
// when it is empty (an empty string leaves nothing before the NUL that the
// buffer could be checked for), longer than 199 bytes, or holds a NUL byte
// (the stored data would end before the value does).
#include "platform/machine_setting.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <new>
#include <optional>
#include <string_view>

#include "common/ascii_text.h"
#include "platform/settings_file.h"

namespace lm {
namespace {

constexpr std::string_view kFileName = "/Norbeck/DoZod-ODBC.conf";
constexpr std::string_view kGroup = "UserInfo";
constexpr std::string_view kKey = "DestinationPath";
constexpr size_t kMaxValueLength = 199;
constexpr std::string_view kTlsGroup = "TLS";

// The file in the first folder of $XDG_CONFIG_DIRS that holds it; the empty
// text when none does. Empty and relative folder names are passed over, as
// the XDG rules say; an unset or empty variable means /etc/xdg.
std::string FindMachineFile() {
  const char* dirs = ::getenv("XDG_CONFIG_DIRS");
  std::string_view list = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
  while (true) {
    size_t colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + std::string(kFileName);
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::string();
    list.remove_prefix(colon + 1);
  }
}

// The machine file, read; nullopt when there is none or it cannot be read.
std::optional<SettingsFile> ReadMachineFile() {
  std::string path = FindMachineFile();
  if (path.empty()) return std::nullopt;
  SettingsFile file = SettingsFile::Read(path);
  if (file.state() != SettingsFile::State::kRead) return std::nullopt;
  return file;
}

}  // namespace

DestinationPathSetting ReadDestinationPath() {
  DestinationPathSetting setting;
  try {
    std::optional<SettingsFile> file = ReadMachineFile();
    if (!file || !file->HasGroup(kGroup)) return setting;
    setting.status = DestinationPathSetting::kValueMissing;
    std::optional<std::string> value = file->Value(kGroup, kKey);
    if (!value || value->empty() || value->size() > kMaxValueLength ||
        value->find('\0') != std::string::npos) {
      return setting;
    }
    setting.status = DestinationPathSetting::kFound;
    setting.value = std::move(*value);
  } catch (const std::bad_alloc&) {
    setting = DestinationPathSetting();  // as if the key could not be opened
  }
  return setting;
}

TlsSetting ReadTlsSetting() {
  TlsSetting setting;
  try {
    std::optional<SettingsFile> file = ReadMachineFile();
    if (!file) return setting;
    const auto absolute = [&file](std::string_view key) {
      std::optional<std::string> value = file->Value(kTlsGroup, key);
      if (!value || value->empty() || value->front() != '/' ||
          value->find('\0') != std::string::npos) {
        return std::string();
      }
      return std::move(*value);
    };
    setting.ca_file = absolute("CAFile");
    setting.certificate_file = absolute("CertificateFile");
    setting.key_file = absolute("KeyFile");
    const std::optional<std::string> required =
        file->Value(kTlsGroup, "Required");
    // Blanks around the yes do not count: a site that writes
    // "Required = yes" must not be left without the requirement.
    setting.required = required && SaysYes(TrimBlanks(*required));
  } catch (const std::bad_alloc&) {
    setting = TlsSetting();
  }
  return setting;
}

}  // namespace lm
