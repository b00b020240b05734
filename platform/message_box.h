// The one way every part of the module shows a message to the user.
//
// A message is a fixed English text shown in a modal box with one OK button;
// the caller goes on when the box is closed. Where the box appears is decided
// by the installed presenter: the module installs the view chooser of ui/
// (a window, the terminal, or a line on standard error where no person can
// answer); tests install a recorder. Without one, the headless form is used.
// Called on the caller's thread only, one call at a time, like every export.
#ifndef LM_PLATFORM_MESSAGE_BOX_H_
#define LM_PLATFORM_MESSAGE_BOX_H_

#include <string_view>

namespace lm {

// Shows text and returns once the user has closed the box (or at once where
// no person can answer). Never throws.
void ShowMessage(std::string_view text);

// Receives every message. Implementations must not throw.
class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  virtual void Show(std::string_view text) = 0;
};

// Installs the presenter that ShowMessage uses; nullptr restores the headless
// form. The presenter is not owned and must outlive its installation.
// Returns the presenter installed before.
MessagePresenter* SetMessagePresenter(MessagePresenter* presenter);

// The headless form: one line "LoginDialog: <text>" on standard error.
void ShowMessageOnStandardError(std::string_view text);

}  // namespace lm

#endif  // LM_PLATFORM_MESSAGE_BOX_H_
