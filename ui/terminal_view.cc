// The terminal view: prompts on /dev/tty in the dialog's tab order.
#include "ui/terminal_view.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace lm {
namespace {

constexpr char kLoginNeeds[] =
    "Login needs a User ID, a Password and a Database.\n";

// Printed under the caption, once a dialog.
constexpr char kHelp[] =
    "Enter keeps the text in brackets; - alone empties it.\n";

// The answer that empties a box whose text is shown in brackets. Nothing
// else could: Enter keeps the text, and anything else replaces it.
constexpr char kEmpty[] = "-";

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a terminal that is gone reads as the end
    text.remove_prefix(static_cast<size_t>(written));
  }
}

// Turns the terminal's echo off for its lifetime (the line end is still
// echoed, so the next prompt starts on a new line).
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    saved_ = ::tcgetattr(fd_, &before_) == 0;
    if (!saved_) return;
    struct termios quiet = before_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSANOW: what was typed ahead stays to be read.
    ::tcsetattr(fd_, TCSANOW, &quiet);
  }
  ~EchoOff() {
    if (saved_) ::tcsetattr(fd_, TCSANOW, &before_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool saved_ = false;
  struct termios before_;
};

// Reads one line without its line end. False at the end of input, for a
// last line without a line end, and for a terminal that is gone.
bool ReadLine(int fd, std::string* line) {
  line->clear();
  for (;;) {
    char c;
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') break;
    line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Writes prompt, then reads the answer; echo says whether it is shown.
bool Ask(int fd, std::string_view prompt, bool echo, std::string* answer) {
  if (echo) {
    WriteAll(fd, prompt);
    return ReadLine(fd, answer);
  }
  EchoOff quiet(fd);  // before the prompt, so no answer is ever echoed
  WriteAll(fd, prompt);
  return ReadLine(fd, answer);
}

// The item number typed at the Database prompt: 1 to count, or 0.
int ItemNumber(const std::string& text, int count) {
  if (text.empty() || text.size() > 9) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  long number = std::strtol(text.c_str(), nullptr, 10);
  return (number >= 1 && number <= count) ? static_cast<int>(number) : 0;
}

bool IsBox(const ControlTemplate& control) {
  return (control.kind == ControlKind::kEdit ||
          control.kind == ControlKind::kDropDownCombo) &&
         (control.style & kStyleTabStop) != 0;
}

}  // namespace

int OpenControllingTerminal() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::tcgetpgrp(fd) != ::getpgrp()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void ShowMessageOnTerminal(int fd, std::string_view text) {
  std::string line(text);
  line.append("\n(press Enter) ");
  WriteAll(fd, line);
  std::string ignored;
  ReadLine(fd, &ignored);
}

TerminalDialogView::TerminalDialogView(int fd) : fd_(fd) {}

TerminalDialogView::~TerminalDialogView() {
  if (fd_ >= 0) ::close(fd_);
}

void TerminalDialogView::ShowMessage(std::string_view text) {
  ShowMessageOnTerminal(fd_, text);
}

std::string TerminalDialogView::LabelOf(const ControlTemplate& box) const {
  const ControlTemplate* best = nullptr;
  int best_distance = INT_MAX;
  for (size_t i = 0; i < dialog()->control_count; ++i) {
    const ControlTemplate& label = dialog()->controls[i];
    if (label.kind != ControlKind::kLabel || label.x >= box.x) continue;
    int distance = std::abs(label.y - box.y);
    if (distance < best_distance) {
      best = &label;
      best_distance = distance;
    }
  }
  return best == nullptr ? std::string() : std::string(best->text);
}

bool TerminalDialogView::AskBox(const ControlTemplate& box) {
  std::string prompt = LabelOf(box);
  bool secret = (box.style & kStylePassword) != 0;
  if (secret) {
    prompt += " ";
  } else {
    prompt += " [" + GetText(box.id) + "] ";
  }
  int count = 0;
  if (box.kind == ControlKind::kDropDownCombo) {
    std::vector<std::string> items = ComboItems(box.id);
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
      list += "  " + std::to_string(i + 1) + ") " + items[i] + "\n";
    }
    WriteAll(fd_, list);
    count = static_cast<int>(items.size());
  }
  std::string answer;
  if (!Ask(fd_, prompt, !secret, &answer)) return false;
  if (answer.empty()) return true;  // Enter keeps the text
  if (!secret && answer == kEmpty) {
    // A password box shows no text, so nobody could tell what "-" would do
    // there: it is always the password "-".
    Type(box.id, "");
    return true;
  }
  if (box.kind == ControlKind::kDropDownCombo) {
    int number = ItemNumber(answer, count);
    if (number > 0) {
      Choose(box.id, number - 1);
    } else {
      Type(box.id, answer);
    }
  } else {
    Type(box.id, answer);
  }
  return true;
}

bool TerminalDialogView::AskOnce() {
  for (size_t i = 0; i < dialog()->control_count && !ended(); ++i) {
    const ControlTemplate& control = dialog()->controls[i];
    if (!IsBox(control)) continue;
    if (!AskBox(control)) {
      Press(IDCANCEL);
      return false;
    }
  }
  while (!ended()) {
    std::string answer;
    if (!Ask(fd_, "Login? [Y/n] ", true, &answer)) {
      Press(IDCANCEL);
      return false;
    }
    if (answer.empty() || answer == "Y" || answer == "y") {
      if (!IsEnabled(IDOK)) {
        WriteAll(fd_, kLoginNeeds);
        return true;
      }
      Press(IDOK);
    } else if (answer == "N" || answer == "n") {
      Press(IDCANCEL);
    }
  }
  return false;
}

int TerminalDialogView::RunModal(const DialogTemplate& dialog,
                                 DialogHandler& handler) {
  // The buttons' handlers end the dialog; one that ignored Cancel at the
  // end of input ends with the run all the same.
  return RunOpen(dialog, handler, [this] {
    WriteAll(fd_, caption() + "\n" + kHelp);
    while (!ended() && AskOnce()) {
    }
  });
}

}  // namespace lm
