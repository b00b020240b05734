// Throw-away accounts for the tests whose behaviour is about who owns a
// file or who runs a program: real system accounts, made with useradd and
// removed with userdel. Needs root.
#ifndef LM_TESTS_SUPPORT_TEST_ACCOUNT_H_
#define LM_TESTS_SUPPORT_TEST_ACCOUNT_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace lm::test {

// An unprivileged system account without a home folder or a login shell,
// named "lm" + tag + this process's id (so that test processes running side
// by side never share one), with a group of its own; both are removed when
// it goes, also when the test fails. Throws std::runtime_error when the
// account cannot be made (no useradd, not root), so the test fails.
class ScopedAccount {
 public:
  explicit ScopedAccount(std::string_view tag);
  ~ScopedAccount();
  ScopedAccount(const ScopedAccount&) = delete;
  ScopedAccount& operator=(const ScopedAccount&) = delete;

  const std::string& name() const { return name_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_TEST_ACCOUNT_H_
