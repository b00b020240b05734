// Blank trimming and case-blind comparison, byte by byte.
#include "common/ascii_text.h"

namespace lm {
namespace {

bool IsWhiteSpace(char c) {
  return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's bytes, so they must outlive it. A text of blanks alone gives
// an empty view.
std::string_view TrimLeadingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Blanks inside the text stay: " a b " becomes "a b".
std::string_view TrimBlanks(std::string_view text) {
  text = TrimLeadingBlanks(text);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) {
  // Bytes above 127 fail the range test whether char is signed or not, so the bytes of multi-byte
  // UTF-8 characters pass unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

std::string AsciiUppercase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Folding case never changes a length, so unequal sizes settle the answer, and equal ones keep
  // the index within b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool SaysYes(std::string_view value) {
  return EqualsIgnoringAsciiCase(value, "yes") ||
         EqualsIgnoringAsciiCase(value, "true") ||
         EqualsIgnoringAsciiCase(value, "on") || value == "1";
}

}  // namespace lm
