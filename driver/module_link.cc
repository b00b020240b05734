// dlopen and dlsym of LoginDialog.so.
#include "driver/module_link.h"

#include <dlfcn.h>

namespace lm::driver {
namespace {

constexpr char kModuleFile[] = "LoginDialog.so";

template <typename Function>
bool Resolve(void* handle, const char* name, Function* target,
             std::string* error) {
  dlerror();
  *target = reinterpret_cast<Function>(dlsym(handle, name));
  if (*target == nullptr) {
    const char* why = dlerror();
    *error = std::string(kModuleFile) + " has no function " + name +
             (why ? std::string(": ") + why : std::string());
    return false;
  }
  return true;
}

}  // namespace

std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return kModuleFile;
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return kModuleFile;
  return path.substr(0, slash + 1) + kModuleFile;
}

const ModuleApi* LoadModule(std::string* error) {
  static ModuleApi api;
  static bool loaded = false;
  static std::mutex load_lock;
  std::lock_guard<std::mutex> lock(load_lock);
  if (loaded) return &api;
  std::string path = ModulePath();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load " + path + (why ? std::string(": ") + why : "");
    return nullptr;
  }
  ModuleApi found;
  if (!Resolve(handle, "ORVA_SQLDriverConnect", &found.connect, error) ||
      !Resolve(handle, "ORVA_SQLDisconnect", &found.disconnect, error) ||
      !Resolve(handle, "ORVA_SQLPrepare", &found.prepare, error) ||
      !Resolve(handle, "ORVA_SQLExecute", &found.execute, error) ||
      !Resolve(handle, "ORVA_SQLFetch", &found.fetch, error) ||
      !Resolve(handle, "ORVA_SQLColumns", &found.columns, error) ||
      !Resolve(handle, "ORVA_SQLTables", &found.tables, error)) {
    dlclose(handle);
    return nullptr;
  }
  api = found;
  loaded = true;  // the handle stays open for the life of the process
  return &api;
}

}  // namespace lm::driver
