// The module's own views: a connect that needs the dialog loads the Qt
// plug-in from beside the module, shows the dialog and the messages in it,
// and leaves the host as it was.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <memory>
#include <string>

#include "login_dialog.h"
#include "tests/login/login_test_support.h"
#include "tests/support/child_process.h"
#include "tests/ui/qt_robot.h"
#include "tests/ui/x_server.h"

namespace lm::test {
namespace {

using DriverConnect = int32_t (*)(ConnectionResult*, ConnectionRequest*);

TEST(ModuleViews, AConnectThatNeedsTheDialogLoadsThePluginBesideTheModule) {
  // The module has no test switch: the dialog needs a real display.
  XServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
  ScopedEnv display("DISPLAY", server.display());
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  LoginSite site;
  site.UseProfileOf("LoginDialog");
  site.SetServers(TwoServers());
  site.Save("UserName", "alice");

  void* module = dlopen(LM_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto connect =
      reinterpret_cast<DriverConnect>(dlsym(module, "ORVA_SQLDriverConnect"));
  ASSERT_NE(connect, nullptr);
  ASSERT_EQ(dlopen(LM_QT_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);

  const std::string host_locale = setlocale(LC_ALL, nullptr);
  std::string user_in_dialog;
  std::string message;
  Robot robot;
  robot
      .OnDialog([&user_in_dialog](QWidget* w) {
        auto* user = w->findChild<QLineEdit*>("control_4000");
        if (user != nullptr) user_in_dialog = user->text().toStdString();
        QTest::keyClick(w, Qt::Key_Escape);
      })
      .OnMessageBox([&message](QWidget* w) {
        message = qobject_cast<QMessageBox*>(w)->text().toStdString();
        QTest::keyClick(w, Qt::Key_Return);
      });
  robot.StartInEveryApplication();
  auto result = std::make_unique<ConnectionResult>();
  ConnectionRequest request = {nullptr, nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(connect(result.get(), &request), ORVA_NO_DATA);
  EXPECT_EQ(robot.steps_left(), 0u);
  EXPECT_EQ(user_in_dialog, "alice");
  EXPECT_EQ(message, "NO DATA");

  void* plugin = dlopen(LM_QT_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(plugin, nullptr) << "loaded from the module's folder";
  if (plugin != nullptr) dlclose(plugin);  // only the reference just taken
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_EQ(setlocale(LC_ALL, nullptr), host_locale);
  EXPECT_EQ(site.ProfileEntries()["iorstring"], "");
  // The module stays loaded: it loaded Qt, which is never unloaded.
}

TEST(ModuleViews, ADisplayNobodyCanSeeEndsTheDialogAsNoDataAtOnce) {
  // A host without a terminal, in a session of its own: the named display
  // does not answer, or answers but Qt is asked for a platform that shows
  // nothing. The dialog ends as Cancel and its NO DATA is a line on
  // standard error; nothing waits on a window nobody sees.
  XServer server;
  ASSERT_TRUE(server.running()) << server.failure();
  LoginSite site;
  site.UseProfileOf("LoginDialog");
  site.SetServers(TwoServers());
  const EnvChanges cases[] = {
      {{"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "offscreen"}},
      {{"WAYLAND_DISPLAY", "nowhere-0"}, {"QT_QPA_PLATFORM", "offscreen"}},
      {{"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "xcb;offscreen"}},
      {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "offscreen"}},
      {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "minimal"}},
  };
  for (const EnvChanges& display : cases) {
    SCOPED_TRACE(std::string(display[0].first) + "=" + display[0].second +
                 " QT_QPA_PLATFORM=" + display[1].second);
    EnvChanges changes = {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}};
    changes.insert(changes.end(), display.begin(), display.end());
    ProcessOptions options;
    options.environment = ChildEnvironment(changes);
    options.new_session = true;  // no controlling terminal
    ProgramEnd end =
        RunProgram({LM_MODULE_HOST_HELPER, LM_MODULE, "dialog"}, options,
                   /*timeout_ms=*/20000);
    ASSERT_FALSE(end.timed_out) << "the dialog waited on an invisible window";
    ASSERT_TRUE(end.exited) << "signal " << end.signal << ": " << end.err;
    EXPECT_EQ(end.exit_code, 0) << end.err;
    EXPECT_EQ(end.out, "dialog gave 100\n");
    EXPECT_NE(end.err.find("LoginDialog: NO DATA\n"), std::string::npos)
        << end.err;
  }
}

}  // namespace
}  // namespace lm::test
