// The site's record of its gateway's last start.
#include "common/gateway_status.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "common/atomic_file.h"
#include "common/ini_file.h"

namespace lm {
namespace {

constexpr size_t kMostBytes = 64 * 1024;

// The value as one line: a reason is one line, but one read from a file
// may hold a line end, which the escape keeps.
void PutEntry(std::string* text, const char* key, std::string_view value) {
  *text += key;
  *text += " = ";
  *text += EscapeIniValue(value);
  *text += "\n";
}

bool ReadNumber(std::string_view value, int64_t* number) {
  std::string digits(value);
  char* end = nullptr;
  const long long read = std::strtoll(digits.c_str(), &end, 10);
  if (end == digits.c_str() || *end != '\0') return false;
  *number = read;
  return true;
}

}  // namespace

std::string GatewayStatusPath(const std::string& site_folder) {
  return site_folder + "/" + kGatewayStatusFileName;
}

std::string FormatGatewayStatus(const GatewayStatus& status) {
  std::string text =
      "# The last start of this site's gateway, written by the gateway.\n";
  PutEntry(
      &text, "state",
      status.state == GatewayStatus::State::kFailed ? "failed" : "running");
  PutEntry(&text, "time", std::to_string(status.time_us));
  PutEntry(&text, "pid", std::to_string(status.pid));
  if (!status.reason.empty()) PutEntry(&text, "reason", status.reason);
  if (!status.tls_reason.empty()) {
    PutEntry(&text, "tls_time", std::to_string(status.tls_time_us));
    PutEntry(&text, "tls_reason", status.tls_reason);
  }
  return text;
}

std::optional<GatewayStatus> ParseGatewayStatus(std::string_view text) {
  GatewayStatus status;
  bool has_state = false;
  for (std::string_view line : SplitIniLines(text)) {
    const IniLine read = ClassifyIniLine(line, IniBlanks::kAllWhiteSpace);
    if (read.kind != IniLineKind::kEntry) continue;
    std::string value = UnescapeIniValue(read.value);
    const size_t begin = value.find_first_not_of(" \t");
    value.erase(0, begin == std::string::npos ? value.size() : begin);
    if (read.name == "state") {
      if (value != "failed" && value != "running") return std::nullopt;
      status.state = value == "failed" ? GatewayStatus::State::kFailed
                                       : GatewayStatus::State::kRunning;
      has_state = true;
    } else if (read.name == "time") {
      ReadNumber(value, &status.time_us);
    } else if (read.name == "pid") {
      ReadNumber(value, &status.pid);
    } else if (read.name == "reason") {
      status.reason = value;
    } else if (read.name == "tls_time") {
      ReadNumber(value, &status.tls_time_us);
    } else if (read.name == "tls_reason") {
      status.tls_reason = value;
    }
  }
  if (!has_state) return std::nullopt;
  return status;
}

Status WriteGatewayStatus(const std::string& path,
                          const GatewayStatus& status) {
  // A site whose folder its gateway may not write (a shared site's, which
  // the service's account does not own) links gateway.status to a file in
  // a folder of the service's: the record replaces that file, beside it.
  std::string target = path;
  char link[4096];
  const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
  if (length > 0) {
    link[length] = '\0';
    target = link;
    const size_t slash = path.rfind('/');
    if (target.front() != '/' && slash != std::string::npos)
      target = path.substr(0, slash + 1) + target;
  }
  return ReplaceFileAtomically(target, FormatGatewayStatus(status), 0644,
                               nullptr);
}

std::optional<GatewayStatus> ReadGatewayStatus(const std::string& path) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 &&
         text.size() <= kMostBytes) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (n < 0 || text.size() > kMostBytes) return std::nullopt;
  return ParseGatewayStatus(text);
}

int64_t GatewayStatusNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string GatewayStatusTimeText(int64_t time_us) {
  const time_t seconds = static_cast<time_t>(time_us / 1000000);
  tm local{};
  char text[64] = "";
  if (localtime_r(&seconds, &local) != nullptr) {
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

}  // namespace lm
