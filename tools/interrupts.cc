#include "interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace dozod_sql {
namespace {

enum State { kOther, kPrompt, kRunning, kCanceling, kWaiting, kStopped };

std::atomic<int> g_state{kOther};
std::atomic<int32_t> g_handle{0};
std::atomic<int32_t> g_port{0};
std::atomic<bool> g_prompt_hit{false};
std::atomic<int> g_stop{static_cast<int>(Interrupts::Stop::kNone)};
bool g_installed = false;
decltype(login_dialog::Module::cancel) g_cancel = nullptr;
int g_pipe[2] = {-1, -1};   // cancels to send, to the sender thread
int g_stops[2] = {-1, -1};  // non-blocking: a byte a stopped wait
std::thread g_sender;

// From the handler or the sender: the wait of Running or Waiting ends.
void StopWait(Interrupts::Stop why) {
  g_stop.store(static_cast<int>(why));
  const char byte = 's';
  if (::write(g_stops[1], &byte, 1) != 1) {
  }
}

void OnInterrupt(int) {
  const int saved_errno = errno;
  int state = g_state.load();
  if (state == kRunning && g_cancel != nullptr &&
      g_state.compare_exchange_strong(state, kCanceling)) {
    const char byte = 'c';
    if (::write(g_pipe[1], &byte, 1) != 1) {
    }
  } else if ((state == kRunning || state == kWaiting) &&
             g_state.compare_exchange_strong(state, kStopped)) {
    StopWait(state == kRunning ? Interrupts::Stop::kNoCancel
                               : Interrupts::Stop::kWait);
  } else if (state == kPrompt) {
    g_prompt_hit.store(true);
  } else if (state != kStopped) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  errno = saved_errno;
}

void SendCancels() {
  char byte;
  while (::read(g_pipe[0], &byte, 1) == 1) {
    if (g_cancel(g_handle.load(), g_port.load()) == ORVA_SUCCESS) continue;
    // Not sent: nothing will stop the statement, so its wait stops.
    int state = kCanceling;
    if (g_state.compare_exchange_strong(state, kStopped))
      StopWait(Interrupts::Stop::kCancelFailed);
  }
}

void DropStops() {
  char bytes[16];
  while (::read(g_stops[0], bytes, sizeof bytes) > 0) {
  }
  g_stop.store(static_cast<int>(Interrupts::Stop::kNone));
}

}  // namespace

void Interrupts::Install(const login_dialog::Module& module,
                         int32_t port_number) {
  g_port.store(port_number);
  if (g_installed) return;
  if (::pipe2(g_stops, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (module.cancel != nullptr && ::pipe2(g_pipe, O_CLOEXEC) == 0) {
    g_cancel = module.cancel;
    // SIGINT must reach the thread that waits at the prompt or for a call,
    // whose wait it ends; a sender that took it would leave that wait on.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGQUIT);
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    g_sender = std::thread(&SendCancels);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  g_installed = true;
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void Interrupts::SetPort(int32_t port_number) { g_port.store(port_number); }

void Interrupts::Remove() {
  if (!g_installed) return;
  ::signal(SIGINT, SIG_DFL);
  if (g_cancel != nullptr) {
    ::close(g_pipe[1]);
    g_sender.join();
    ::close(g_pipe[0]);
    g_cancel = nullptr;
  }
  ::close(g_stops[0]);
  ::close(g_stops[1]);
  g_stops[0] = g_stops[1] = -1;
  g_installed = false;
}

void Interrupts::Running(int32_t handle) {
  g_handle.store(handle);
  g_state.store(kRunning);
}
void Interrupts::Waiting() { g_state.store(kWaiting); }
void Interrupts::Prompting() { g_state.store(kPrompt); }
void Interrupts::Done() {
  g_state.store(kOther);
  if (g_installed) DropStops();
}

int Interrupts::StopDescriptor() { return g_stops[0]; }
Interrupts::Stop Interrupts::TakeStop() {
  return static_cast<Stop>(g_stop.load());
}
bool Interrupts::TakePromptInterrupt() { return g_prompt_hit.exchange(false); }

}  // namespace dozod_sql
