// Blank trimming and case-blind comparison of texts, as the connection
// string keys and the field values read by the conversions need them.
// Bytes only: no locale is consulted.
#ifndef LM_DRIVER_TEXT_VIEW_H_
#define LM_DRIVER_TEXT_VIEW_H_

#include <strings.h>

#include <string_view>

namespace lm::driver {

// The text without the blanks and tabs around it.
inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// True when a and b differ at most in the case of ASCII letters.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lm::driver

#endif  // LM_DRIVER_TEXT_VIEW_H_
