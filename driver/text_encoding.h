// Character sets at the driver's two edges.
//
// The module speaks narrow texts in the host process's character set (the
// codeset of its LC_CTYPE locale, UTF-8 in the plain C/POSIX locale). The
// narrow ODBC entry points pass those bytes through; the wide (W) entry
// points speak UTF-16, as unixODBC's SQLWCHAR (two bytes) holds it. The
// conversions between the two are here: hand-written for UTF-8, iconv for
// any other host set. Thread-safe: each thread keeps its own note of the
// host set (looked up again when its LC_CTYPE locale's name changes) and its
// own iconv converters.
#ifndef LM_DRIVER_TEXT_ENCODING_H_
#define LM_DRIVER_TEXT_ENCODING_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace lm::driver {

// The host's narrow character set as iconv names it ("UTF-8" for C/POSIX):
// lm::HostCodeset, the rule the module follows too.
std::string NarrowCodeset();

// Whether the host's narrow set is UTF-8 (then narrow texts are UTF-8 as
// they stand); cheap enough for every field.
bool HostIsUtf8();

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD each.
void Utf8ToUtf16(std::string_view in, std::u16string* out);
// The same into out, which has room for in.size() units (never more are
// written); gives the units written.
size_t Utf8ToUtf16(std::string_view in, char16_t* out);
// UTF-16 to UTF-8. False when the text holds an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view in, std::string* out);

// Narrow host text to UTF-16; what the host set cannot decode becomes U+FFFD.
void NarrowToWide(std::string_view in, std::u16string* out);
// UTF-16 to the narrow host set. False (and *out unspecified) when a
// character cannot be represented there or the text is not valid UTF-16.
bool WideToNarrow(std::u16string_view in, std::string* out);

}  // namespace lm::driver

#endif  // LM_DRIVER_TEXT_ENCODING_H_
