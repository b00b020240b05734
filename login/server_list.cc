// The server list: odbc.cfg in the DestinationPath folder, read line by line
// into the module-wide list, and the gateway reference of one entry.
//
// The reader is deliberately simple-minded, and sites' files rely on it: key
// words are looked for anywhere in a line (only the TLS key, added later,
// must be the whole key of its line), a line holding "#" is skipped whole,
// lines are read in pieces of at most 79 characters, one working record serves
// the whole file, and the count line decides where reading stops. See
// load_server_list() for the exact rules.
#include "login/server_list.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "common/ascii_text.h"
#include "platform/machine_setting.h"
#include "platform/message_box.h"

namespace lm {
namespace {

// A line is read into a buffer of this size: at most 79 characters and the
// terminating NUL. A longer line is read as several.
constexpr int kLineBufferSize = 80;

struct FileCloser {
  void operator()(FILE* file) const { ::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opens a regular file for reading; nullptr for anything else (a missing
// file, a folder, a FIFO that would block, a device without end).
File OpenRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return File(file);
}

// The value of a count or server line: split the line at its "=" characters,
// drop the empty pieces, take the second piece. Empty when there is none.
std::string_view LineValue(std::string_view line) {
  size_t start = line.find_first_not_of('=');
  if (start == std::string_view::npos) return {};
  size_t end = line.find('=', start);
  if (end == std::string_view::npos) return {};
  start = line.find_first_not_of('=', end);
  if (start == std::string_view::npos) return {};
  end = line.find('=', start);
  return line.substr(start, end == std::string_view::npos ? end : end - start);
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

std::string_view WithoutTrailingWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The key of a line, split as LineValue splits it: the first piece that is
// not empty, up to the next "=" (or the end of the line), without the blanks
// around it. Empty for a line of nothing but "=".
std::string_view LineKey(std::string_view line) {
  size_t start = line.find_first_not_of('=');
  if (start == std::string_view::npos) return {};
  size_t end = line.find('=', start);
  return TrimWhiteSpace(
      line.substr(start, end == std::string_view::npos ? end : end - start));
}

// The usual decimal conversion (leading white space and a sign allowed,
// stops at the first non-digit); false when the text starts with no number.
// Counts beyond the 32-bit range are held at its ends.
bool ReadCount(std::string_view value, int64_t* count) {
  std::string text(value);
  char* end = nullptr;
  long long number = ::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  if (number > std::numeric_limits<int32_t>::max()) {
    number = std::numeric_limits<int32_t>::max();
  } else if (number < std::numeric_limits<int32_t>::min()) {
    number = std::numeric_limits<int32_t>::min();
  }
  *count = number;
  return true;
}

bool Contains(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

// Appends the servers of file to list by the rules of load_server_list().
void ReadServers(FILE* file, ServerList& list) {
  int64_t server_count = 0;
  int64_t i = 1;        // the number of the server being read
  ConnectInfo working;  // never cleared: fields carry over between servers
  while (!::feof(file) && !::ferror(file)) {
    char buffer[kLineBufferSize] = {};
    if (::fgets(buffer, kLineBufferSize, file) == nullptr) {
      buffer[0] = '\0';  // end of file, or a read error: an empty line
    }
    std::string_view line(buffer);  // a NUL byte ends the line's text
    size_t newline = line.rfind('\n');
    if (newline != std::string_view::npos) line = line.substr(0, newline);

    if (Contains(line, "#")) continue;
    if (Contains(line, "iiopServerCount")) {
      ReadCount(LineValue(line), &server_count);
      continue;
    }
    const std::string server = "IIOP_SERVER_" + std::to_string(i);
    if (!Contains(line, server)) continue;

    std::string value(WithoutTrailingWhiteSpace(LineValue(line)));
    if (Contains(line, "HOST")) {
      working.host = value;
    } else if (Contains(line, "NAME")) {
      working.name = value;
    } else if (Contains(line, "MARKER")) {
      working.marker = value;
    } else if (Contains(line, "PORT")) {
      working.port = value;
      list.append(working);
      ++i;
    } else if (LineKey(line) == server + "_TLS") {
      // Unlike the four key words above, the TLS key is the whole key of
      // its line: a file written before TLS was offered may hold "TLS" in
      // any other key or value, and such a line must still set nothing.
      // Looked for last, so that every line the four take reads as it
      // always did.
      working.tls = SaysYes(value);
    }
    if (i > server_count) break;
  }
}

}  // namespace

ConnectInfo ServerList::at(size_t index) const {
  if (index >= entries_.size()) {
    throw std::invalid_argument("no server at that position of the list");
  }
  return entries_[index];
}

ServerList& server_list() {
  static ServerList list;
  return list;
}

void load_server_list() {
  DestinationPathSetting setting = ReadDestinationPath();
  if (setting.status == DestinationPathSetting::kKeyMissing) {
    ShowMessage("Registry entry UserInfo not found!");
    return;
  }
  if (setting.status != DestinationPathSetting::kFound) {
    ShowMessage("Registry entry DestinationPath not found!");
    return;
  }
  File file = OpenRegularFile(site_file_path(setting.value, "odbc.cfg"));
  if (file == nullptr) {
    ShowMessage("Couldn't open site_specific.properties file!");
    return;
  }
  ReadServers(file.get(), server_list());
}

ServerList read_site_servers(const std::string& folder) {
  ServerList list;
  File file = OpenRegularFile(site_file_path(folder, "odbc.cfg"));
  if (file != nullptr) ReadServers(file.get(), list);
  return list;
}

std::string site_file_path(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name);
}

std::string format_gateway_reference(const ConnectInfo& entry) {
  return (entry.tls ? "corbaloc:ssliop:" : "corbaloc:iiop:") + entry.host +
         ":" + entry.port + "/" + entry.marker;
}

}  // namespace lm
