// The outcome of an operation that can fail: ok, or a failure that carries
// one line saying what failed (and, where it helps, what to do about it).
// The one way the libraries of the module and dozod-sql report a failure
// that has a reason, so that no caller has to know whether an empty text
// or a null pointer means success. A Status is a plain value: copy it,
// keep it, compare it.
#ifndef LM_COMMON_STATUS_H_
#define LM_COMMON_STATUS_H_

#include <string>
#include <utility>

namespace lm {

class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;

  static Status Ok() { return Status(); }

  // A failure saying message; a failure even when message is empty.
  static Status Failure(std::string message) {
    return Status(true, std::move(message));
  }

  bool ok() const { return !failed_; }

  // What failed; empty when ok.
  const std::string& message() const { return message_; }

  // This failure with prefix put before its message (a caller's "what was
  // tried: "); an ok Status stays ok.
  Status Prefixed(const std::string& prefix) const {
    return ok() ? Status() : Failure(prefix + message_);
  }

  friend bool operator==(const Status& a, const Status& b) {
    return a.failed_ == b.failed_ && a.message_ == b.message_;
  }
  friend bool operator!=(const Status& a, const Status& b) { return !(a == b); }

 private:
  Status(bool failed, std::string message)
      : failed_(failed), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace lm

#endif  // LM_COMMON_STATUS_H_
