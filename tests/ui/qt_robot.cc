// A timer in the application polls for the active modal window.
#include "tests/ui/qt_robot.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace lm::test {
namespace {

Robot* g_waiting = nullptr;

// Called from the constructor of every application made from now on.
void StartWaitingRobot() {
  if (g_waiting != nullptr) g_waiting->Start();
}

}  // namespace

Robot& Robot::OnDialog(Action action) {
  steps_.push_back({false, std::move(action)});
  return *this;
}

Robot& Robot::OnMessageBox(Action action) {
  steps_.push_back({true, std::move(action)});
  return *this;
}

void Robot::Start() {
  // Owned by the application: the timers end with it.
  auto* poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, [this] { Poll(); });
  poll->start(5);
  // A guard against a test that hangs in a window nobody closes; no test
  // relies on its length.
  auto* guard = new QTimer(QCoreApplication::instance());
  QObject::connect(guard, &QTimer::timeout, [] {
    if (QWidget* window = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a window was left open: "
                    << window->objectName().toStdString();
      window->close();
    }
  });
  guard->start(60000);
}

Robot::~Robot() {
  if (g_waiting == this) g_waiting = nullptr;
}

void Robot::StartInEveryApplication() {
  static bool registered = false;
  if (!registered) {
    qAddPreRoutine(&StartWaitingRobot);
    registered = true;
  }
  g_waiting = this;
}

void Robot::Poll() {
  if (steps_.empty() || acting_) return;
  QWidget* window = QApplication::activeModalWidget();
  if (window == nullptr || !window->isVisible()) return;
  // On a real X server the keyboard focus, and with it the focus widget and
  // the default button, comes with the window's activation, a moment after
  // it is shown.
  if (!window->isActiveWindow()) return;
  const bool is_box = qobject_cast<QMessageBox*>(window) != nullptr;
  const Step& next = steps_.front();
  if (next.message_box != is_box) return;
  if (!is_box && window->objectName() != "dialog_4007") return;
  Action action = next.action;
  steps_.pop_front();
  // Acts from a timer of its own, so that a window the action opens runs
  // its loop while this poll goes on; until the action starts, the window
  // is still the one this step took.
  acting_ = true;
  QTimer::singleShot(0, window, [this, window, action] {
    acting_ = false;
    action(window);
  });
}

}  // namespace lm::test
