// Blank trimming and case-blind comparison of texts, as the connection
// string keys and the field values read by the conversions need them: the
// common ones (common/ascii_text.h) under the names the driver uses.
#ifndef LM_DRIVER_TEXT_VIEW_H_
#define LM_DRIVER_TEXT_VIEW_H_

#include <string_view>

#include "common/ascii_text.h"

namespace lm::driver {

using lm::TrimBlanks;

// True when a and b differ at most in the case of ASCII letters.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

}  // namespace lm::driver

#endif  // LM_DRIVER_TEXT_VIEW_H_
