// The home thread of a copy of the module (home_thread.h).
#include "driver/home_thread.h"

#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace lm::driver {

struct HomeThread::State {
  explicit State(pid_t owner) : pid(owner) {}

  const pid_t pid;     // the process the thread runs in
  std::mutex callers;  // held by the caller whose job runs or waits
  std::mutex lock;     // guards the fields below
  std::condition_variable changed;
  void (*call)(void*) = nullptr;  // the job waiting to run, or null
  void* job = nullptr;
  bool done = false;          // the last job has returned
  std::exception_ptr thrown;  // what it threw, for its caller

  // The thread's loop: takes each job, runs it, says so.
  void Serve() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [this] { return call != nullptr; });
      void (*run)(void*) = call;
      call = nullptr;
      held.unlock();
      std::exception_ptr error;
      try {
        run(job);
      } catch (...) {
        error = std::current_exception();
      }
      held.lock();
      thrown = std::move(error);
      done = true;
      changed.notify_all();
    }
  }
};

HomeThread::HomeThread() : state_(nullptr) { Current(); }

HomeThread::State* HomeThread::Current() {
  const pid_t pid = getpid();
  State* state = state_.load();
  if (state != nullptr && state->pid == pid) return state;
  // A first job, or the first in a forked child, where the thread of the
  // parent's state did not come along and its locks may be held by threads
  // that are not there: a new state and thread. The parent's state is left
  // as it is; freeing it would destroy locks that may be held.
  state = new State(pid);
  std::thread(&State::Serve, state).detach();
  state_.store(state);
  return state;
}

void HomeThread::RunErased(void (*call)(void*), void* job) {
  State* state = Current();
  std::lock_guard<std::mutex> turn(state->callers);
  std::unique_lock<std::mutex> held(state->lock);
  state->call = call;
  state->job = job;
  state->done = false;
  state->changed.notify_all();
  state->changed.wait(held, [state] { return state->done; });
  if (state->thrown) std::rethrow_exception(std::move(state->thrown));
}

}  // namespace lm::driver
