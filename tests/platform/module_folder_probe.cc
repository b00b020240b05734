// A module that carries the module-folder code, as LoginDialog.so does: it
// answers with the path it finds for a plug-in beside itself.
#include <cstring>
#include <string>

#include "platform/module_folder.h"

extern "C" __attribute__((visibility("default"))) void module_folder_probe(
    const char* file_name, char* out, size_t size) {
  const std::string path = lm::PathBesideModule(file_name);
  std::strncpy(out, path.c_str(), size - 1);
  out[size - 1] = '\0';
}
