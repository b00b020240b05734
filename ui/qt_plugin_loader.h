// Finding and loading the Qt plug-in, only when a window is needed.
#ifndef LM_UI_QT_PLUGIN_LOADER_H_
#define LM_UI_QT_PLUGIN_LOADER_H_

#include <string>

#include "ui/qt_plugin.h"

namespace lm {

// True when the environment names a display (WAYLAND_DISPLAY or DISPLAY not
// empty). Otherwise Qt is never loaded: it would abort the process. A named
// display is not yet a display: the plug-in's can_show() decides whether
// one answers, and never takes Qt's offscreen or minimal platform for one.
bool DisplayNamed();

// The plug-in's path: LoginDialogQt.so beside the module
// (platform/module_folder.h), unless a test named another.
std::string QtPluginPath();

// The loaded plug-in, loading it on first use; nullptr when it cannot be
// loaded or does not match (tried again at the next call). A loaded
// plug-in stays loaded: Qt cannot be unloaded.
const LmQtViewPlugin* LoadQtPlugin();

#ifdef LM_TEST_HOOKS
// For tests, whose programs do not lie beside the plug-in: the path to load
// from; the empty text goes back to the folder of the module. Compiled only
// into the tests' copy of this file (LM_TEST_HOOKS), never into the module.
void SetQtPluginPathForTesting(const std::string& path);
#endif

}  // namespace lm

#endif  // LM_UI_QT_PLUGIN_LOADER_H_
