#include "call_thread.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "login_dialog.h"

namespace dozod_sql {
namespace {

// One call, shared by the thread that asked and the module's thread.
struct Call {
  ~Call() {
    if (done >= 0) ::close(done);
  }
  std::function<int32_t()> body;  // released on the module's thread
  std::atomic<bool> returned{false};
  int32_t status = ORVA_ERROR;  // set before returned
  int done = -1;                // eventfd, written once returned
};

// The module's thread and its one slot. Never destroyed: the thread may
// still wait on them while the process ends.
struct ModuleThread {
  std::mutex mu;
  std::condition_variable turn;
  std::shared_ptr<Call> next;  // handed over, under mu
  bool ending = false;         // under mu
  std::thread thread;
};
ModuleThread* g_module_thread = nullptr;

// The call whose wait a Ctrl-C stopped; the asking thread's alone.
std::shared_ptr<Call> g_stopped;

void RunCalls(ModuleThread* self) {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::unique_lock<std::mutex> lock(self->mu);
      self->turn.wait(lock, [self] { return self->next || self->ending; });
      if (!self->next) return;
      call = std::move(self->next);
    }
    call->status = call->body();
    // The records the call wrote into go with it, unless the caller still
    // holds them to read.
    call->body = nullptr;
    call->returned.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (::write(call->done, &one, sizeof one) != sizeof one) {
    }
  }
}

void Hand(std::shared_ptr<Call> call) {
  if (g_module_thread == nullptr) {
    g_module_thread = new ModuleThread;
    // SIGINT and SIGQUIT stay with the waiting thread, whose wait they
    // end; the module's thread, and the ORB's threads it starts, block
    // them.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGQUIT);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    g_module_thread->thread = std::thread(&RunCalls, g_module_thread);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(g_module_thread->mu);
    g_module_thread->next = std::move(call);
  }
  g_module_thread->turn.notify_one();
}

// Waits until call returned (true) or a Ctrl-C stopped the wait (false).
bool WaitFor(const Call& call) {
  for (;;) {
    if (call.returned.load(std::memory_order_acquire)) return true;
    pollfd waits[2] = {{call.done, POLLIN, 0},
                       {Interrupts::StopDescriptor(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, -1);
    if (call.returned.load(std::memory_order_acquire)) return true;
    if (ready > 0 && (waits[1].revents & POLLIN) != 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::shared_ptr<Call> NewCall(std::function<int32_t()> body) {
  auto call = std::make_shared<Call>();
  call->body = std::move(body);
  call->done = ::eventfd(0, EFD_CLOEXEC);
  return call;
}

}  // namespace

CallEnd CallStatement(int32_t handle, std::function<int32_t()> body) {
  CallEnd end;
  if (g_stopped) {
    if (!WaitForStoppedCall()) {
      end.stopped = Interrupts::Stop::kWait;
      return end;
    }
    const int32_t before = g_stopped->status;
    g_stopped.reset();
    if (before != ORVA_SUCCESS) {
      end.returned = true;
      end.status = before;
      return end;
    }
  }
  std::shared_ptr<Call> call = NewCall(std::move(body));
  if (call->done < 0) {
    // No event to wait on: the call runs here, as it always could.
    end.returned = true;
    end.status = call->body();
    return end;
  }
  Interrupts::Running(handle);
  Hand(call);
  end.returned = WaitFor(*call);
  end.stopped = end.returned ? Interrupts::Stop::kNone : Interrupts::TakeStop();
  Interrupts::Done();
  if (end.returned) {
    end.status = call->status;
  } else {
    g_stopped = std::move(call);
  }
  return end;
}

int32_t CallModule(std::function<int32_t()> body) {
  if (g_stopped) {
    // A wait without a stop: the disconnect or connect after it is
    // Ctrl-C's to end.
    while (!g_stopped->returned.load(std::memory_order_acquire)) {
      pollfd wait = {g_stopped->done, POLLIN, 0};
      ::poll(&wait, 1, -1);
    }
    g_stopped.reset();
  }
  std::shared_ptr<Call> call = NewCall(std::move(body));
  if (call->done < 0) return call->body();
  Hand(call);
  while (!call->returned.load(std::memory_order_acquire)) {
    pollfd wait = {call->done, POLLIN, 0};
    ::poll(&wait, 1, -1);
  }
  return call->status;
}

bool CallStillRuns() {
  return g_stopped && !g_stopped->returned.load(std::memory_order_acquire);
}

bool WaitForStoppedCall() {
  if (!CallStillRuns()) return true;
  Interrupts::Waiting();
  const bool ended = WaitFor(*g_stopped);
  Interrupts::Done();
  return ended;
}

void StopModuleThread() {
  if (g_module_thread == nullptr || CallStillRuns()) return;
  {
    std::lock_guard<std::mutex> lock(g_module_thread->mu);
    g_module_thread->ending = true;
  }
  g_module_thread->turn.notify_one();
  g_module_thread->thread.join();
  delete g_module_thread;
  g_module_thread = nullptr;
}

}  // namespace dozod_sql
