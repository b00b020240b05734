// Drives the Qt windows that the code under test opens, from inside their
// modal loops: each step waits for the next window of its kind to become
// the active modal window and to have the keyboard focus, then acts on it
// once.
#ifndef LM_TESTS_UI_QT_ROBOT_H_
#define LM_TESTS_UI_QT_ROBOT_H_

#include <QWidget>
#include <deque>
#include <functional>

namespace lm::test {

class Robot {
 public:
  using Action = std::function<void(QWidget*)>;

  // The login dialog (object name "dialog_4007").
  Robot& OnDialog(Action action);
  // A message box.
  Robot& OnMessageBox(Action action);

  // Starts in the application that exists now.
  void Start();
  // Starts in every application made from now on (by the plug-in, which
  // makes one for each window when the host has none), from inside its
  // constructor, until the robot is destroyed.
  void StartInEveryApplication();
  ~Robot();

  size_t steps_left() const { return steps_.size(); }

 private:
  struct Step {
    bool message_box;
    Action action;
  };
  void Poll();

  std::deque<Step> steps_;
  bool acting_ = false;  // a step was taken and its action has not started
};

}  // namespace lm::test

#endif  // LM_TESTS_UI_QT_ROBOT_H_
