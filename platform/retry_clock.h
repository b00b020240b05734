// The one clock through which connect waits between narrow attempts, so
// that tests can count the waits instead of sleeping through them.
#ifndef LM_PLATFORM_RETRY_CLOCK_H_
#define LM_PLATFORM_RETRY_CLOCK_H_

#include <chrono>

namespace lm {

class RetryClock {
 public:
  virtual ~RetryClock() = default;
  // Blocks the calling thread for duration.
  virtual void Wait(std::chrono::milliseconds duration) = 0;
};

// The installed clock; the real one (a sleep) unless a test installed one.
RetryClock& CurrentRetryClock();

// Installs clock (not owned; nullptr restores the real one) and returns the
// one installed before. Internal: not exported by the module.
RetryClock* SetRetryClock(RetryClock* clock);

}  // namespace lm

#endif  // LM_PLATFORM_RETRY_CLOCK_H_
