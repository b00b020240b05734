// The message seam: one installed presenter, the headless form by default.
#include "platform/message_box.h"

#include <unistd.h>

#include <string>

namespace lm {
namespace {
MessagePresenter* g_presenter = nullptr;
}  // namespace

void ShowMessageOnStandardError(std::string_view text) {
  // One write, so that a line from another thread cannot cut into it.
  std::string line;
  line.reserve(text.size() + 14);
  line.append("LoginDialog: ").append(text).append("\n");
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) return;  // nothing better to do with a closed stderr
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void ShowMessage(std::string_view text) {
  if (g_presenter != nullptr) {
    g_presenter->Show(text);
  } else {
    ShowMessageOnStandardError(text);
  }
}

MessagePresenter* SetMessagePresenter(MessagePresenter* presenter) {
  MessagePresenter* before = g_presenter;
  g_presenter = presenter;
  return before;
}

}  // namespace lm
