// The caller's text and value buffers at the ODBC entry points.
//
// Texts come in as a pointer and a length (SQL_NTS, or a count of the
// caller's units) in the caller's unit: bytes of the host's narrow set at
// the narrow entry points, UTF-16 characters at the wide (W) ones. They go
// out into a buffer of a given capacity, cut where they do not fit and
// always ended by a NUL, with the whole length reported. The narrow and
// wide forms of an entry point share one body, a template over the caller's
// unit (SQLCHAR or SQLWCHAR); kWide tells which one it is. Not thread-safe
// in itself: it writes the handle's diagnostics, which the entry points
// serialise.
#ifndef LM_DRIVER_TEXT_BUFFERS_H_
#define LM_DRIVER_TEXT_BUFFERS_H_

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "driver/handles.h"

namespace lm::driver {

// True for the wide entry points' character unit.
template <typename Char>
constexpr bool kWide = std::is_same_v<Char, SQLWCHAR>;

// A narrow text argument: nullopt for a null pointer; length SQL_NTS or the
// byte count. False (HY090 added to h) for another negative length.
bool TextIn(Handle* h, const SQLCHAR* text, SQLINTEGER length, Arg* out);

// A wide text argument (length in characters), converted to the host's
// narrow set; false (with a record added to h) when it cannot be.
bool TextIn(Handle* h, const SQLWCHAR* text, SQLINTEGER length, Arg* out);

// The text of an argument, empty for a null one.
inline std::string OrEmpty(const Arg& a) { return a ? *a : std::string(); }

// Overwrites a text argument that held a password once it has been used.
void Wipe(Arg* text);

// Writes a narrow text into buffer, which holds `capacity` units (bytes for
// narrow; characters, or bytes with in_bytes, for wide) and returns the
// whole text's length in the same unit. *fit is false when the text was
// cut; a null buffer asks for the length alone and cuts nothing. A wide
// text is never cut between the two halves of a surrogate pair.
size_t WriteText(std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
                 bool wide, bool in_bytes, bool* fit);

// WriteText with the length stored in *length (when not null); false when
// the text was cut.
template <typename Length>
bool TextOut(std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
             bool wide, bool in_bytes, Length* length) {
  bool fit = true;
  size_t whole = WriteText(value, buffer, capacity, wide, in_bytes, &fit);
  if (length) *length = static_cast<Length>(whole);
  return fit;
}

// Stores n in the 2, 4 or 8 bytes at buffer (nothing for a null buffer).
void WriteNumber(uint64_t n, int size, SQLPOINTER buffer);

// Writes an attribute value: a number of its size (its size in *length), or
// a text counted in bytes. False when a text was cut.
template <typename Length>
bool WriteValue(const AttrValue& v, SQLPOINTER buffer, SQLLEN capacity,
                bool wide, Length* length) {
  if (const auto* s = std::get_if<std::string>(&v.value)) {
    return TextOut(*s, buffer, capacity, wide, true, length);
  }
  WriteNumber(std::get<uint64_t>(v.value), v.size, buffer);
  if (length) *length = static_cast<Length>(v.size);
  return true;
}

// Turns a success into a success with the 01004 warning when a text was cut.
SQLRETURN Cut(Handle* h, SQLRETURN rc, bool fit);

// Writes the value of a call that gave rc (nothing unless it succeeded),
// adding 01004 when a text was cut.
template <typename Length>
SQLRETURN ValueOut(Handle* h, SQLRETURN rc, const AttrValue& v,
                   SQLPOINTER buffer, SQLLEN capacity, bool wide,
                   Length* length) {
  if (!SQL_SUCCEEDED(rc)) return rc;
  return Cut(h, rc, WriteValue(v, buffer, capacity, wide, length));
}

}  // namespace lm::driver

#endif  // LM_DRIVER_TEXT_BUFFERS_H_
