// The request documents of tests/data/requests, filled in: the bytes every
// client of the gateway sends, written out by hand from the message tables
// once, for the module's templates, the test gateway's records and the
// reference gateway's tests alike.
#ifndef LM_TESTS_SUPPORT_REQUEST_FILES_H_
#define LM_TESTS_SUPPORT_REQUEST_FILES_H_

#include <string>
#include <string_view>
#include <vector>

namespace lm::test {

// The five entity references of an attribute value (&, <, >, ", '), every
// other byte as it is.
std::string EscapeAttribute(std::string_view text);

// How RequestFromFile puts a text into a %s: escaped for an attribute, or
// as given (a text the caller escaped itself, to spell out the escapes).
enum class Texts { kEscaped, kAsGiven };

// The file tests/data/requests/<name>.xml with its placeholders filled in
// order: %s with a text as texts says, %d with a value as given (a number in
// decimal). Throws std::runtime_error when the file cannot be
// read or the number of values is not that of the placeholders, so that a
// test never compares against a half-filled document.
std::string RequestFromFile(std::string_view name,
                            const std::vector<std::string>& values,
                            Texts texts = Texts::kEscaped);

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_REQUEST_FILES_H_
