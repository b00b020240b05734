// The INI line grammar and the escapes of values.
#include "common/ini_file.h"

#include "common/ascii_text.h"

namespace lm {

// Takes INI text apart in two steps and converts entry values both ways. SplitIniLines cuts the
// text into views, and ClassifyIniLine sorts one such view into a kind whose name and value are
// again views, so the caller's text must outlive them all. An entry's value comes out still
// escaped; UnescapeIniValue undoes what EscapeIniValue wrote.
std::vector<std::string_view> SplitIniLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

IniLine ClassifyIniLine(std::string_view raw, IniBlanks blanks) {
  const auto trim =
      blanks == IniBlanks::kSpacesAndTabs ? TrimBlanks : TrimWhiteSpace;
  std::string_view body = raw;
  // The value is not trimmed below, so without this step it would end in the "\r" of a "\r\n" line
  // end.
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  std::string_view trimmed = trim(body);
  IniLine line;
  if (trimmed.empty()) {
    line.kind = IniLineKind::kBlank;
  } else if (trimmed.front() == ';' || trimmed.front() == '#') {
    line.kind = IniLineKind::kComment;
  } else if (trimmed.front() == '[') {
    // A header with no closing bracket keeps the default kOther, while "[]" is a group with an
    // empty name.
    if (trimmed.size() >= 2 && trimmed.back() == ']') {
      line.kind = IniLineKind::kGroup;
      line.name = trim(trimmed.substr(1, trimmed.size() - 2));
    }
  } else {
    // Searches body rather than trimmed, so that " k = v " gives the key "k" and the value " v "
    // with its blanks.
    size_t equals = body.find('=');
    if (equals != std::string_view::npos) {
      std::string_view key = trim(body.substr(0, equals));
      if (!key.empty()) {
        line.kind = IniLineKind::kEntry;
        line.name = key;
        line.value = body.substr(equals + 1);
      }
    }
  }
  return line;
}

std::string EscapeIniValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeIniValue(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    char c = stored[i];
    if (c == '\\' && i + 1 < stored.size()) {
      switch (stored[i + 1]) {
        case '\\':
          out += '\\';
          ++i;
          continue;
        case 'n':
          out += '\n';
          ++i;
          continue;
        case 'r':
          out += '\r';
          ++i;
          continue;
        case '0':
          out += '\0';
          ++i;
          continue;
        default:
          // Leaves only the switch: the backslash is appended below and the next pass reads the
          // character after it.
          break;  // not an escape: the backslash stands for itself
      }
    }
    out += c;
  }
  return out;
}

}  // namespace lm
