// The three views, tried in order whenever a dialog or a box is needed.
#include "ui/view_chooser.h"

#include <unistd.h>

#include "ui/headless_view.h"
#include "ui/qt_plugin_loader.h"
#include "ui/terminal_view.h"

namespace lm {
namespace {

// The plug-in when windows can be shown now; nullptr otherwise.
const LmQtViewPlugin* WindowPlugin() {
  if (!DisplayNamed()) return nullptr;
  const LmQtViewPlugin* plugin = LoadQtPlugin();
  if (plugin == nullptr || plugin->can_show() == 0) return nullptr;
  return plugin;
}

}  // namespace

ViewKind ChooseViewKind() {
  if (WindowPlugin() != nullptr) return ViewKind::kWindow;
  int fd = OpenControllingTerminal();
  if (fd >= 0) {
    ::close(fd);
    return ViewKind::kTerminal;
  }
  return ViewKind::kHeadless;
}

std::unique_ptr<DialogView> ChooseDialogView() {
  if (const LmQtViewPlugin* plugin = WindowPlugin()) {
    std::unique_ptr<DialogView> view(plugin->create_dialog_view());
    if (view) return view;
  }
  int fd = OpenControllingTerminal();
  if (fd >= 0) return std::make_unique<TerminalDialogView>(fd);
  return std::make_unique<HeadlessDialogView>();
}

void ShowMessageInChosenView(std::string_view text) {
  try {
    if (const LmQtViewPlugin* plugin = WindowPlugin()) {
      if (plugin->show_message(text.data(), text.size()) != 0) return;
    }
    int fd = OpenControllingTerminal();
    if (fd >= 0) {
      ShowMessageOnTerminal(fd, text);
      ::close(fd);
      return;
    }
  } catch (...) {
    // Out of memory on the way to a window: the line below still appears.
  }
  ShowMessageOnStandardError(text);
}

}  // namespace lm
