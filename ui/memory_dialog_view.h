// A dialog whose controls live in memory: the state the terminal and
// headless views show, and the stand-in the tests script.
//
// The controls behave as the window system's do: an edit box sends EN_CHANGE
// whenever its text is replaced, a combo box's list keeps the order in which
// items are inserted, and a disabled button cannot be pressed. The user's
// actions (Type, Choose, Press) send the notifications that typing, choosing
// and clicking in a window would send.
#ifndef LM_UI_MEMORY_DIALOG_VIEW_H_
#define LM_UI_MEMORY_DIALOG_VIEW_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "login/dialog_view.h"

namespace lm {

// True when text begins with prefix, letters compared without regard to case
// in the character set of the current LC_CTYPE locale (bytes that are no
// character there compare as they are, ASCII letters without case).
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

class MemoryDialogView : public DialogView {
 public:
  void EndDialog(int code) override;
  std::string GetText(int control) override;
  void SetText(int control, std::string_view text) override;
  void EnableControl(int control, bool enable) override;
  int ComboCount(int control) override;
  int ComboInsertAtEnd(int control, std::string_view text) override;
  int ComboSelectPrefix(int control, std::string_view prefix) override;
  int ComboSelect(int control, int position) override;
  int ComboSelection(int control) override;
  void SetCaption(std::string_view caption) override;

  // The user's actions while the dialog runs. Type replaces the text of an
  // edit box (EN_CHANGE) or of a combo box's edit field (CBN_EDITCHANGE;
  // the list's selection is cleared, as editing the field clears it).
  // Choose selects a list item (CBN_SELCHANGE). Press clicks a button
  // (BN_CLICKED) if it is enabled; false if it is not.
  void Type(int control, std::string_view text);
  void Choose(int control, int position);
  bool Press(int button);
  // Sends a window message to the dialog; the handler's answer (0 when the
  // dialog does not run).
  intptr_t Send(unsigned message);

  // What the dialog shows.
  bool IsEnabled(int control) const;
  std::vector<std::string> ComboItems(int control) const;
  const std::string& caption() const { return caption_; }
  bool running() const { return handler_ != nullptr; }
  bool ended() const { return ended_; }
  int end_code() const { return end_code_; }

 protected:
  // Creates the controls of dialog with their template texts and states and
  // delivers notifications to handler from now on.
  void Open(const DialogTemplate& dialog, DialogHandler& handler);
  // Stops delivering; the controls stay readable.
  void Close() { handler_ = nullptr; }
  // A modal run of dialog, the part every view without a window shares:
  // opens it for handler, runs OnInitDialog, then interact while the dialog
  // has not ended, and closes it, also when either throws (the exception
  // goes on). A dialog that nothing ended (a handler that ignored Cancel)
  // ends with IDCANCEL. Returns the end code.
  int RunOpen(const DialogTemplate& dialog, DialogHandler& handler,
              const std::function<void()>& interact);
  void Deliver(int control, int code);
  const DialogTemplate* dialog() const { return dialog_; }

 private:
  struct Control {
    const ControlTemplate* layout = nullptr;
    std::string text;
    bool enabled = true;
    std::vector<std::string> items;  // a combo box's list
    int selection = CB_ERR;
  };
  Control* Find(int control);
  const Control* Find(int control) const;
  Control* FindCombo(int control);

  const DialogTemplate* dialog_ = nullptr;
  DialogHandler* handler_ = nullptr;
  std::map<int, Control> controls_;
  std::string caption_;
  bool ended_ = false;
  int end_code_ = 0;
};

}  // namespace lm

#endif  // LM_UI_MEMORY_DIALOG_VIEW_H_
