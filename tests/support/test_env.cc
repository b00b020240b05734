// Temporary folders, scoped environment variables and the message recorder.
#include "tests/support/test_env.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lm::test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X in place, so pattern holds the
  // real folder name afterwards.
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/lm-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDir::Write(std::string_view name,
                           std::string_view content) const {
  std::string full = File(name);
  std::filesystem::create_directories(
      std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that did not open inserts nothing, which leaves the text empty.
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  // Kept apart from the value, so that a variable set to empty is restored as empty and not
  // removed.
  had_value_ = old != nullptr;
  // Copied before setenv or unsetenv, which may invalidate the pointer from getenv.
  if (had_value_) old_value_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

// Scopes on the same variable must end in reverse order, or an outer value is lost.
ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

StandardErrorCapture::StandardErrorCapture() {
  // Text buffered earlier still goes to the old standard error.
  std::fflush(stderr);
  capture_ = memfd_create("lm-test-stderr", MFD_CLOEXEC);
  saved_ = dup(STDERR_FILENO);
  if (capture_ < 0 || saved_ < 0 || dup2(capture_, STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot capture standard error");
  }
}

StandardErrorCapture::~StandardErrorCapture() {
  // Flushed while descriptor 2 still points at the capture, so that late text does not leak into
  // the restored one.
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(capture_);
}

std::string StandardErrorCapture::text() const {
  std::fflush(stderr);
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread leaves the file offset alone. Descriptor 2 shares that offset, so moving it would
    // change where the next write lands.
    ssize_t got = pread(capture_, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

// The presenter handed back here is reinstalled at the end, so nested recorders must end in
// reverse order.
MessageRecorder::MessageRecorder() : before_(SetMessagePresenter(this)) {}
MessageRecorder::~MessageRecorder() { SetMessagePresenter(before_); }

}  // namespace lm::test
