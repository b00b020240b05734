// Small helpers every test area shares: a temporary folder that is removed
// afterwards, a scoped environment variable, and a presenter that records
// the messages the module shows instead of showing them.
#ifndef LM_TESTS_SUPPORT_TEST_ENV_H_
#define LM_TESTS_SUPPORT_TEST_ENV_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace lm::test {

// A new folder under $TMPDIR (or /tmp), removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(std::string_view name) const;
  // Writes content to path()/name (creating folders on the way); returns the
  // full path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Reads a whole file; the empty text when it cannot be read.
std::string ReadFile(const std::string& path);

// Sets (or, with unset, removes) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr: unset
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_;
  std::string old_value_;
};

// Catches what this process writes to standard error (file descriptor 2)
// for its lifetime; the earlier standard error comes back at the end.
class StandardErrorCapture {
 public:
  StandardErrorCapture();
  ~StandardErrorCapture();
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  // Everything written since the capture began.
  std::string text() const;

 private:
  int saved_ = -1;    // the earlier standard error
  int capture_ = -1;  // the file that takes its place
};

// Installed for its lifetime; records every message in order.
class MessageRecorder : public MessagePresenter {
 public:
  MessageRecorder();
  ~MessageRecorder() override;
  void Show(std::string_view text) override { messages_.emplace_back(text); }
  const std::vector<std::string>& messages() const { return messages_; }
  void clear() { messages_.clear(); }

 private:
  MessagePresenter* before_;
  std::vector<std::string> messages_;
};

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_TEST_ENV_H_
