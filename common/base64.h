// Base64 (RFC 4648, the standard alphabet, `=` padding, no line breaks): the
// dense form of binary values in rows that come in pieces
// (docs/information_format.md, "Binary values in pieces"). Table-driven pure
// functions, thread-safe.
#ifndef LM_COMMON_BASE64_H_
#define LM_COMMON_BASE64_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace lm {

// The length of the base64 form of size bytes.
constexpr size_t Base64Length(size_t size) { return (size + 2) / 3 * 4; }

// Appends the base64 form of bytes to *out.
void AppendBase64(std::string_view bytes, std::string* out);

// Appends the bytes the base64 text stands for. False, with *out as it was,
// when text is not exactly a base64 form as AppendBase64 writes it: a length
// that is not a multiple of four, a character outside the alphabet, `=`
// anywhere but as the padding of the last group, or padded bits that are
// not zero (so that each byte string has one form only).
bool AppendBytesOfBase64(std::string_view text, std::string* out);

}  // namespace lm

#endif  // LM_COMMON_BASE64_H_
