// dozod-gateway-passwd: adds a user to the gateway's users file, changes a
// user's password, removes a user, or lists the users.
//
//   dozod-gateway-passwd [--sha512] USERS_FILE USER     set the password
//   dozod-gateway-passwd --delete USERS_FILE USER       remove the user
//   dozod-gateway-passwd --list USERS_FILE              the users' names
//
// The password is read from the terminal without echo (twice, to confirm),
// or as one line from standard input when that is not a terminal; an empty
// one is refused. It is stored as a salted yescrypt hash (SHA-512 crypt with
// --sha512), never in the clear. A change keeps the file's owner, group and
// mode and is made under the file's lock; a running gateway sees it at the
// next login.
#include <getopt.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "gateway/users_file.h"

namespace {

constexpr char kProgram[] = "dozod-gateway-passwd";

int Usage() {
  std::fprintf(stderr,
               "usage: %s [--sha512] USERS_FILE USER\n"
               "       %s --delete USERS_FILE USER\n"
               "       %s --list USERS_FILE\n",
               kProgram, kProgram, kProgram);
  return 2;
}

// One line from standard input, echo off when it is a terminal.
bool ReadSecretLine(const char* prompt, std::string* line) {
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, *line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool remove = false;
  bool list = false;
  const char* prefix = "$y$";
  static const option kOptions[] = {{"delete", no_argument, nullptr, 'd'},
                                    {"list", no_argument, nullptr, 'l'},
                                    {"sha512", no_argument, nullptr, 's'},
                                    {nullptr, 0, nullptr, 0}};
  // "+": options end at the first operand, so that a user or file whose
  // name begins with - can follow "--".
  for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'd':
        remove = true;
        break;
      case 'l':
        list = true;
        break;
      case 's':
        prefix = "$6$";
        break;
      default:
        return Usage();
    }
  }
  const int i = optind;
  if (list) {
    if (remove || argc - i != 1) return Usage();
    std::vector<std::string> users;
    if (const lm::Status listed = lm::gateway::ListUsers(argv[i], &users);
        !listed.ok()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, listed.message().c_str());
      return 1;
    }
    for (const std::string& user : users) std::printf("%s\n", user.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc - i != 2) return Usage();
  const std::string users_file = argv[i];
  const std::string user = argv[i + 1];
  if (remove) {
    if (const lm::Status removed = lm::gateway::RemoveUser(users_file, user);
        !removed.ok()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, removed.message().c_str());
      return 1;
    }
    return 0;
  }
  if (!lm::gateway::IsValidUserName(user)) {
    std::fprintf(stderr,
                 "%s: a user name must be 1 to 256 bytes without ':' or "
                 "control characters\n",
                 kProgram);
    return 1;
  }
  std::string password;
  if (!ReadSecretLine("New password: ", &password)) {
    std::fprintf(stderr, "%s: no password given; nothing changed\n", kProgram);
    return 1;
  }
  // Refused before the second prompt; SetPassword refuses it as well.
  if (password.empty()) {
    std::fprintf(stderr, "%s: an empty password is refused; nothing changed\n",
                 kProgram);
    return 1;
  }
  if (isatty(STDIN_FILENO)) {
    std::string again;
    if (!ReadSecretLine("Repeat the password: ", &again) || again != password) {
      std::fprintf(stderr, "%s: the passwords differ; nothing changed\n",
                   kProgram);
      return 1;
    }
  }
  const lm::Status set =
      lm::gateway::SetPassword(users_file, user, password, prefix);
  password.assign(password.size(), '\0');
  if (!set.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, set.message().c_str());
    return 1;
  }
  return 0;
}
