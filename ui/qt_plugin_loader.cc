// The plug-in beside the module, opened with dlopen() on demand.
#include "ui/qt_plugin_loader.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "platform/module_folder.h"

namespace lm {
namespace {

#ifdef LM_TEST_HOOKS
std::string g_path_for_testing;
#endif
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
#ifdef LM_TEST_HOOKS
  if (!g_path_for_testing.empty()) return g_path_for_testing;
#endif
  return PathBesideModule(LM_QT_PLUGIN_FILE);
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

#ifdef LM_TEST_HOOKS
void SetQtPluginPathForTesting(const std::string& path) {
  g_path_for_testing = path;
  g_plugin = nullptr;
}
#endif

}  // namespace lm
