// LoginDialogQt.so: the dialog view and the message box in Qt 6 Widgets.
// The module loads it with dlopen() the first time it needs a window and
// calls it through the table of ui/qt_plugin.h; nothing else is exported.
#include <QMessageBox>
#include <memory>

#include "ui/qt/qt_dialog_view.h"
#include "ui/qt/qt_support.h"
#include "ui/qt_plugin.h"

namespace lm::qt {
namespace {

int CanShow() { return CanShowWindows() ? 1 : 0; }

DialogView* CreateView() {
  auto view = std::make_unique<QtDialogView>();
  if (!view->usable()) return nullptr;
  return view.release();
}

int ShowMessage(const char* text, size_t size) {
  ApplicationScope scope;
  if (!scope.usable()) return 0;
  QMessageBox box(QMessageBox::Warning, kMessageCaption,
                  FromHost(std::string_view(text, size)), QMessageBox::Ok);
  box.setAttribute(Qt::WA_QuitOnClose, false);
  box.exec();
  return 1;
}

const LmQtViewPlugin kPlugin = {kLmQtViewPluginAbi, &CanShow, &CreateView,
                                &ShowMessage};

}  // namespace
}  // namespace lm::qt

extern "C" __attribute__((visibility("default"))) const LmQtViewPlugin*
LmQtViewPluginEntry(void) {
  return &lm::qt::kPlugin;
}
