// The interface between the module and its Qt 6 plug-in LoginDialogQt.so.
//
// The module never links Qt: it loads the plug-in with dlopen() the first
// time a window is needed and asks it through one exported C function for
// this table. The plug-in shares no symbol with the module; the views it
// makes are DialogViews (login/dialog_view.h) whose handlers run the
// module's code through their virtual functions. Both are built together,
// from the same headers, by the same compiler.
#ifndef LM_UI_QT_PLUGIN_H_
#define LM_UI_QT_PLUGIN_H_

#include <cstddef>
#include <cstdint>

#include "login/dialog_view.h"

// The file name of the plug-in, found beside the module.
#define LM_QT_PLUGIN_FILE "LoginDialogQt.so"
// The name of its one exported function, of type LmQtViewPluginEntryFn.
#define LM_QT_PLUGIN_ENTRY "LmQtViewPluginEntry"

extern "C" {

// Raised whenever the table or the DialogView interface changes.
constexpr uint32_t kLmQtViewPluginAbi = 1;

struct LmQtViewPlugin {
  uint32_t abi;  // kLmQtViewPluginAbi of the plug-in
  // Non-zero when windows can be shown here and now: an application object
  // of Qt Widgets on this thread, or none yet and a display Qt can reach.
  // Never aborts the process. Qt's own start-up has not run after it.
  int (*can_show)(void);
  // A new view of its own application scope (a QApplication is made if the
  // process has none, and deleted with the last view or box that needed it;
  // the C locale is restored each time). Delete it with delete; nullptr
  // when Qt cannot start.
  lm::DialogView* (*create_dialog_view)(void);
  // A modal message box with one OK button; returns 1 when it is closed,
  // 0 at once when Qt cannot show it.
  int (*show_message)(const char* text, size_t size);
};

typedef const LmQtViewPlugin* (*LmQtViewPluginEntryFn)(void);

}  // extern "C"

#endif  // LM_UI_QT_PLUGIN_H_
