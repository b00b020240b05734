// Where the driver finds LoginDialog.so, and the one copy it loads.
#include "driver/module_link.h"

#include <dlfcn.h>

#include <mutex>

namespace lm::driver {
namespace {

constexpr char kModuleFile[] = "LoginDialog.so";

// ": why", or nothing when there is no reason to give.
std::string Because(const std::string& why) {
  return why.empty() ? std::string() : ": " + why;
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

const login_dialog::Module* LoadModule(std::string* error) {
  static login_dialog::Module module;
  static bool loaded = false;
  static std::mutex load_lock;
  std::lock_guard<std::mutex> lock(load_lock);
  if (loaded) return &module;
  std::string path = ModulePath();
  login_dialog::LoadError failure;
  if (!login_dialog::Load(path, &module, &failure)) {
    *error = failure.function.empty()
                 ? "cannot load " + path + Because(failure.reason)
                 : std::string(kModuleFile) + " has no function " +
                       failure.function + Because(failure.reason);
    return nullptr;
  }
  loaded = true;  // the copy stays open for the life of the process
  return &module;
}

const login_dialog::Module* LoadModule(Diagnostics* diag,
                                       std::string_view sqlstate) {
  std::string error;
  const login_dialog::Module* api = LoadModule(&error);
  if (api == nullptr) diag->Add(sqlstate, error);
  return api;
}

}  // namespace lm::driver
