// The module's views: chosen afresh for every dialog and message box.
#include "ui/install_views.h"

#include "ui/view_chooser.h"

namespace lm {
namespace {

// Static objects without destructors of interest: they outlive every use.
ChoosingMessagePresenter g_presenter;
ChoosingDialogViewFactory g_factory;

}  // namespace

void InstallDefaultViews() {
  SetMessagePresenter(&g_presenter);
  SetDialogViewFactory(&g_factory);
}

}  // namespace lm
