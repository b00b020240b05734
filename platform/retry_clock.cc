// The real retry clock sleeps; tests may install another.
#include "platform/retry_clock.h"

#include <thread>

namespace lm {
namespace {

class SleepingClock : public RetryClock {
 public:
  void Wait(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

SleepingClock g_sleeping_clock;
RetryClock* g_clock = nullptr;

}  // namespace

RetryClock& CurrentRetryClock() {
  return g_clock != nullptr ? *g_clock : g_sleeping_clock;
}

RetryClock* SetRetryClock(RetryClock* clock) {
  RetryClock* before = g_clock;
  g_clock = clock;
  return before;
}

}  // namespace lm
