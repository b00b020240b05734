// The plug-in beside the module, opened with dlopen() on demand.
#include "ui/qt_plugin_loader.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstring>

namespace lm {
namespace {

std::string g_path_for_testing;
const LmQtViewPlugin* g_plugin = nullptr;

bool NotEmpty(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayNamed() {
  return NotEmpty("WAYLAND_DISPLAY") || NotEmpty("DISPLAY");
}

std::string QtPluginPath() {
  if (!g_path_for_testing.empty()) return g_path_for_testing;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  if (::dladdr(reinterpret_cast<void*>(&QtPluginPath), &info) == 0 ||
      info.dli_fname == nullptr) {
    return LM_QT_PLUGIN_FILE;
  }
  std::string module(info.dli_fname);
  size_t slash = module.rfind('/');
  if (slash == std::string::npos) return "./" LM_QT_PLUGIN_FILE;
  return module.substr(0, slash + 1) + LM_QT_PLUGIN_FILE;
}

const LmQtViewPlugin* LoadQtPlugin() {
  if (g_plugin != nullptr) return g_plugin;
  std::string path = QtPluginPath();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto entry = reinterpret_cast<LmQtViewPluginEntryFn>(
      ::dlsym(library, LM_QT_PLUGIN_ENTRY));
  const LmQtViewPlugin* plugin = entry == nullptr ? nullptr : entry();
  if (plugin == nullptr || plugin->abi != kLmQtViewPluginAbi) {
    // Qt and its libraries are loaded by now; leave them, as Qt asks.
    return nullptr;
  }
  g_plugin = plugin;
  return g_plugin;
}

void SetQtPluginPathForTesting(const std::string& path) {
  g_path_for_testing = path;
  g_plugin = nullptr;
}

}  // namespace lm
