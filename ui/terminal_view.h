// The dialog and the message boxes on the controlling terminal, for a
// process without a display. Plain enough for a person and for an expect
// script alike:
//
//   Welcome to Lumora Engineering V10.0.0.0
//   Enter keeps the text in brackets; - alone empties it.
//   User ID: [alice] bob
//   Password:
//   Group: [eng] -
//     1) Production
//     2) Test
//   Database: [Production] 2
//   Role: []
//   Login? [Y/n]
//
// Under the caption, a line says how to keep and empty a text. Then one
// prompt per box in tab order: the box's label, its text in brackets (a
// password is never shown, and read without echo) and a blank. Enter keeps
// the text; a "-" alone empties it (so a text of just "-" cannot be typed
// there); anything else typed replaces it, as typing in the window would,
// with the box's change notification. At the Password prompt "-" is the
// password "-", as is any other text: the box shows no text that "-" could
// be taken to empty. At the Database prompt a number chooses that item of
// the list shown above it; "-" empties the edit field (no item is then
// chosen); other text goes into the edit field. Then
// Y or Enter presses Login while it is enabled (otherwise a line says what is
// missing and the prompts begin again), n presses Cancel. End of input at any
// prompt presses Cancel. A message box is its text on a line, then
// "(press Enter) ", and waits for Enter or end of input.
#ifndef LM_UI_TERMINAL_VIEW_H_
#define LM_UI_TERMINAL_VIEW_H_

#include <string>
#include <string_view>

#include "ui/memory_dialog_view.h"

namespace lm {

// The controlling terminal /dev/tty, opened for reading and writing, when
// this process has one and is in its foreground process group (a background
// job would be stopped by its first read); -1 otherwise.
int OpenControllingTerminal();

// The message box on terminal fd: the text on a line, "(press Enter) ", then
// waits for a line or the end of input.
void ShowMessageOnTerminal(int fd, std::string_view text);

class TerminalDialogView : public MemoryDialogView {
 public:
  // Takes over fd, an open terminal; closes it when destroyed.
  explicit TerminalDialogView(int fd);
  ~TerminalDialogView() override;
  TerminalDialogView(const TerminalDialogView&) = delete;
  TerminalDialogView& operator=(const TerminalDialogView&) = delete;

  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
  void ShowMessage(std::string_view text) override;

 private:
  // One round of prompts and the Login question. False at the end of
  // input (Cancel was pressed) or once the dialog has ended.
  bool AskOnce();
  // The prompt for one box; false at the end of input.
  bool AskBox(const ControlTemplate& box);
  // The label on the row of box; "" when there is none.
  std::string LabelOf(const ControlTemplate& box) const;

  int fd_;
};

}  // namespace lm

#endif  // LM_UI_TERMINAL_VIEW_H_
