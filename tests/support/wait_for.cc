// The wait-until loop of the tests.
#include "tests/support/wait_for.h"

#include <thread>

namespace lm::test {

// Polls against the steady clock, which wall-clock changes do not move, and tests the condition
// before the deadline, so even a zero time-out checks once.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout,
             std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace lm::test
