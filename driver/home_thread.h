// A thread of the driver's own on which one copy of the module runs: every
// call into a copy loaded in a link-map namespace of its own, its load, the
// frees of its texts and its part of the process's exit.
//
// Why. glibc keeps the values of a thread's pthread keys in the thread's
// descriptor, one array of slots a thread, while each C library hands out
// the key numbers from a table of its own. A copy in a namespace of its own
// has a C library of its own, so its keys (omniORB's current thread,
// libxml2's global state, ...) have the same numbers as keys of the
// application's (Python keeps its thread state under key 0) and of other
// copies: run on a thread of the application's, a copy takes the
// application's values for its own and overwrites them with its own, which
// crashes the one or the other later, at a call, at the thread's end or at
// exit. On its home thread a copy shares the slots with no one: nothing of
// the application's or of another copy's runs there. The threads a copy
// starts (its ORB's) are made by its own C library and are its own alike.
//
// The thread runs as long as the process (the copies are never unloaded);
// one job at a time, in the order the callers came. A process that forks
// has no home threads in its child: the first job there starts a new one.
#ifndef LM_DRIVER_HOME_THREAD_H_
#define LM_DRIVER_HOME_THREAD_H_

#include <sys/types.h>

#include <atomic>
#include <type_traits>
#include <utility>

namespace lm::driver {

class HomeThread {
 public:
  HomeThread();  // starts the thread
  HomeThread(const HomeThread&) = delete;
  HomeThread& operator=(const HomeThread&) = delete;

  // Runs job() on the thread and returns what it returned once it has; the
  // caller waits meanwhile. What job throws is thrown again to the caller.
  template <typename Job>
  auto Run(Job&& job) -> decltype(job()) {
    using Result = decltype(job());
    if constexpr (std::is_void_v<Result>) {
      RunErased([](void* j) { (*static_cast<Job*>(j))(); }, &job);
    } else {
      struct Call {
        Job* job;
        Result result{};
      } call{&job};
      RunErased(
          [](void* c) {
            auto* call = static_cast<Call*>(c);
            call->result = (*call->job)();
          },
          &call);
      return call.result;
    }
  }

 private:
  struct State;  // the thread's queue of one; never freed (see Current)
  void RunErased(void (*call)(void*), void* job);
  // The state of this process's thread, started afresh in a forked child.
  State* Current();

  std::atomic<State*> state_;
};

}  // namespace lm::driver

#endif  // LM_DRIVER_HOME_THREAD_H_
