// An X server of the test's own (Xvfb), for the tests that show windows on
// a real display.
#ifndef LM_TESTS_UI_X_SERVER_H_
#define LM_TESTS_UI_X_SERVER_H_

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace lm::test {

// Starts Xvfb on a display number of its own and stops it at the end.
//
// The number is chosen here and claimed through the X server's own lock file
// (/tmp/.X<n>-lock): a server that finds the number taken ends, and the next
// number is tried. Xvfb's own choice (-displayfd without a number) takes no
// lock: servers starting at once on one machine (the tests of several runs)
// try the same numbers and leave and replace each other's socket files.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // True once the server accepts connections; false when Xvfb is missing
  // or no number could be claimed (failure() says which).
  bool running() const { return !display_.empty(); }
  // ":<n>", for DISPLAY.
  const char* display() const { return display_.c_str(); }
  const std::string& failure() const { return failure_; }

 private:
  // Starts Xvfb on number; true once it is ready.
  bool StartOn(int number);

  std::unique_ptr<ChildProcess> server_;  // once it accepts connections
  std::string display_;
  std::string failure_;
};

}  // namespace lm::test

#endif  // LM_TESTS_UI_X_SERVER_H_
