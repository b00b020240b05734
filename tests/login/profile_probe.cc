// A small module that links the profile code, so that a test can load it
// and see which application name the code finds when it lives in a module.
#include "login/profile.h"

extern "C" __attribute__((visibility("default"))) const char*
lm_probe_profile_file_path() {
  static std::string path;
  path = lm::ProfileFilePath();
  return path.c_str();
}
