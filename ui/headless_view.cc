// A dialog that opens and is cancelled at once; messages on standard error.
#include "ui/headless_view.h"

#include "platform/message_box.h"

namespace lm {

int HeadlessDialogView::RunModal(const DialogTemplate& dialog,
                                 DialogHandler& handler) {
  Open(dialog, handler);
  try {
    handler.OnInitDialog();
    if (!ended()) Press(IDCANCEL);
  } catch (...) {
    Close();
    throw;
  }
  Close();
  if (!ended()) EndDialog(IDCANCEL);
  return end_code();
}

void HeadlessDialogView::ShowMessage(std::string_view text) {
  ShowMessageOnStandardError(text);
}

}  // namespace lm
