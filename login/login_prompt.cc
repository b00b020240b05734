// The login prompt: the saved reference on the silent path, the login
// dialog on the interactive one.
#include "login/login_prompt.h"

#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "login/dialog_view.h"
#include "login/orva_login_dialog.h"
#include "login/profile.h"
#include "platform/message_box.h"

namespace lm {
namespace {

// A malloc() copy of text that belongs to the request from now on.
char* NewCopy(const std::string& text) {
  char* copy = ::strdup(text.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

int32_t PromptSilently(ConnectionRequest* request) {
  std::string reference = GetProfileString("Login", "LastIOR");
  if (reference.empty()) return 0;
  request->gateway_ior = NewCopy(reference);
  return 1;
}

int32_t PromptWithDialog(ConnectionRequest* request) {
  // Without a view nobody can be asked: the same as a Cancel, and nothing
  // is opened or saved.
  std::unique_ptr<DialogView> view = CreateDialogView();
  if (!view) return 0;
  COrvaLoginDialog dialog;
  if (dialog.DoModal(*view) != IDOK) return 0;
  if (dialog.m_reference.empty()) return 0;
  // Each field is set as soon as its copy exists: a copy stored before a
  // failure stays, as the caller is told.
  request->gateway_ior = NewCopy(dialog.m_reference);
  request->user = NewCopy(dialog.m_userId);
  request->password = NewCopy(dialog.m_password);
  request->group = NewCopy(dialog.m_group);
  request->role = NewCopy(dialog.m_role);
  return 1;
}

}  // namespace

int32_t prompt_for_login(ConnectionRequest* request) {
  if (request == nullptr) return 0;
  try {
    return request->prompt == 0 ? PromptSilently(request)
                                : PromptWithDialog(request);
  } catch (...) {
    ShowMessage("System Exception");
    return 0;
  }
}

}  // namespace lm
