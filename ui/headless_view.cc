// A dialog that opens and is cancelled at once; messages on standard error.
#include "ui/headless_view.h"

#include "platform/message_box.h"

namespace lm {

int HeadlessDialogView::RunModal(const DialogTemplate& dialog,
                                 DialogHandler& handler) {
  return RunOpen(dialog, handler, [this] { Press(IDCANCEL); });
}

void HeadlessDialogView::ShowMessage(std::string_view text) {
  ShowMessageOnStandardError(text);
}

}  // namespace lm
