// A dialog template as a Qt Widgets dialog.
//
// The window follows the template: its size and every control's place come
// from dialog units through the font's metrics, the controls are made in
// template order, which is the tab order, and a window without a system menu
// has no close box. Escape and a close by the window manager press Cancel;
// Enter presses the default button while it is enabled (or the button that
// has the focus). Notifications reach the handler as the window system would
// send them: EN_CHANGE for every change of an edit box's text, CBN_EDITCHANGE
// when the user edits the combo box's field (which also clears the list's
// selection, as in the window system's drop-down), CBN_SELCHANGE when the
// user chooses an item, BN_CLICKED for a pressed button. The combo box's list
// keeps insertion order and completes nothing. An exception thrown by the
// handler never passes through Qt: it ends the run and is thrown again from
// RunModal.
#ifndef LM_UI_QT_QT_DIALOG_VIEW_H_
#define LM_UI_QT_QT_DIALOG_VIEW_H_

#include <QDialog>
#include <exception>
#include <map>
#include <memory>

#include "login/dialog_view.h"
#include "ui/qt/qt_support.h"

class QComboBox;
class QLineEdit;

namespace lm::qt {

class QtDialogView;

// The dialog's window; Escape and closing press Cancel.
class DialogWindow : public QDialog {
 public:
  DialogWindow(QtDialogView* view, Qt::WindowFlags flags);
  void reject() override;

 private:
  QtDialogView* view_;
};

class QtDialogView : public DialogView {
 public:
  QtDialogView() = default;
  ~QtDialogView() override;

  // False when Qt cannot show windows here after all; nothing else may be
  // called then.
  bool usable() const { return scope_.usable(); }

  int RunModal(const DialogTemplate& dialog, DialogHandler& handler) override;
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
  void ShowMessage(std::string_view text) override;

  // Hands one notification to the handler while the dialog runs.
  void Deliver(int control, int code);

 private:
  void Build(const DialogTemplate& dialog);
  void FocusFirstTabStop(const DialogTemplate& dialog);
  QWidget* Find(int control) const;
  QComboBox* FindCombo(int control) const;
  // Selects position in combo and shows its item in the edit field.
  void Select(QComboBox* combo, int position);
  // After the user edited combo's field: no item is selected any more, and
  // the field keeps the text and the cursor the user left there.
  void ClearSelectionKeepingText(QComboBox* combo);

  ApplicationScope scope_;  // first in, last out: outlives every widget
  std::unique_ptr<DialogWindow> window_;
  std::map<int, QWidget*> controls_;  // owned by window_
  DialogHandler* handler_ = nullptr;  // while RunModal runs
  std::exception_ptr failure_;        // thrown by the handler
  bool in_exec_ = false;
  bool ended_ = false;
  int end_code_ = IDCANCEL;
};

}  // namespace lm::qt

#endif  // LM_UI_QT_QT_DIALOG_VIEW_H_
