// The in-memory controls the terminal and headless views show: the combo
// box's list operations and the case-blind prefix match.
#include "ui/memory_dialog_view.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <string>
#include <vector>

#include "ui/headless_view.h"

namespace lm {
namespace {

// Runs a table of text and prefix pairs through the match, then puts one small fixed dialog
// template through two views with a handler that logs each command. The headless run ends by
// itself and leaves controls that are then read and changed directly. The scripted view acts
// between Open and Close instead, so its log shows which operations notify the handler and which
// stay silent. Each test makes its own handler, so the logs never mix.
TEST(StartsWithIgnoringCase, ComparesLettersWithoutCase) {
  struct Case {
    const char* text;
    const char* prefix;
    bool starts;
  };
  const Case cases[] = {
      {"Production", "prod", true},
      {"Production", "PRODUCTION", true},
      {"Production", "Production2", false},
      {"Production", "", true},
      {"", "", true},
      {"", "a", false},
      {"Test", "est", false},
      {"\xC3\x84rger", "\xC3\xA4r", true},
      {"\xC3\x84rger", "a", false},
      {"\xFFx", "\xFFX", true},
  };
  const char* before = setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  std::string saved = before ? before : "C";
  // The rows with escaped bytes are compared under a UTF-8 character type; the saved setting goes
  // back after the loop, since the locale belongs to the whole process.
  setlocale(LC_CTYPE, "C.UTF-8");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
    EXPECT_EQ(StartsWithIgnoringCase(c.text, c.prefix), c.starts);
  }
  setlocale(LC_CTYPE, saved.c_str());
}

const ControlTemplate kControls[] = {
    {IDOK, ControlKind::kDefaultPushButton, "OK", 0, 0, 10, 10,
     kStyleDisabled | kStyleTabStop},
    {10, ControlKind::kEdit, "start", 0, 20, 10, 10, kStyleTabStop},
    {11, ControlKind::kDropDownCombo, "", 0, 40, 10, 40, kStyleTabStop},
};
// The last number is the length of kControls and has to change with it.
const DialogTemplate kDialog = {7, 0,         0,     100,       100, "Sans",
                                8, "Caption", false, kControls, 3};

// Records what the controls send while it runs the view's script.
class Recorder : public DialogHandler {
 public:
  bool OnInitDialog() override { return true; }
  void OnCommand(int control, int code) override {
    sent.push_back({control, code});
  }
  // Adds one, so that the 42 expected for Send(41) can only be the handler's own answer passed
  // back.
  intptr_t OnMessage(unsigned message) override { return message + 1; }
  std::vector<std::pair<int, int>> sent;
};

TEST(MemoryDialogView, BehavesAsTheWindowSystemsControls) {
  // The headless view runs only OnInitDialog and Cancel; the controls stay
  // readable and usable after the run.
  HeadlessDialogView view;
  Recorder handler;
  EXPECT_EQ(view.RunModal(kDialog, handler), IDCANCEL);
  EXPECT_EQ(handler.sent, (std::vector<std::pair<int, int>>{}))
      << "this template has no Cancel button to press";

  EXPECT_EQ(view.GetText(10), "start");
  EXPECT_FALSE(view.IsEnabled(IDOK));
  EXPECT_EQ(view.caption(), "Caption");
  // The return value is the new item's index. Items keep the order of insertion and are not
  // sorted: Zeta stays at 0, before Alpha.
  EXPECT_EQ(view.ComboInsertAtEnd(11, "Zeta"), 0);
  EXPECT_EQ(view.ComboInsertAtEnd(11, "Alpha"), 1);
  EXPECT_EQ(view.ComboItems(11), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_EQ(view.ComboSelection(11), CB_ERR) << "inserting selects nothing";
  // Matches Alpha at index 1 whatever the case, selects it and copies its full text into the
  // field.
  EXPECT_EQ(view.ComboSelectPrefix(11, "al"), 1);
  EXPECT_EQ(view.GetText(11), "Alpha");
  EXPECT_EQ(view.ComboSelectPrefix(11, "beta"), CB_ERR);
  EXPECT_EQ(view.ComboSelection(11), 1) << "a failed search keeps it";
  view.SetText(11, "typed");
  EXPECT_EQ(view.ComboSelection(11), 1) << "the field's text is not the list";
  // With two items the valid indexes are 0 and 1. An index past the end reports CB_ERR and also
  // drops the old selection and empties the field.
  EXPECT_EQ(view.ComboSelect(11, 2), CB_ERR);
  EXPECT_EQ(view.ComboSelection(11), CB_ERR);
  EXPECT_EQ(view.GetText(11), "");
  EXPECT_EQ(view.ComboCount(10), CB_ERR) << "an edit box has no list";
  EXPECT_EQ(view.GetText(99), "") << "no such control";
}

TEST(MemoryDialogView, DeliversWhatTypingChoosingAndPressingSend) {
  struct Scripted : MemoryDialogView {
    int RunModal(const DialogTemplate& dialog, DialogHandler& h) override {
      Open(dialog, h);
      SetText(10, "set");    // EN_CHANGE, as a window's edit box sends
      SetText(11, "field");  // a combo box sends nothing
      Type(11, "typed");     // CBN_EDITCHANGE
      ComboInsertAtEnd(11, "A");
      Choose(11, 0);  // CBN_SELCHANGE
      // A disabled button refuses the press and sends nothing, so the log ends with one
      // BN_CLICKED, from the press after enabling.
      pressed_disabled = Press(IDOK);
      EnableControl(IDOK, true);
      Press(IDOK);  // BN_CLICKED
      answer = Send(41);
      Close();
      return 0;
    }
    void ShowMessage(std::string_view) override {}
    // Starts as true, so the false expected later has to come from Press.
    bool pressed_disabled = true;
    intptr_t answer = 0;
  } view;
  Recorder handler;
  view.RunModal(kDialog, handler);
  EXPECT_EQ(handler.sent,
            (std::vector<std::pair<int, int>>{{10, EN_CHANGE},
                                              {11, CBN_EDITCHANGE},
                                              {11, CBN_SELCHANGE},
                                              {IDOK, BN_CLICKED}}));
  EXPECT_FALSE(view.pressed_disabled);
  EXPECT_EQ(view.answer, 42);
}

}  // namespace
}  // namespace lm
