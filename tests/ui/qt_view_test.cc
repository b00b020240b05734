// The Qt 6 view: the real plug-in and its widgets in real windows on an X
// server of the test's own (Xvfb), driven with QTest from inside the
// dialog's modal loop.
#include <gtest/gtest.h>
#include <locale.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "login/login_prompt.h"
#include "login/orva_login_dialog.h"
#include "tests/login/login_test_support.h"
#include "tests/ui/qt_robot.h"
#include "tests/ui/x_server.h"
#include "ui/install_views.h"
#include "ui/qt_plugin_loader.h"
#include "ui/view_chooser.h"

namespace lm::test {
namespace {

// Runs the login dialog and its message boxes as real Qt widgets and checks what they show, what
// they return and what they leave in the profile. A test queues its steps on the robot first,
// because the prompt then blocks in a modal loop until a step closes the window; the checks on the
// result follow. The fixture sets process-wide state, namely the environment, the presenter, the
// view factory and the display switch, before each test body. Some tests make a host application
// and start the robot in it; others let the plug-in make one and have the robot start from inside
// that.
template <typename Widget>
Widget* Control(QWidget* dialog, int id) {
  auto* widget = dialog->findChild<Widget*>(QString("control_%1").arg(id));
  EXPECT_NE(widget, nullptr) << "control " << id;
  return widget;
}

QPushButton* Login(QWidget* d) { return Control<QPushButton>(d, kLoginButton); }
QLineEdit* Edit(QWidget* d, int id) { return Control<QLineEdit>(d, id); }
QComboBox* Database(QWidget* d) { return Control<QComboBox>(d, kDatabaseBox); }

// Free accepts null, so fields that the prompt left empty need no check. The pointers dangle
// afterwards, so call this after the last look at the request.
void FreeCopies(ConnectionRequest& request) {
  for (char* copy : {request.gateway_ior, request.user, request.password,
                     request.group, request.role}) {
    std::free(copy);
  }
}

class QtViewTest : public ::testing::Test {
 protected:
  QtViewTest()
      : platform_("QT_QPA_PLATFORM", nullptr),
        display_("DISPLAY", x_server_.display()),
        wayland_("WAYLAND_DISPLAY", nullptr),
        presenter_before_(SetMessagePresenter(nullptr)),
        factory_before_(SetDialogViewFactory(nullptr)) {
    SetQtPluginPathForTesting(LM_QT_PLUGIN);
    InstallDefaultViews();
  }
  ~QtViewTest() override {
    SetMessagePresenter(presenter_before_);
    SetDialogViewFactory(factory_before_);
  }
  void SetUp() override {
    ASSERT_TRUE(x_server_.running()) << x_server_.failure();
  }

  // The host's own application, for a host that has one.
  void MakeHostApplication() {
    // Left to each test, since a process can hold just one application object and some tests need
    // none, or one without widgets.
    host_application_ = std::make_unique<QApplication>(argc_, argv_);
  }

  XServer x_server_;  // made first: display_ names it
  ScopedEnv platform_;
  ScopedEnv display_;
  ScopedEnv wayland_;
  MessagePresenter* presenter_before_;
  DialogViewFactory* factory_before_;
  LoginSite site_;
  Robot robot_;
  // QApplication keeps a reference to the count and uses the argument array for its whole life, so
  // both are members and not locals.
  int argc_ = 1;
  char program_[8] = "qt_test";
  char* argv_[2] = {program_, nullptr};
  // Declared last and so destroyed first: the robot's timers belong to the application and call
  // into robot_, which must outlive them.
  std::unique_ptr<QApplication> host_application_;
};

TEST_F(QtViewTest, TheWindowFollowsTheTemplate) {
  MakeHostApplication();
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  // A saved prefix in another case is enough: "te" selects "Test" at index 1, and after the run
  // m_serverName holds the full name.
  site_.Save("Servername", "te");
  // Stops here if another view would be chosen, because the robot's steps run only in Qt windows.
  ASSERT_EQ(ChooseViewKind(), ViewKind::kWindow);

  robot_.OnDialog([](QWidget* w) {
    EXPECT_EQ(w->windowTitle().toStdString(),
              "Welcome to Lumora Engineering V10.0.0.0");
    EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowSystemMenuHint);
    QPushButton* login = Login(w);
    QPushButton* cancel = Control<QPushButton>(w, kCancelButton);
    EXPECT_EQ(login->text(), "Login");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_FALSE(login->isEnabled());
    // Login comes first in the tab order but is disabled, so the focus falls to Cancel.
    EXPECT_EQ(QApplication::focusWidget(), cancel)
        << "the first enabled tab stop";
    // A focused button is the default one for the moment, as the window
    // system has it; Login is the default button otherwise.
    EXPECT_TRUE(cancel->isDefault());
    Edit(w, kGroupBox)->setFocus();
    EXPECT_TRUE(login->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_EQ(Edit(w, kUserIdBox)->text(), "alice");
    EXPECT_EQ(Edit(w, kPasswordBox)->echoMode(), QLineEdit::Password);
    QComboBox* database = Database(w);
    EXPECT_TRUE(database->isEditable());
    ASSERT_EQ(database->count(), 2);
    EXPECT_EQ(database->itemText(0), "Production");
    EXPECT_EQ(database->itemText(1), "Test");
    EXPECT_EQ(database->currentIndex(), 1);
    EXPECT_EQ(database->currentText(), "Test");

    // The tab order is the template's.
    std::vector<QString> order;
    QWidget* at = login;
    // The focus chain is a ring, so the walk ends when it is back at Login. The name and tab-focus
    // tests leave out the dialog itself and the widgets Qt puts inside controls.
    do {
      if (at->objectName().startsWith("control_") &&
          (at->focusPolicy() & Qt::TabFocus)) {
        order.push_back(at->objectName());
      }
      at = at->nextInFocusChain();
    } while (at != login);
    EXPECT_EQ(order,
              (std::vector<QString>{"control_1", "control_2", "control_4000",
                                    "control_4001", "control_4002",
                                    "control_4003", "control_4004"}));
    // A set, because the order in which the labels are found does not matter here.
    std::set<QString> labels;
    for (QLabel* label : w->findChildren<QLabel*>()) {
      labels.insert(label->text());
    }
    EXPECT_EQ(labels, (std::set<QString>{"User ID:", "Password:", "Group:",
                                         "Database:", "Role:"}));

    // Dialog units: a quarter of the average character width across, an
    // eighth of the character height down.
    const QFontMetrics metrics = w->fontMetrics();
    // The steps up to the halving are whole-number divisions and have to stay so. If the 52
    // letters are 312 pixels wide, 312 / 26 is 12, plus 1 is 13, halved is 6, and a quarter of
    // that gives a unit of 1.5 pixels.
    const double unit_x =
        (metrics.horizontalAdvance(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
             26 +
         1) /
        2 / 4.0;
    const double unit_y = metrics.height() / 8.0;
    // The tolerance of one pixel covers rounding to whole pixels: with a unit of 1.5, 287 units
    // are 430.5.
    EXPECT_NEAR(w->width(), 287 * unit_x, 1.0);
    EXPECT_NEAR(w->height(), 126 * unit_y, 1.0);
    EXPECT_NEAR(login->x(), 191 * unit_x, 1.0);
    EXPECT_NEAR(login->y(), 105 * unit_y, 1.0);
    EXPECT_NEAR(login->width(), 43 * unit_x, 1.0);
    EXPECT_NEAR(cancel->x(), 237 * unit_x, 1.0);
    EXPECT_NEAR(Edit(w, kRoleBox)->y(), 72 * unit_y, 1.0);
    EXPECT_NEAR(database->y(), 90 * unit_y, 1.0);
    EXPECT_NEAR(database->width(), 130 * unit_x, 1.0);

    EXPECT_TRUE(w->grab().save(LM_TEST_OUTPUT_DIR "/login_dialog.png"));
    QTest::keyClick(w, Qt::Key_Escape);
  });
  robot_.Start();
  // Runs the dialog class directly and not through prompt_for_login, so that m_serverName can be
  // read afterwards.
  COrvaLoginDialog dialog;
  std::unique_ptr<DialogView> view = ChooseDialogView();
  EXPECT_EQ(dialog.DoModal(*view), IDCANCEL);
  // Shows that the step was taken; without this check, expectations inside a step that never ran
  // would go unnoticed.
  EXPECT_EQ(robot_.steps_left(), 0u);
  EXPECT_EQ(dialog.m_serverName, "Test");
}

TEST_F(QtViewTest, TypingFollowsTheLoginRuleAndEnterLogsIn) {
  MakeHostApplication();
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  robot_.OnDialog([](QWidget* w) {
    QPushButton* login = Login(w);
    QLineEdit* user = Edit(w, kUserIdBox);
    QTest::keyClicks(Edit(w, kPasswordBox), "s3cret");
    EXPECT_TRUE(login->isEnabled());
    // The saved name "alice" has five letters. Login stays enabled with 4, 3, 2 and 1 left and
    // turns off when the last is deleted, although the password is still there.
    for (int left = 4; left >= 0; --left) {
      QTest::keyClick(user, Qt::Key_Backspace);
      EXPECT_EQ(login->isEnabled(), left > 0) << left << " letters left";
    }
    QTest::keyClicks(user, "bob");
    EXPECT_TRUE(login->isEnabled());
    QTest::keyClicks(Edit(w, kGroupBox), "eng");
    QLineEdit* role = Edit(w, kRoleBox);
    QTest::keyClicks(role, "dba");
    // QTest sends keys straight to the widget it is given without moving the focus, so the focus
    // is set separately before Enter.
    role->setFocus();
    QTest::keyClick(role, Qt::Key_Return);
  });
  robot_.Start();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  // The result is 1 for a login and 0 for a cancel. After a login the strings are copies that the
  // caller has to free.
  EXPECT_EQ(prompt_for_login(&request), 1);
  EXPECT_EQ(robot_.steps_left(), 0u);
  // No server name was saved, so this is the address of the entry the dialog selected by itself.
  EXPECT_STREQ(request.gateway_ior, "corbaloc:iiop:alpha:2809/Gateway");
  EXPECT_STREQ(request.user, "bob");
  EXPECT_STREQ(request.password, "s3cret");
  EXPECT_STREQ(request.group, "eng");
  EXPECT_STREQ(request.role, "dba");
  FreeCopies(request);
}

TEST_F(QtViewTest, EnterInTheDatabaseFieldPressesLoginToo) {
  MakeHostApplication();
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  robot_.OnDialog([](QWidget* w) {
    QTest::keyClicks(Edit(w, kPasswordBox), "pw");
    // The key goes to the line edit inside the combo box, where a person's typing would land, and
    // has to get from there to the dialog's default button.
    QLineEdit* field = Database(w)->lineEdit();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
  });
  robot_.Start();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(prompt_for_login(&request), 1);
  EXPECT_EQ(robot_.steps_left(), 0u);
  EXPECT_STREQ(request.gateway_ior, "corbaloc:iiop:alpha:2809/Gateway");
  FreeCopies(request);
}

TEST_F(QtViewTest, EnterDoesNothingWhileLoginIsDisabledAndEscapeCancels) {
  MakeHostApplication();
  site_.SetServers(TwoServers());
  robot_.OnDialog([](QWidget* w) {
    QLineEdit* user = Edit(w, kUserIdBox);
    QTest::keyClicks(user, "alice");
    user->setFocus();
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_TRUE(w->isVisible()) << "Login is disabled without a password";
    QTest::keyClick(user, Qt::Key_Escape);
  });
  robot_.Start();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(prompt_for_login(&request), 0);
  EXPECT_EQ(robot_.steps_left(), 0u);
  // Cancel leaves the request untouched, yet the typed user name is still written to the profile.
  EXPECT_EQ(request.user, nullptr);
  EXPECT_EQ(site_.ProfileEntries()["username"], "alice");
}

TEST_F(QtViewTest, MessagesAreBoxesWithOneOkButton) {
  MakeHostApplication();  // no setting at all: two messages, then the dialog
  // Builds the step for one box. The pointers are captured by value and refer to string literals,
  // so they are still valid when the robot acts later; a null picture means no screenshot.
  auto expect_box = [](const char* text, const char* picture) {
    return [text, picture](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      EXPECT_EQ(box->text().toStdString(), text);
      EXPECT_EQ(box->windowTitle(), "LoginDialog");
      EXPECT_EQ(box->buttons().size(), 1);
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      if (picture != nullptr) {
        EXPECT_TRUE(w->grab().save(QString(LM_TEST_OUTPUT_DIR "/") + picture));
      }
      QTest::keyClick(w, Qt::Key_Return);
    };
  };
  // The robot looks only at the step at the front, so the windows have to come in exactly this
  // order.
  robot_
      .OnMessageBox(
          expect_box("Registry entry UserInfo not found!", "message_box.png"))
      .OnMessageBox(expect_box("No server can be found!", nullptr))
      .OnDialog([](QWidget* w) {
        EXPECT_EQ(Database(w)->count(), 0);
        QTest::keyClick(w, Qt::Key_Escape);
      });
  robot_.Start();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(prompt_for_login(&request), 0);
  EXPECT_EQ(robot_.steps_left(), 0u);
}

TEST_F(QtViewTest, LoginWithoutASelectionShowsSystemExceptionOverTheDialog) {
  MakeHostApplication();
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  QString shown_over;  // the object name of the box's parent
  robot_
      .OnDialog([](QWidget* w) {
        QComboBox* database = Database(w);
        // Clears the selection. Typing the name of a listed server afterwards does not select it
        // again, so Login finds no server.
        database->setCurrentIndex(-1);
        QTest::keyClicks(database->lineEdit(), "Production");
        QTest::keyClicks(Edit(w, kPasswordBox), "pw");
        QTest::mouseClick(Login(w), Qt::LeftButton);
      })
      .OnMessageBox([&shown_over](QWidget* w) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(w)->text(), "System Exception");
        shown_over = w->parentWidget() != nullptr
                         ? w->parentWidget()->objectName()
                         : QString("no parent");
        QTest::keyClick(w, Qt::Key_Return);
      });
  robot_.Start();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  // Login was pressed, but the failure ends the prompt with 0, as a cancel does, once the box is
  // closed.
  EXPECT_EQ(prompt_for_login(&request), 0);
  EXPECT_EQ(robot_.steps_left(), 0u);
  EXPECT_EQ(shown_over, "dialog_4007");
}

TEST_F(QtViewTest, ANameTypedIntoTheDatabaseFieldLeavesNoServerSelected) {
  MakeHostApplication();
  site_.SetServers(TwoServers());
  site_.Save("UserName", "alice");
  site_.Save("LastIOR", "corbaloc:iiop:old:1/Old");
  std::string message;
  robot_
      .OnDialog([](QWidget* w) {
        QComboBox* database = Database(w);
        ASSERT_EQ(database->currentIndex(), 0);
        QLineEdit* field = database->lineEdit();
        // Selects the present text so that the typing replaces it and is not added to it.
        field->selectAll();
        QTest::keyClicks(field, "Test");  // the name of the second entry
        // Dropping the selection of an editable QComboBox normally empties its field as well, so
        // the text and the cursor, after the fourth letter, are checked too.
        EXPECT_EQ(database->currentIndex(), -1);
        EXPECT_EQ(field->text(), "Test") << "the typed text stays";
        EXPECT_EQ(field->cursorPosition(), 4);
        QTest::keyClicks(Edit(w, kPasswordBox), "pw");
        QTest::mouseClick(Login(w), Qt::LeftButton);
      })
      .OnMessageBox([&message](QWidget* w) {
        message = qobject_cast<QMessageBox*>(w)->text().toStdString();
        QTest::keyClick(w, Qt::Key_Return);
      });
  robot_.Start();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(prompt_for_login(&request), 0);
  EXPECT_EQ(robot_.steps_left(), 0u);
  EXPECT_EQ(message, "System Exception");
  EXPECT_EQ(request.gateway_ior, nullptr);
  auto profile = site_.ProfileEntries();
  // The failed login still saves the typed server name but keeps the address of the last login.
  EXPECT_EQ(profile["servername"], "Test");
  EXPECT_EQ(profile["lastior"], "corbaloc:iiop:old:1/Old");
}

TEST_F(QtViewTest, WithoutAHostApplicationTheHostsLocaleAndStateComeBack) {
  // Qt's start-up sets the locale from the environment; the host had set
  // its own.
  ScopedEnv environment_locale("LC_ALL", "C");
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  // Set after LC_ALL, which would overwrite it. The mixed setting differs from the environment's
  // plain "C", so a locale taken from the environment would show up in the comparisons.
  ASSERT_NE(setlocale(LC_NUMERIC, "C"), nullptr);
  const std::string host_locale = setlocale(LC_ALL, nullptr);
  site_.SetServers(TwoServers());
  // The second round shows that an application can be made again after the first was deleted.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // A robot for each round; its destructor takes it off the start-up hook, so it cannot act in
    // the next round.
    Robot robot;
    std::string locale_in_dialog;
    robot.OnDialog([&locale_in_dialog](QWidget* w) {
      locale_in_dialog = setlocale(LC_ALL, nullptr);
      QTest::keyClick(w, Qt::Key_Escape);
    });
    // No application exists yet to own the timers, so the robot waits for the one the plug-in
    // makes.
    robot.StartInEveryApplication();
    ConnectionRequest request = {nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 1};
    EXPECT_EQ(prompt_for_login(&request), 0);
    EXPECT_EQ(robot.steps_left(), 0u);
    EXPECT_EQ(QCoreApplication::instance(), nullptr)
        << "the plug-in deletes the application it made";
    // The host's locale has to be back while the dialog is still open, not just after it closes.
    EXPECT_EQ(locale_in_dialog, host_locale);
    EXPECT_EQ(setlocale(LC_ALL, nullptr), host_locale);
    char number[16];
    std::snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
  }
}

TEST_F(QtViewTest, AHostApplicationOnAnotherThreadIsLeftAlone) {
  MakeHostApplication();
  // Starts as kWindow, so the check fails unless the thread stores another answer.
  ViewKind kind = ViewKind::kWindow;
  std::thread other([&kind] { kind = ChooseViewKind(); });
  other.join();
  EXPECT_NE(kind, ViewKind::kWindow) << "widgets live on the host's thread";
  // The other thread's answer is not kept: asked on the application's own thread, the chooser
  // still picks the window.
  EXPECT_EQ(ChooseViewKind(), ViewKind::kWindow);
}

TEST_F(QtViewTest, APlatformThatShowsNobodyAnythingIsNoDisplay) {
  // Nobody would see windows there, and a dialog would wait on them for
  // ever: whatever the variables say, the dialog ends at once as Cancel.
  struct PlatformCase {
    const char* platform;
    const char* display;  // nullptr: the test's X server, which answers
  };
  const PlatformCase cases[] = {
      {"offscreen", nullptr},
      {"minimal", nullptr},
      {"offscreen;minimal", nullptr},
      {"offscreen:fontengine=freetype", nullptr},
      {"xcb;offscreen", ":77"},
      {"offscreen", ":77"},
  };
  site_.SetServers(TwoServers());
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " on " +
                 (c.display ? c.display : "the test's X server"));
    ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    ScopedEnv display("DISPLAY", c.display ? c.display : x_server_.display());
    EXPECT_EQ(ChooseViewKind(), ViewKind::kHeadless);
    ConnectionRequest request = {nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 1};
    EXPECT_EQ(prompt_for_login(&request), 0);
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "no window was made";
  }
}

TEST_F(QtViewTest, AHostApplicationOnQtsOffscreenPlatformShowsNoWindow) {
  char platform_option[] = "-platform";
  char offscreen[] = "offscreen";
  char* argv[] = {program_, platform_option, offscreen, nullptr};
  int argc = 3;
  QApplication host(argc, argv);
  site_.SetServers(TwoServers());
  EXPECT_EQ(ChooseViewKind(), ViewKind::kHeadless);
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(prompt_for_login(&request), 0);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty())
      << "no dialog was made on the host's offscreen platform";
}

TEST_F(QtViewTest, AHostApplicationWithoutWidgetsIsLeftAlone) {
  // A process has one application object at most, so the plug-in cannot add a QApplication beside
  // this one, and widgets need a QApplication.
  QCoreApplication host(argc_, argv_);
  EXPECT_NE(ChooseViewKind(), ViewKind::kWindow);
}

TEST_F(QtViewTest, OnAnXServerTheDialogUsesTheXPlatform) {
  site_.SetServers(TwoServers());
  ASSERT_EQ(ChooseViewKind(), ViewKind::kWindow);
  std::string platform_name;
  robot_.OnDialog([&platform_name](QWidget* w) {
    platform_name = QGuiApplication::platformName().toStdString();
    QTest::keyClick(w, Qt::Key_Escape);
  });
  robot_.StartInEveryApplication();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(prompt_for_login(&request), 0);
  EXPECT_EQ(robot_.steps_left(), 0u);
  EXPECT_EQ(platform_name, "xcb");
}

}  // namespace
}  // namespace lm::test
