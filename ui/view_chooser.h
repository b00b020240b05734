// Where a dialog or a message box appears, decided each time one is needed:
//
//   1. a Qt 6 window, when the environment names a display (WAYLAND_DISPLAY
//      or DISPLAY), the plug-in LoginDialogQt.so loads and says Qt can show
//      windows a person sees here (a display that answers, on a platform
//      other than Qt's offscreen and minimal ones, whatever QT_QPA_PLATFORM
//      asks for);
//   2. the controlling terminal, when this process has one and is in its
//      foreground;
//   3. nowhere: a dialog ends as Cancel, a message is a line on standard
//      error, nothing waits.
//
// Qt is loaded only by the first choice that reaches step 1.
#ifndef LM_UI_VIEW_CHOOSER_H_
#define LM_UI_VIEW_CHOOSER_H_

#include <memory>
#include <string_view>

#include "login/dialog_view.h"
#include "platform/message_box.h"

namespace lm {

enum class ViewKind { kWindow, kTerminal, kHeadless };

// A view for one dialog, of the kind the rules above give now. Never null.
std::unique_ptr<DialogView> ChooseDialogView();

// Shows one message box where the rules above give now. Never throws.
void ShowMessageInChosenView(std::string_view text);

// The kind the rules give now (loads the plug-in when step 1 is reached).
ViewKind ChooseViewKind();

class ChoosingDialogViewFactory : public DialogViewFactory {
 public:
  std::unique_ptr<DialogView> CreateDialogView() override {
    return ChooseDialogView();
  }
};

class ChoosingMessagePresenter : public MessagePresenter {
 public:
  void Show(std::string_view text) override { ShowMessageInChosenView(text); }
};

}  // namespace lm

#endif  // LM_UI_VIEW_CHOOSER_H_
