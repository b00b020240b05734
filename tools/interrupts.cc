#include "interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace dozod_sql {
namespace {

enum State { kOther, kPrompt, kRunning, kCanceling };

std::atomic<int> g_state{kOther};
std::atomic<int32_t> g_handle{0};
std::atomic<int32_t> g_port{0};
std::atomic<bool> g_prompt_hit{false};
decltype(login_dialog::Module::cancel) g_cancel = nullptr;
int g_pipe[2] = {-1, -1};
std::thread g_sender;

void OnInterrupt(int) {
  const int saved_errno = errno;
  int state = g_state.load();
  if (state == kRunning && g_state.compare_exchange_strong(state, kCanceling)) {
    const char byte = 'c';
    if (::write(g_pipe[1], &byte, 1) != 1) {
    }
  } else if (state == kPrompt) {
    g_prompt_hit.store(true);
  } else {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  errno = saved_errno;
}

void SendCancels() {
  char byte;
  while (::read(g_pipe[0], &byte, 1) == 1)
    g_cancel(g_handle.load(), g_port.load());
}

}  // namespace

void Interrupts::Install(const login_dialog::Module& module,
                         int32_t port_number) {
  g_port.store(port_number);
  if (g_cancel != nullptr) return;
  if (module.cancel == nullptr || ::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  g_cancel = module.cancel;
  g_sender = std::thread(&SendCancels);
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void Interrupts::SetPort(int32_t port_number) { g_port.store(port_number); }

void Interrupts::Remove() {
  if (g_cancel == nullptr) return;
  ::signal(SIGINT, SIG_DFL);
  ::close(g_pipe[1]);
  g_sender.join();
  ::close(g_pipe[0]);
  g_cancel = nullptr;
}

void Interrupts::Running(int32_t handle) {
  g_handle.store(handle);
  g_state.store(kRunning);
}
void Interrupts::Prompting() { g_state.store(kPrompt); }
void Interrupts::Done() { g_state.store(kOther); }
bool Interrupts::TakePromptInterrupt() { return g_prompt_hit.exchange(false); }

}  // namespace dozod_sql
