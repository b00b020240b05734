// The module's folder, as the dynamic loader knows the module's file.
#include "platform/module_folder.h"

#include <dlfcn.h>

#include <cstring>

namespace lm {

std::string PathBesideModule(const char* file_name) {
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  if (::dladdr(reinterpret_cast<void*>(&PathBesideModule), &info) == 0 ||
      info.dli_fname == nullptr) {
    return file_name;
  }
  const std::string module(info.dli_fname);
  const size_t slash = module.rfind('/');
  if (slash == std::string::npos) return std::string("./") + file_name;
  return module.substr(0, slash + 1) + file_name;
}

}  // namespace lm
