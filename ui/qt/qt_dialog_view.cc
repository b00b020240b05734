// The dialog's widgets, placed from the template's dialog units.
#include "ui/qt/qt_dialog_view.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace lm::qt {
namespace {

// A combo box's edit field is as high as an edit box of the template.
constexpr int kComboFieldHeight = 12;

// Dialog units to pixels: a horizontal unit is a quarter of the average
// character width, a vertical unit an eighth of the character height.
struct DialogUnits {
  explicit DialogUnits(const QFontMetrics& metrics) {
    // The average width as the window system measures it: over the 52
    // letters of the Latin alphabet, rounded.
    int letters = metrics.horizontalAdvance(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // letters / 26 is twice the average width, so adding 1 before halving rounds to the nearest
    // pixel: 390 pixels give 15, then 16 / 2 = 8 for an average of 7.5. The lower bound of 1 keeps
    // sizes from collapsing to zero.
    char_width = std::max(1, (letters / 26 + 1) / 2);
    char_height = std::max(1, metrics.height());
  }
  // Adding half the divisor rounds to the nearest pixel: with a character width of 7, 50 units are
  // (350 + 2) / 4 = 88.
  int X(int units) const { return (units * char_width + 2) / 4; }
  int Y(int units) const { return (units * char_height + 4) / 8; }
  int char_width;
  int char_height;
};

}  // namespace

DialogWindow::DialogWindow(QtDialogView* view, Qt::WindowFlags flags)
    : QDialog(nullptr, flags), view_(view) {}

// Qt calls this for Escape and for the window's close button. The base class is not called, so the
// window stays open unless the handler answers the Cancel click with EndDialog.
void DialogWindow::reject() { view_->Deliver(IDCANCEL, BN_CLICKED); }

QtDialogView::~QtDialogView() {
  // The map holds bare pointers to widgets that the window owns, so it is emptied before they are
  // deleted.
  controls_.clear();
  window_.reset();
}

void QtDialogView::Build(const DialogTemplate& dialog) {
  controls_.clear();
  // CustomizeWindowHint turns off the default title bar buttons, so the close button is asked for
  // only when the template has a system menu.
  Qt::WindowFlags flags =
      Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (dialog.system_menu) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  window_ = std::make_unique<DialogWindow>(this, flags);
  window_->setObjectName(QString("dialog_%1").arg(dialog.id));
  // Otherwise closing the dialog as the last window could make the whole Qt application quit.
  window_->setAttribute(Qt::WA_QuitOnClose, false);
  window_->setModal(true);
  // Must come before the units are taken, as they are measured from this font; the child widgets
  // inherit it.
  window_->setFont(QFont(FromHost(dialog.font_name), dialog.font_points));
  window_->setWindowTitle(FromHost(dialog.caption));
  const DialogUnits units(window_->fontMetrics());
  window_->setFixedSize(units.X(dialog.width), units.Y(dialog.height));

  QWidget* previous_stop = nullptr;
  for (size_t i = 0; i < dialog.control_count; ++i) {
    const ControlTemplate& layout = dialog.controls[i];
    const int id = layout.id;
    const QString text = FromHost(layout.text);
    int height = units.Y(layout.height);
    QWidget* widget = nullptr;
    switch (layout.kind) {
      case ControlKind::kPushButton:
      case ControlKind::kDefaultPushButton: {
        auto* button = new QPushButton(text, window_.get());
        button->setAutoDefault(true);
        button->setDefault(layout.kind == ControlKind::kDefaultPushButton);
        QObject::connect(button, &QPushButton::clicked,
                         [this, id] { Deliver(id, BN_CLICKED); });
        widget = button;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(text, window_.get());
        if (layout.style & kStylePassword) {
          edit->setEchoMode(QLineEdit::Password);
        }
        edit->setFrame((layout.style & kStyleBorder) != 0);
        // The initial text is already in, so building sends no EN_CHANGE. From here on textChanged
        // fires for setText as well as for typing, so SetText reaches the handler too.
        QObject::connect(edit, &QLineEdit::textChanged,
                         [this, id] { Deliver(id, EN_CHANGE); });
        widget = edit;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(text, window_.get());
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
      }
      case ControlKind::kDropDownCombo: {
        auto* combo = new QComboBox(window_.get());
        // Comes first, since a combo box has no line edit and takes no completer until it is
        // editable.
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setDuplicatesEnabled(true);
        // The open list takes what the template gives beyond the field.
        const int field = units.Y(kComboFieldHeight);
        // With a character height of 16 and a template height of 100 units, 200 - 24 = 176 pixels
        // remain for the list, which is 11 rows.
        const int rows =
            (units.Y(layout.height) - field) / std::max(1, units.char_height);
        combo->setMaxVisibleItems(std::max(1, rows));
        // The template height covers the open list, so the closed box gets only the field's
        // height, or more where the widget style needs it.
        height = std::max(field, combo->minimumSizeHint().height());
        combo->setEditText(text);
        // textEdited fires for the user's typing and not for setEditText, so changes by the
        // program send nothing. The selection is cleared first so that the handler finds none.
        QObject::connect(combo->lineEdit(), &QLineEdit::textEdited,
                         [this, id, combo] {
                           ClearSelectionKeepingText(combo);
                           Deliver(id, CBN_EDITCHANGE);
                         });
        // activated fires only for the user's choice, also when the item chosen is the one already
        // selected; setCurrentIndex does not cause it.
        QObject::connect(combo, QOverload<int>::of(&QComboBox::activated),
                         [this, id] { Deliver(id, CBN_SELCHANGE); });
        widget = combo;
        break;
      }
    }
    widget->setGeometry(units.X(layout.x), units.Y(layout.y),
                        units.X(layout.width), height);
    if (layout.style & kStyleDisabled) widget->setEnabled(false);
    if (layout.kind != ControlKind::kLabel) {
      if (layout.style & kStyleTabStop) {
        widget->setFocusPolicy(Qt::StrongFocus);
        if (previous_stop != nullptr) {
          // Each stop is linked to the one before it, which makes Tab follow the template's order.
          QWidget::setTabOrder(previous_stop, widget);
        }
        previous_stop = widget;
      } else {
        widget->setFocusPolicy(Qt::ClickFocus);
      }
    }
    if (id != kNoControlId) {
      widget->setObjectName(QString("control_%1").arg(id));
      controls_[id] = widget;
    }
  }
}

void QtDialogView::FocusFirstTabStop(const DialogTemplate& dialog) {
  for (size_t i = 0; i < dialog.control_count; ++i) {
    const ControlTemplate& layout = dialog.controls[i];
    if (layout.kind == ControlKind::kLabel ||
        (layout.style & kStyleTabStop) == 0) {
      continue;
    }
    QWidget* widget = Find(layout.id);
    if (widget != nullptr && widget->isEnabled()) {
      widget->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

int QtDialogView::RunModal(const DialogTemplate& dialog,
                           DialogHandler& handler) {
  handler_ = &handler;
  failure_ = nullptr;
  ended_ = false;
  end_code_ = IDCANCEL;
  Build(dialog);
  bool focus = false;
  try {
    focus = handler.OnInitDialog();
  } catch (...) {
    failure_ = std::current_exception();
  }
  // OnInitDialog may have ended the dialog, or a notification it caused may have failed; the modal
  // loop is then skipped.
  if (!failure_ && !ended_) {
    if (focus) FocusFirstTabStop(dialog);
    in_exec_ = true;
    const int code = window_->exec();
    in_exec_ = false;
    // exec can return without EndDialog, for instance when the application quits; its result then
    // becomes the end code.
    if (!ended_) {
      ended_ = true;
      end_code_ = code;
    }
  }
  // The widgets live on until the next Build or the destructor; with no handler, Deliver drops
  // whatever they still signal.
  handler_ = nullptr;
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
  return end_code_;
}

void QtDialogView::Deliver(int control, int code) {
  if (handler_ == nullptr || failure_) return;
  try {
    handler_->OnCommand(control, code);
  } catch (...) {
    // Qt's signal delivery and event loop must not be crossed by an exception, so it is kept here,
    // the dialog is ended, and RunModal rethrows it after exec has returned. Later notifications
    // are dropped meanwhile.
    failure_ = std::current_exception();
    EndDialog(IDCANCEL);
  }
}

void QtDialogView::EndDialog(int code) {
  ended_ = true;
  end_code_ = code;
  // While OnInitDialog runs there is no loop to leave yet; ended_ alone then makes RunModal skip
  // exec.
  if (in_exec_ && window_) window_->done(code);
}

QWidget* QtDialogView::Find(int control) const {
  auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : found->second;
}

QComboBox* QtDialogView::FindCombo(int control) const {
  return qobject_cast<QComboBox*>(Find(control));
}

std::string QtDialogView::GetText(int control) {
  QWidget* widget = Find(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget))
    return ToHost(edit->text());
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    return ToHost(combo->currentText());
  }
  return std::string();
}

void QtDialogView::SetText(int control, std::string_view text) {
  QWidget* widget = Find(control);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(FromHost(text));
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // This leaves the list's selection alone and does not emit textEdited, so the handler is not
    // notified.
    combo->setEditText(FromHost(text));
  }
}

void QtDialogView::EnableControl(int control, bool enable) {
  if (QWidget* widget = Find(control)) widget->setEnabled(enable);
}

int QtDialogView::ComboCount(int control) {
  QComboBox* combo = FindCombo(control);
  return combo == nullptr ? CB_ERR : combo->count();
}

int QtDialogView::ComboInsertAtEnd(int control, std::string_view text) {
  QComboBox* combo = FindCombo(control);
  if (combo == nullptr) return CB_ERR;
  const int position = combo->count();
  const int selected = combo->currentIndex();
  const QString field = combo->currentText();
  combo->insertItem(position, FromHost(text));
  // The first item would become selected on its own; a list selects only
  // when asked.
  if (selected == -1 && combo->currentIndex() != -1) {
    combo->setCurrentIndex(-1);
    combo->setEditText(field);
  }
  return position;
}

void QtDialogView::ClearSelectionKeepingText(QComboBox* combo) {
  if (combo->currentIndex() == -1) return;
  QLineEdit* field = combo->lineEdit();
  const QString text = field->text();
  // setText moves the cursor to the end, which would disturb someone typing in the middle of the
  // text, so the position is put back afterwards.
  const int cursor = field->cursorPosition();
  combo->setCurrentIndex(-1);  // empties the field too
  field->setText(text);
  field->setCursorPosition(cursor);
}

void QtDialogView::Select(QComboBox* combo, int position) {
  combo->setCurrentIndex(position);
  // setCurrentIndex changes nothing when the item is already current, yet SetText may have
  // replaced the field since; writing the text again brings the two together.
  combo->setEditText(position < 0 ? QString() : combo->itemText(position));
}

int QtDialogView::ComboSelectPrefix(int control, std::string_view prefix) {
  QComboBox* combo = FindCombo(control);
  if (combo == nullptr) return CB_ERR;
  const QString wanted = FromHost(prefix);
  for (int i = 0; i < combo->count(); ++i) {
    // The first match in list order wins; without one, selection and field stay as they were.
    if (combo->itemText(i).startsWith(wanted, Qt::CaseInsensitive)) {
      Select(combo, i);
      return i;
    }
  }
  return CB_ERR;
}

int QtDialogView::ComboSelect(int control, int position) {
  QComboBox* combo = FindCombo(control);
  if (combo == nullptr) return CB_ERR;
  if (position < 0 || position >= combo->count()) {
    Select(combo, -1);
    return CB_ERR;
  }
  Select(combo, position);
  return position;
}

int QtDialogView::ComboSelection(int control) {
  QComboBox* combo = FindCombo(control);
  // With nothing selected Qt gives -1, which is also the Windows API's value of CB_ERR.
  return combo == nullptr ? CB_ERR : combo->currentIndex();
}

void QtDialogView::SetCaption(std::string_view caption) {
  if (window_) window_->setWindowTitle(FromHost(caption));
}

void QtDialogView::ShowMessage(std::string_view text) {
  // During OnInitDialog the window exists but is not shown yet, so the box then opens without a
  // parent.
  QWidget* parent = (window_ && window_->isVisible()) ? window_.get() : nullptr;
  QMessageBox box(QMessageBox::Warning, kMessageCaption, FromHost(text),
                  QMessageBox::Ok, parent);
  box.setAttribute(Qt::WA_QuitOnClose, false);
  box.exec();
}

}  // namespace lm::qt
