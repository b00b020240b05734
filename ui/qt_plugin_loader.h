// Finding and loading the Qt plug-in, only when a window is needed.
#ifndef LM_UI_QT_PLUGIN_LOADER_H_
#define LM_UI_QT_PLUGIN_LOADER_H_

#include <string>

#include "ui/qt_plugin.h"

namespace lm {

// True when the environment names a display (WAYLAND_DISPLAY or DISPLAY not
// empty). Otherwise Qt is never loaded: it would abort the process, or,
// asked for its offscreen platform (QT_QPA_PLATFORM=offscreen, common on
// build machines), show windows nobody can see and wait on them for ever.
bool DisplayNamed();

// The plug-in's path: LoginDialogQt.so in the folder of the file that holds
// this code (the module), unless a test named another.
std::string QtPluginPath();

// The loaded plug-in, loading it on first use; nullptr when it cannot be
// loaded or does not match (tried again at the next call). A loaded
// plug-in stays loaded: Qt cannot be unloaded.
const LmQtViewPlugin* LoadQtPlugin();

// For tests, whose programs do not lie beside the plug-in: the path to load
// from; the empty text goes back to the folder of the module.
void SetQtPluginPathForTesting(const std::string& path);

#ifdef LM_UI_TEST_HOOKS
// Test builds only: while on, DisplayNamed() is true without a display, so
// that the view tests can run the Qt view on Qt's offscreen platform.
void ShowWindowsWithoutDisplayForTesting(bool on);
#endif

}  // namespace lm

#endif  // LM_UI_QT_PLUGIN_LOADER_H_
