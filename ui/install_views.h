// Installs the views the module shows its dialog and messages in.
#ifndef LM_UI_INSTALL_VIEWS_H_
#define LM_UI_INSTALL_VIEWS_H_

namespace lm {

// Installs the view-choosing message presenter (platform/message_box.h) and
// dialog view factory (login/dialog_view.h) of view_chooser.h. The module
// object calls it once at load; nothing is shown or loaded by it.
void InstallDefaultViews();

}  // namespace lm

#endif  // LM_UI_INSTALL_VIEWS_H_
