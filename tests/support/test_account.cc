// Throw-away accounts: useradd at the start, userdel at the end.
#include "tests/support/test_account.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "tests/support/child_process.h"

namespace lm::test {
namespace {

constexpr char kUserAdd[] = "/usr/sbin/useradd";
constexpr char kUserDel[] = "/usr/sbin/userdel";
constexpr int kNameInUse = 9;  // useradd's exit code for a taken name

ProgramEnd AddAccount(const std::string& name) {
  return RunProgram({kUserAdd, "--system", "--no-create-home", "--user-group",
                     "--shell", "/usr/sbin/nologin", name});
}

}  // namespace

ScopedAccount::ScopedAccount(std::string_view tag)
    : name_("lm" + std::string(tag) + std::to_string(getpid())) {
  ProgramEnd added = AddAccount(name_);
  if (added.exited && added.exit_code == kNameInUse) {
    // Left behind by an earlier process of the same id that was killed.
    RunProgram({kUserDel, name_});
    added = AddAccount(name_);
  }
  if (!added.exited || added.exit_code != 0) {
    throw std::runtime_error(
        "cannot make the account " + name_ + ": " + kUserAdd + " ended with " +
        std::to_string(added.exit_code) + ": " + added.err);
  }
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  const int looked =
      getpwnam_r(name_.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (looked != 0 || found == nullptr) {
    RunProgram({kUserDel, name_});
    throw std::runtime_error("the new account " + name_ + " is not found");
  }
  uid_ = found->pw_uid;
  gid_ = found->pw_gid;
}

ScopedAccount::~ScopedAccount() {
  const ProgramEnd deleted = RunProgram({kUserDel, name_});
  if (!deleted.exited || deleted.exit_code != 0) {
    ADD_FAILURE() << "the account " << name_ << " is left behind: " << kUserDel
                  << " ended with " << deleted.exit_code << ": " << deleted.err;
  }
}

}  // namespace lm::test
