// Controls in memory, with the window system's notifications.
#include "ui/memory_dialog_view.h"

#include <wchar.h>
#include <wctype.h>

#include <cstring>

#include "common/ascii_text.h"

namespace lm {
namespace {

// The next character of text from position at: its lower-case form and its
// length in bytes. A byte that begins no character of the locale is taken
// on its own.
struct Character {
  wint_t folded;
  size_t length;
};
// Decodes from a fresh state on every call, so at must be the start of a character and less than
// text.size(). The caller moves on by the returned length, which is at least 1.
Character NextCharacter(std::string_view text, size_t at) {
  mbstate_t state;
  std::memset(&state, 0, sizeof state);
  wchar_t wide = 0;
  size_t length = mbrtowc(&wide, text.data() + at, text.size() - at, &state);
  // mbrtowc reports a NUL as length 0; counting it as 1 keeps the caller's loop moving.
  if (length == 0) return {0, 1};  // an embedded NUL
  if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) {
    // Keep invalid bytes apart from every real character.
    unsigned char byte = static_cast<unsigned char>(AsciiLower(text[at]));
    // Unicode ends at 0x10FFFF, so these values equal no decoded character: byte 0xE9 becomes
    // 0x1100E9. Only one byte is used up, and decoding tries again at the next.
    return {static_cast<wint_t>(0x110000u + byte), 1};
  }
  return {towlower(static_cast<wint_t>(wide)), length};
}

}  // namespace

// Walks both strings a character at a time with separate positions, because the two cases of a
// letter may differ in byte length. An empty prefix matches any text.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  size_t t = 0;
  size_t p = 0;
  while (p < prefix.size()) {
    if (t >= text.size()) return false;
    Character a = NextCharacter(text, t);
    Character b = NextCharacter(prefix, p);
    if (a.folded != b.folded) return false;
    t += a.length;
    p += b.length;
  }
  return true;
}

void MemoryDialogView::Open(const DialogTemplate& dialog,
                            DialogHandler& handler) {
  // The template is kept by pointer, here and in each control's layout, so it must outlive the
  // view's use of it, also after Close.
  dialog_ = &dialog;
  controls_.clear();
  for (size_t i = 0; i < dialog.control_count; ++i) {
    const ControlTemplate& layout = dialog.controls[i];
    if (layout.id == kNoControlId) continue;
    Control& control = controls_[layout.id];
    control.layout = &layout;
    control.text = layout.text;
    control.enabled = (layout.style & kStyleDisabled) == 0;
  }
  caption_ = dialog.caption;
  ended_ = false;
  end_code_ = 0;
  handler_ = &handler;
}

int MemoryDialogView::RunOpen(const DialogTemplate& dialog,
                              DialogHandler& handler,
                              const std::function<void()>& interact) {
  Open(dialog, handler);
  try {
    handler.OnInitDialog();
    // OnInitDialog may already have ended the dialog; the user's part is then skipped.
    if (!ended()) interact();
  } catch (...) {
    Close();
    throw;
  }
  Close();
  if (!ended()) EndDialog(IDCANCEL);
  return end_code();
}

void MemoryDialogView::Deliver(int control, int code) {
  if (handler_ != nullptr) handler_->OnCommand(control, code);
}

MemoryDialogView::Control* MemoryDialogView::Find(int control) {
  auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : &found->second;
}

const MemoryDialogView::Control* MemoryDialogView::Find(int control) const {
  auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : &found->second;
}

MemoryDialogView::Control* MemoryDialogView::FindCombo(int control) {
  Control* found = Find(control);
  // An unknown id and a control of another kind both give null, which the combo methods turn into
  // CB_ERR.
  if (found == nullptr || found->layout->kind != ControlKind::kDropDownCombo) {
    return nullptr;
  }
  return found;
}

void MemoryDialogView::EndDialog(int code) {
  ended_ = true;
  end_code_ = code;
}

std::string MemoryDialogView::GetText(int control) {
  Control* found = Find(control);
  return found == nullptr ? std::string() : found->text;
}

void MemoryDialogView::SetText(int control, std::string_view text) {
  Control* found = Find(control);
  if (found == nullptr) return;
  found->text = std::string(text);
  // Sent after the text is stored, so a handler that calls GetText sees the new one. It is sent
  // even when the text is unchanged, so a handler that sets the same edit box on each EN_CHANGE
  // would recurse without end.
  if (found->layout->kind == ControlKind::kEdit) Deliver(control, EN_CHANGE);
}

void MemoryDialogView::EnableControl(int control, bool enable) {
  Control* found = Find(control);
  if (found != nullptr) found->enabled = enable;
}

int MemoryDialogView::ComboCount(int control) {
  Control* combo = FindCombo(control);
  return combo == nullptr ? CB_ERR : static_cast<int>(combo->items.size());
}

int MemoryDialogView::ComboInsertAtEnd(int control, std::string_view text) {
  Control* combo = FindCombo(control);
  if (combo == nullptr) return CB_ERR;
  combo->items.emplace_back(text);
  return static_cast<int>(combo->items.size()) - 1;
}

int MemoryDialogView::ComboSelectPrefix(int control, std::string_view prefix) {
  Control* combo = FindCombo(control);
  if (combo == nullptr) return CB_ERR;
  // The first match in insertion order wins: with the items Alpha and Alpine, the prefix al
  // selects position 0. Without a match the selection and the text stay as they were.
  for (size_t i = 0; i < combo->items.size(); ++i) {
    if (StartsWithIgnoringCase(combo->items[i], prefix)) {
      combo->selection = static_cast<int>(i);
      combo->text = combo->items[i];
      return combo->selection;
    }
  }
  return CB_ERR;
}

int MemoryDialogView::ComboSelect(int control, int position) {
  Control* combo = FindCombo(control);
  if (combo == nullptr) return CB_ERR;
  // Any position outside the list, -1 included, clears both selection and text, and the answer is
  // CB_ERR even if clearing was what the caller wanted.
  if (position < 0 || static_cast<size_t>(position) >= combo->items.size()) {
    combo->selection = CB_ERR;
    combo->text.clear();
    return CB_ERR;
  }
  combo->selection = position;
  combo->text = combo->items[static_cast<size_t>(position)];
  return position;
}

int MemoryDialogView::ComboSelection(int control) {
  Control* combo = FindCombo(control);
  return combo == nullptr ? CB_ERR : combo->selection;
}

void MemoryDialogView::SetCaption(std::string_view caption) {
  caption_ = std::string(caption);
}

void MemoryDialogView::Type(int control, std::string_view text) {
  Control* found = Find(control);
  if (found == nullptr) return;
  if (found->layout->kind == ControlKind::kDropDownCombo) {
    // Editing the field of a drop-down clears the list's selection, whatever
    // the text: the box then holds a text of its own, no item.
    found->selection = CB_ERR;
    // SetText sends nothing for a combo box, so the handler gets just the one CBN_EDITCHANGE,
    // after selection and text are both up to date.
    SetText(control, text);
    Deliver(control, CBN_EDITCHANGE);
    return;
  }
  SetText(control, text);
}

void MemoryDialogView::Choose(int control, int position) {
  // ComboSelect itself is silent; the notification goes out only for a choice made here, and only
  // when the position exists.
  if (ComboSelect(control, position) != CB_ERR) Deliver(control, CBN_SELCHANGE);
}

bool MemoryDialogView::Press(int button) {
  Control* found = Find(button);
  if (found == nullptr || !found->enabled) return false;
  Deliver(button, BN_CLICKED);
  return true;
}

intptr_t MemoryDialogView::Send(unsigned message) {
  return handler_ == nullptr ? 0 : handler_->OnMessage(message);
}

bool MemoryDialogView::IsEnabled(int control) const {
  const Control* found = Find(control);
  return found != nullptr && found->enabled;
}

std::vector<std::string> MemoryDialogView::ComboItems(int control) const {
  const Control* found = Find(control);
  // A control that is no combo box has an empty list, since ComboInsertAtEnd refuses it.
  return found == nullptr ? std::vector<std::string>() : found->items;
}

}  // namespace lm
