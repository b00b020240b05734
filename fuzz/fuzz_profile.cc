// Feeds the login profile: the input is the user's profile file, from which
// the entries the login dialog and the silent login read are taken with
// GetProfileString(), as the module does, through the file on disk.
//
// Invariant: reading through the file gives what parsing the same text
// gives, and a file that cannot be a settings file (one holding a NUL byte)
// reads as empty entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "login/profile.h"
#include "platform/settings_file.h"

namespace {

std::string g_profile_file;

const char* const kEntries[] = {"UserName", "Group", "Role", "Servername",
                                "LastIOR"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& temp = lm::fuzz::ProcessTempDir();
  lm::fuzz::SetEnv("XDG_CONFIG_HOME", temp + "/config");
  lm::fuzz::SilenceMessages();
  g_profile_file = lm::ProfileFilePath();
  std::string expected_dir = temp + "/config/Norbeck/";
  if (g_profile_file.compare(0, expected_dir.size(), expected_dir) != 0) {
    __builtin_trap();  // the profile would not be in the temporary folder
  }
  lm::fuzz::MakeFolders(g_profile_file.substr(0, g_profile_file.rfind('/')));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lm::fuzz::AsText(data, size);
  lm::fuzz::WriteWholeFile(g_profile_file, text);
  bool readable = text.find('\0') == std::string_view::npos;
  lm::SettingsFile parsed = lm::SettingsFile::Parse(text);
  for (const char* entry : kEntries) {
    std::string value = lm::GetProfileString("Login", entry);
    if (readable) {
      LM_FUZZ_CHECK(value == parsed.Value("Login", entry).value_or(""));
    } else {
      LM_FUZZ_CHECK(value.empty());
    }
  }
  return 0;
}
