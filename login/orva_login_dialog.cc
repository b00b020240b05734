// The login dialog's logic: data exchange, the message table, opening,
// the Login rule, Login, Cancel and the profile writes at the close.
#include "login/orva_login_dialog.h"

#include <stdexcept>

#include "common/wipe.h"
#include "login/profile.h"
#include "login/server_list.h"

#ifndef LM_PRODUCT_NAME
#error "LM_PRODUCT_NAME must name the product for the caption"
#endif
#ifndef LM_PRODUCT_VERSION
#error "LM_PRODUCT_VERSION must give the product version for the caption"
#endif

namespace lm {
namespace {

constexpr char kSection[] = "Login";

constexpr unsigned kEditStyle =
    kStyleBorder | kStyleTabStop | kStyleAutoHScroll;

// The array order is the tab order, so Database comes before Role although Role is drawn above it
// (y 72 against 90). Login starts disabled and is enabled by OnFieldChange or OnRecheckFields.
const ControlTemplate kLoginControls[] = {
    {kLoginButton, ControlKind::kDefaultPushButton, "Login", 191, 105, 43, 14,
     kStyleDisabled | kStyleTabStop},
    {kCancelButton, ControlKind::kPushButton, "Cancel", 237, 105, 43, 14,
     kStyleTabStop},
    {kUserIdBox, ControlKind::kEdit, "", 60, 15, 130, 12, kEditStyle},
    {kPasswordBox, ControlKind::kEdit, "", 60, 34, 130, 12,
     kEditStyle | kStylePassword},
    {kGroupBox, ControlKind::kEdit, "", 60, 53, 130, 12, kEditStyle},
    {kNoControlId, ControlKind::kLabel, "User ID:", 15, 15, 35, 8, 0},
    {kNoControlId, ControlKind::kLabel, "Password:", 15, 34, 35, 8, 0},
    {kNoControlId, ControlKind::kLabel, "Group:", 15, 55, 35, 8, 0},
    {kNoControlId, ControlKind::kLabel, "Database:", 15, 95, 35, 8, 0},
    {kDatabaseBox, ControlKind::kDropDownCombo, "", 60, 90, 130, 50,
     kStyleSorted | kStyleVScroll | kStyleTabStop},
    {kRoleBox, ControlKind::kEdit, "", 60, 72, 130, 12, kEditStyle},
    {kNoControlId, ControlKind::kLabel, "Role:", 15, 73, 35, 8, 0},
};

// The caption here is replaced by WelcomeCaption() in OnInitDialog, before the dialog is visible.
// Without a system menu there is no close box, so the user leaves through Login or Cancel.
const DialogTemplate kLoginTemplate = {
    kLoginDialogId,
    0,
    0,
    287,
    126,
    "MS Sans Serif",
    8,
    "Welcome to Lumora Engineering V10.0.0.0",
    false,
    kLoginControls,
    sizeof(kLoginControls) / sizeof(kLoginControls[0]),
};

DialogViewFactory* g_view_factory = nullptr;

// Sets a flag for its lifetime, and puts back what it held on every way out.
class FlagScope {
 public:
  // Remembers the earlier value before setting the flag, so an inner scope that ends leaves the
  // flag set for the outer one.
  explicit FlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = before_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool before_;
};

}  // namespace

DialogViewFactory* SetDialogViewFactory(DialogViewFactory* factory) {
  DialogViewFactory* before = g_view_factory;
  g_view_factory = factory;
  return before;
}

std::unique_ptr<DialogView> CreateDialogView() {
  // With no factory, prompt_for_login gets no view and answers 0, as for a Cancel.
  if (g_view_factory == nullptr) return nullptr;
  return g_view_factory->CreateDialogView();
}

const DialogTemplate& LoginDialogTemplate() { return kLoginTemplate; }

std::string WelcomeCaption() {
  return std::string("Welcome to ") + LM_PRODUCT_NAME + " " +
         LM_PRODUCT_VERSION;
}

// The password is not read from the profile, and the saved server name waits for OnInitDialog,
// which needs the filled list to select it.
COrvaLoginDialog::COrvaLoginDialog()
    : m_userId(GetProfileString(kSection, "UserName")),
      m_group(GetProfileString(kSection, "Group")),
      m_role(GetProfileString(kSection, "Role")) {}

// The password's copy is not left in freed memory.
COrvaLoginDialog::~COrvaLoginDialog() { WipeString(&m_password); }

// The handler methods use view_, so it is set before RunModal and cleared only after
// DestroyWindow, which still asks the view for its combo count. Profile values are thus written
// after Login, Cancel and an exception alike.
int COrvaLoginDialog::DoModal(DialogView& view) {
  view_ = &view;
  int code;
  try {
    code = view.RunModal(kLoginTemplate, *this);
  } catch (...) {
    // The window is gone all the same: save what the members hold.
    try {
      // A second failure while saving is dropped, so that the caller gets the exception that ended
      // the run.
      DestroyWindow();
    } catch (...) {
    }
    view_ = nullptr;
    m_loginButton.Bind(nullptr, 0);
    throw;
  }
  DestroyWindow();
  view_ = nullptr;
  m_loginButton.Bind(nullptr, 0);
  return code;
}

void COrvaLoginDialog::UpdateData(bool save) {
  // An edit box may send EN_CHANGE from inside SetText. Without the flag, filling User ID would
  // lead through OnFieldChange to a read of all boxes, and the still empty Group box would
  // overwrite m_group before it was shown.
  FlagScope hold_back(exchanging_);
  DoDataExchange(save);
}

void COrvaLoginDialog::DoDataExchange(bool save) {
  m_loginButton.Bind(view_, kLoginButton);
  struct Binding {
    int control;
    std::string* member;
  };
  const Binding bindings[] = {
      {kUserIdBox, &m_userId},
      {kGroupBox, &m_group},
      {kRoleBox, &m_role},
      {kPasswordBox, &m_password},
  };
  for (const Binding& binding : bindings) {
    if (save) {
      // The text it held (a password's, for one) is wiped, not only freed.
      std::string text = view_->GetText(binding.control);
      WipeString(binding.member);
      binding.member->swap(text);
    } else {
      view_->SetText(binding.control, *binding.member);
    }
  }
  if (save) {
    m_serverName = view_->GetText(kDatabaseBox);
  } else if (view_->ComboSelectPrefix(kDatabaseBox, m_serverName) == CB_ERR) {
    view_->SetText(kDatabaseBox, m_serverName);
  }
}

void COrvaLoginDialog::OnCommand(int control, int code) {
  if (exchanging_) return;
  switch (control) {
    case kUserIdBox:
    case kPasswordBox:
    case kGroupBox:
    case kRoleBox:
      if (code == EN_CHANGE) OnFieldChange();
      return;
    case kLoginButton:
      if (code == BN_CLICKED) OnOK();
      return;
    case kCancelButton:
      if (code == BN_CLICKED) OnCancel();
      return;
    default:
      return;  // the Database box's notifications do nothing
  }
}

intptr_t COrvaLoginDialog::OnMessage(unsigned message) {
  if (message == kRecheckFieldsMessage) return OnRecheckFields();
  return 0;
}

bool COrvaLoginDialog::OnInitDialog() {
  server_list().clear();
  UpdateData(false);

  try {
    load_server_list();
  } catch (...) {
    // The entries read until then stay; the failure itself is not shown.
  }
  ServerList& servers = server_list();
  for (size_t i = 0; i < servers.size(); ++i) {
    // Appending keeps each item's position equal to its index in server_list(), despite the box's
    // sorted style; OnOK relies on that to find the entry.
    view_->ComboInsertAtEnd(kDatabaseBox, servers.at(i).name);
  }

  std::string saved = GetProfileString(kSection, "Servername");
  // An empty saved name matches the first item, and an unmatched one falls back to position 0. On
  // an empty list both calls select nothing.
  if (view_->ComboSelectPrefix(kDatabaseBox, saved) == CB_ERR) {
    view_->ComboSelect(kDatabaseBox, 0);
  }
  if (view_->ComboCount(kDatabaseBox) == 0) {
    view_->ShowMessage("No server can be found!");
  }

  view_->SetCaption(WelcomeCaption());
  // Takes the server just selected into m_serverName; otherwise a Cancel without typing would make
  // DestroyWindow save the name held before the list was filled.
  UpdateData(true);
  return true;
}

void COrvaLoginDialog::OnFieldChange() {
  UpdateData(true);
  // Group and Role may stay empty here. Changes in the Database box do not lead here, so its text
  // counts at the next change of another field.
  m_loginButton.EnableWindow(!m_userId.empty() && !m_password.empty() &&
                             !m_serverName.empty());
}

intptr_t COrvaLoginDialog::OnRecheckFields() {
  if (!m_userId.empty() && !m_password.empty() && !m_group.empty() &&
      !m_serverName.empty()) {
    m_loginButton.EnableWindow(true);
  }
  UpdateData(false);
  return 0;
}

void COrvaLoginDialog::OnOK() {
  try {
    if (view_->ComboCount(kDatabaseBox) > 0) {
      // The entry is found by position, not by text, so entries of the same name stay distinct.
      int position = view_->ComboSelection(kDatabaseBox);
      // CB_ERR is -1 and would become a huge index in the cast below.
      if (position < 0) throw std::invalid_argument("no server selected");
      ConnectInfo entry = server_list().at(static_cast<size_t>(position));
      std::string reference = format_gateway_reference(entry);
      if (!reference.empty()) {
        m_reference = reference;
        m_serverName = entry.name;
        WriteProfileString(kSection, "Servername", m_serverName);
        // PromptSilently reads this value when a later connect has prompt 0. It is written only
        // for a reference that is not empty.
        WriteProfileString(kSection, "LastIOR", m_reference);
      }
    }
  } catch (...) {
    view_->ShowMessage("System Exception");
  }
  // The base dialog's OK: take the boxes, end with IDOK.
  UpdateData(true);
  // The run ends with IDOK even after a failure or with an empty list; PromptWithDialog then tells
  // success by whether m_reference is empty.
  view_->EndDialog(IDOK);
}

void COrvaLoginDialog::OnCancel() { view_->EndDialog(IDCANCEL); }

void COrvaLoginDialog::DestroyWindow() {
  // The values are those of the last exchange with the boxes. The password is left out of the
  // profile.
  WriteProfileString(kSection, "Username", m_userId);
  WriteProfileString(kSection, "Group", m_group);
  WriteProfileString(kSection, "Role", m_role);
  WriteProfileString(kSection, "Servername", m_serverName);
  if (view_->ComboCount(kDatabaseBox) > 0) {
    WriteProfileInt(kSection, "NameLen", 3);
  }
  WriteProfileString(kSection, "IORString", m_reference);
}

}  // namespace lm
