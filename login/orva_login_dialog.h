// The login dialog: user ID, password, group and role, and the database
// server chosen from the site's server list.
//
// COrvaLoginDialog is the dialog's logic, free of any toolkit: it runs in a
// DialogView (dialog_view.h), fills and takes the boxes, enables Login while
// a user ID, a password and a server name are present, turns the chosen
// server into the gateway reference, and saves the entered values in the
// login profile at every close. The password is never saved. It uses the
// module-wide server list and the profile without locks: one dialog at a
// time, on the thread that runs it.
#ifndef LM_LOGIN_ORVA_LOGIN_DIALOG_H_
#define LM_LOGIN_ORVA_LOGIN_DIALOG_H_

#include <cstdint>
#include <string>

#include "login/dialog_view.h"

namespace lm {

// Template and control ids of the login dialog.
constexpr int kLoginDialogId = 4007;
constexpr int kLoginButton = IDOK;
constexpr int kCancelButton = IDCANCEL;
constexpr int kUserIdBox = 4000;
constexpr int kPasswordBox = 4001;
constexpr int kGroupBox = 4002;
constexpr int kDatabaseBox = 4003;
constexpr int kRoleBox = 4004;

// The private message that rechecks the fields; nothing in the module sends
// it.
constexpr unsigned kRecheckFieldsMessage = WM_USER + 25;

// The dialog template 4007: 287 x 126 dialog units, no close box, the
// controls Login, Cancel, User ID, Password, Group, four labels, Database,
// Role and a label, in tab order.
const DialogTemplate& LoginDialogTemplate();

// "Welcome to " followed by the product name, a blank and the product
// version this module was built with.
std::string WelcomeCaption();

// A push button of the dialog, bound to its control while the dialog runs.
class CButton {
 public:
  void Bind(DialogView* view, int control) {
    view_ = view;
    control_ = control;
  }
  // Enables or disables the bound button; nothing when unbound.
  void EnableWindow(bool enable) {
    if (view_ != nullptr) view_->EnableControl(control_, enable);
  }

 private:
  DialogView* view_ = nullptr;
  int control_ = 0;
};

class COrvaLoginDialog : public DialogHandler {
 public:
  // Reads the profile entries UserName, Group and Role, in this order, into
  // the boxes' members; the password and the server name start empty.
  COrvaLoginDialog();
  virtual ~COrvaLoginDialog();
  COrvaLoginDialog(const COrvaLoginDialog&) = delete;
  COrvaLoginDialog& operator=(const COrvaLoginDialog&) = delete;

  // Runs the dialog modally in view and returns the end code: IDOK after
  // Login, IDCANCEL after Cancel or Escape. Saves the profile after the run
  // whatever ended it (DestroyWindow). An exception from the dialog's work is
  // thrown again after that save. view is used only during the call.
  int DoModal(DialogView& view);

  // The message table: OnInitDialog, the text changes of User ID, Password,
  // Group and Role, Login and Cancel, and the private message 1049.
  // Notifications that arrive while the boxes are filled or taken are
  // dropped.
  bool OnInitDialog() override;
  void OnCommand(int control, int code) override;
  intptr_t OnMessage(unsigned message) override;

  // The members, in the order of the dialog's declaration. After the run the
  // login prompt reads m_reference, m_userId, m_password, m_group and m_role.
  CButton m_loginButton;     // control 1, Login
  std::string m_userId;      // control 4000, User ID
  std::string m_group;       // control 4002, Group
  std::string m_role;        // control 4004, Role
  std::string m_password;    // control 4001, Password; never saved
  std::string m_serverName;  // control 4003, the Database box's text
  std::string m_reference;   // the gateway reference; set only by Login

 protected:
  // Binds Login, then exchanges User ID, Group, Role, Password and Database,
  // in this order: into the members when save, into the boxes otherwise.
  virtual void DoDataExchange(bool save);
  // Login: builds the reference of the selected server and saves it.
  virtual void OnOK();
  // Cancel and Escape: ends with IDCANCEL, the boxes are not taken.
  virtual void OnCancel();
  // Saves the profile at the close.
  virtual void DestroyWindow();

 private:
  // Exchanges the data with the notifications held back.
  void UpdateData(bool save);
  // The Login enabling rule, at every text change of an edit box.
  void OnFieldChange();
  // The answer to the private message kRecheckFieldsMessage.
  intptr_t OnRecheckFields();

  DialogView* view_ = nullptr;  // while DoModal runs
  bool exchanging_ = false;     // notifications are dropped while true
};

}  // namespace lm

#endif  // LM_LOGIN_ORVA_LOGIN_DIALOG_H_
