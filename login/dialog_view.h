// The window platform as the login dialog's logic sees it.
//
// A DialogView shows one dialog template modally and offers exactly the
// operations the logic needs of its controls: texts, enabling, the combo
// box's list, the caption and a message box. The logic is a DialogHandler:
// the view calls it when the dialog opens, for every notification of a
// control (typing, a button press) and for window messages. Views: the Qt 6
// window, the terminal and the headless form (ui/), and scripted ones in the
// tests. Everything runs on the thread that runs the dialog, one call at a
// time; no operation here is thread-safe.
#ifndef LM_LOGIN_DIALOG_VIEW_H_
#define LM_LOGIN_DIALOG_VIEW_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lm {

// End codes of a modal run, and the ids of the two buttons that give them.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// The first private window message number.
constexpr unsigned WM_USER = 0x0400;

// Notification codes a control sends, with the window system's values.
enum NotificationCode : int {
  BN_CLICKED = 0,         // a push button was pressed
  CBN_SELCHANGE = 1,      // the user chose another item of a combo's list
  CBN_EDITCHANGE = 5,     // the user changed the text of a combo's edit field
  EN_KILLFOCUS = 0x0200,  // an edit box lost the keyboard focus
  EN_CHANGE = 0x0300,     // the text of an edit box changed
  EN_UPDATE = 0x0400,     // the text of an edit box is about to be shown
};

// The result of a combo box operation that found no item.
constexpr int CB_ERR = -1;

enum class ControlKind {
  kPushButton,
  kDefaultPushButton,  // pressed by Enter while enabled
  kEdit,
  kLabel,
  kDropDownCombo,  // an editable text field with a list
};

// Style bits of a control template.
enum ControlStyle : unsigned {
  kStyleDisabled = 1u << 0,     // disabled when the dialog is created
  kStyleTabStop = 1u << 1,      // reached with the Tab key
  kStyleBorder = 1u << 2,       // drawn with a border
  kStyleAutoHScroll = 1u << 3,  // scrolls horizontally while typing
  kStylePassword = 1u << 4,     // shows masking characters, never the text
  kStyleSorted = 1u << 5,       // a list that sorts what is added (not what
                                // is inserted by position)
  kStyleVScroll = 1u << 6,      // a list with a vertical scroll bar
};

// A label without id.
constexpr int kNoControlId = -1;

// One control of a dialog template. Coordinates are dialog units.
struct ControlTemplate {
  int id;  // kNoControlId for a label
  ControlKind kind;
  const char* text;  // the initial text; "" for none
  int x, y;
  int width, height;  // a combo box's height includes its open list
  unsigned style;     // ControlStyle bits
};

// A dialog template: its frame and its controls in template order, which is
// also the tab order. Coordinates are dialog units: one horizontal unit is a
// quarter of the font's average character width, one vertical unit an eighth
// of its character height.
struct DialogTemplate {
  int id;
  int x, y;
  int width, height;
  const char* font_name;
  int font_points;
  const char* caption;
  bool system_menu;  // false: no system menu and so no close box
  const ControlTemplate* controls;
  size_t control_count;

  // The control with that id; nullptr when the template has none.
  const ControlTemplate* Find(int control_id) const {
    for (size_t i = 0; i < control_count; ++i) {
      if (controls[i].id == control_id) return &controls[i];
    }
    return nullptr;
  }
};

// The logic of a dialog: what a view calls while it runs the dialog. A view
// calls it only from inside RunModal, on the thread that called RunModal.
class DialogHandler {
 public:
  // Called once, after the controls exist and before the dialog is visible.
  // True lets the view put the keyboard focus on the first enabled tab stop.
  virtual bool OnInitDialog() = 0;

  // A notification of control (an id of the template): a text change, a
  // button press, etc. The view delivers them as they happen, also while the
  // handler itself changes a control.
  virtual void OnCommand(int control, int code) = 0;

  // A window message sent to the dialog; the handler's answer.
  virtual intptr_t OnMessage(unsigned message) = 0;

 protected:
  ~DialogHandler() = default;
};

// A dialog on some window platform. Control operations address a control by
// its template id; an id the template does not have is ignored (reads give ""
// or CB_ERR). The controls exist from the start of RunModal until the view
// is destroyed: after RunModal returns they can still be read.
class DialogView {
 public:
  virtual ~DialogView() = default;

  // Creates the controls of dialog, calls handler.OnInitDialog(), shows the
  // dialog and delivers notifications to handler until EndDialog is called;
  // returns the code given to EndDialog. Where no person can answer, the run
  // ends at once with IDCANCEL after OnInitDialog. An exception thrown by the
  // handler ends the run and is thrown again from here.
  virtual int RunModal(const DialogTemplate& dialog,
                       DialogHandler& handler) = 0;

  // Ends the modal run with code once the current notification is handled.
  virtual void EndDialog(int code) = 0;

  // The text of an edit box, or of a combo box's edit field.
  virtual std::string GetText(int control) = 0;
  // Replaces that text. Like the window system, an edit box may then send
  // EN_CHANGE (at once, from inside this call); a combo box sends nothing.
  virtual void SetText(int control, std::string_view text) = 0;

  virtual void EnableControl(int control, bool enable) = 0;

  // The combo box's list. Positions count from 0.
  virtual int ComboCount(int control) = 0;
  // Appends text at the end of the list, never sorted; its position.
  virtual int ComboInsertAtEnd(int control, std::string_view text) = 0;
  // Selects the first item, from the top, that begins with prefix without
  // regard to case, and shows it in the edit field; its position, or CB_ERR
  // (the selection then stays as it was). The empty prefix matches any item.
  virtual int ComboSelectPrefix(int control, std::string_view prefix) = 0;
  // Selects the item at position and shows it in the edit field; CB_ERR and
  // no selection for a position outside the list.
  virtual int ComboSelect(int control, int position) = 0;
  // The position of the selected item; CB_ERR for none.
  virtual int ComboSelection(int control) = 0;

  virtual void SetCaption(std::string_view caption) = 0;

  // A modal message box with one OK button, over the dialog while it is
  // open; returns when it is closed (at once where no person can answer).
  virtual void ShowMessage(std::string_view text) = 0;
};

// Makes the views the login prompt runs its dialogs in.
class DialogViewFactory {
 public:
  // A new view for one dialog; nullptr when none can be made.
  virtual std::unique_ptr<DialogView> CreateDialogView() = 0;

 protected:
  ~DialogViewFactory() = default;
};

// Installs the factory that CreateDialogView() uses (the module installs the
// view chooser of ui/; tests install scripted views); nullptr removes it. The
// factory is not owned. Returns the factory installed before.
DialogViewFactory* SetDialogViewFactory(DialogViewFactory* factory);

// A view from the installed factory; nullptr without one.
std::unique_ptr<DialogView> CreateDialogView();

}  // namespace lm

#endif  // LM_LOGIN_DIALOG_VIEW_H_
