// Waiting for what another process or thread brings about, the one way the
// tests do it: the condition is checked at once, then after every pause,
// until it holds or the time-out has passed.
#ifndef LM_TESTS_SUPPORT_WAIT_FOR_H_
#define LM_TESTS_SUPPORT_WAIT_FOR_H_

#include <chrono>
#include <functional>

namespace lm::test {

// True as soon as condition() is; false when it still is not after the
// first pause that ends past the time-out. The condition runs on the
// calling thread; the time-out is only a bound, no test relies on its length.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout,
             std::chrono::milliseconds pause = std::chrono::milliseconds(10));

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_WAIT_FOR_H_
