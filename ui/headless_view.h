// The view where no person can answer: no window, no terminal.
//
// A dialog opens (its OnInitDialog runs, so the server list is read and its
// messages appear), then ends at once as if Cancel were pressed. A message
// box is one line "LoginDialog: <text>" on standard error. Nothing waits.
#ifndef LM_UI_HEADLESS_VIEW_H_
#define LM_UI_HEADLESS_VIEW_H_

#include "ui/memory_dialog_view.h"

namespace lm {

class HeadlessDialogView : public MemoryDialogView {
 public:
  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void ShowMessage(std::string_view text) override;
};

}  // namespace lm

#endif  // LM_UI_HEADLESS_VIEW_H_
