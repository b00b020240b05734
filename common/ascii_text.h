// Blank trimming and case-blind comparison of texts, as the settings files,
// the gateway's configuration and the driver's connection strings and
// values need them. Bytes only: no locale is consulted, and only the ASCII
// letters have a case. Pure functions, thread-safe.
#ifndef LM_COMMON_ASCII_TEXT_H_
#define LM_COMMON_ASCII_TEXT_H_

#include <string>
#include <string_view>

namespace lm {

// Whether c is a blank: a space or a tab.
bool IsBlank(char c);

// The text without the blanks at its start; without those around it.
std::string_view TrimLeadingBlanks(std::string_view text);
std::string_view TrimBlanks(std::string_view text);

// The text without the white space around it: blanks, newline, carriage
// return, vertical tab and form feed (what isspace gives in the C locale).
std::string_view TrimWhiteSpace(std::string_view text);

// c, or its lower-case letter when c is an upper-case ASCII letter.
char AsciiLower(char c);

// The text with its upper-case ASCII letters made lower case.
std::string AsciiLowercase(std::string_view text);

// The text with its lower-case ASCII letters made upper case.
std::string AsciiUppercase(std::string_view text);

// Whether a and b differ at most in the case of ASCII letters.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether a settings value says yes: "yes", "true", "on" or "1", without
// regard to ASCII case and with nothing around it. Any other value says no.
bool SaysYes(std::string_view value);

}  // namespace lm

#endif  // LM_COMMON_ASCII_TEXT_H_
