// Texts and values between the caller's buffers and the driver's narrow
// host texts.
#include "driver/text_buffers.h"

#include <cstring>

#include "common/wipe.h"
#include "driver/text_encoding.h"

namespace lm::driver {

// Brings the caller's strings in as optional narrow texts and sends texts and numbers back out
// into buffers the caller sized. Both TextIn forms refuse a bad length before they read the text,
// and the wide one converts through WideToNarrow, so the code behind them handles one form only.
// On the way out WriteText adds no diagnostic itself: it hands back a fit flag, which Cut later
// turns into a warning on the handle.
bool TextIn(Handle* h, const SQLCHAR* text, SQLINTEGER length, Arg* out) {
  if (text == nullptr) {
    out->reset();
    return true;
  }
  if (length == SQL_NTS) {
    *out = std::string(reinterpret_cast<const char*>(text));
    return true;
  }
  if (length < 0) {
    h->diag.Add("HY090", "invalid string length " + std::to_string(length));
    return false;
  }
  *out = std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(length));
  return true;
}

bool TextIn(Handle* h, const SQLWCHAR* text, SQLINTEGER length, Arg* out) {
  if (text == nullptr) {
    out->reset();
    return true;
  }
  size_t n;
  if (length == SQL_NTS) {
    n = 0;
    while (text[n] != 0) ++n;
  } else if (length < 0) {
    h->diag.Add("HY090", "invalid string length " + std::to_string(length));
    return false;
  } else {
    n = static_cast<size_t>(length);
  }
  std::u16string wide(reinterpret_cast<const char16_t*>(text), n);
  std::string narrow;
  if (!WideToNarrow(wide, &narrow)) {
    h->diag.Add("HY000",
                "the text holds characters that the process's character set "
                "(" +
                    NarrowCodeset() + ") cannot represent");
    return false;
  }
  *out = std::move(narrow);
  return true;
}

void Wipe(Arg* text) {
  if (*text) WipeBytes((*text)->data(), (*text)->size());
}

size_t WriteText(std::string_view value, SQLPOINTER buffer, SQLLEN capacity,
                 bool wide, bool in_bytes, bool* fit) {
  *fit = true;
  if (!wide) {
    if (buffer == nullptr) return value.size();  // only the length was asked
    if (capacity <= 0) {
      *fit = value.empty();
      return value.size();
    }
    // capacity is at least 1 here, so the subtraction cannot wrap. With capacity 5, "abcdef" gives
    // n = 4: "abcd" and a NUL are written, *fit is false and 6 is returned.
    size_t n = value.size() < static_cast<size_t>(capacity) - 1
                   ? value.size()
                   : static_cast<size_t>(capacity) - 1;
    std::memcpy(buffer, value.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    *fit = n == value.size();
    return value.size();
  }
  std::u16string text;
  NarrowToWide(value, &text);
  size_t unit = in_bytes ? sizeof(SQLWCHAR) : 1;
  // Reported in the caller's unit: three UTF-16 units count as 6 with in_bytes and as 3 without.
  size_t whole = text.size() * unit;
  SQLLEN chars =
      in_bytes ? capacity / static_cast<SQLLEN>(sizeof(SQLWCHAR)) : capacity;
  if (buffer == nullptr) return whole;
  if (chars <= 0) {
    *fit = text.empty();
    return whole;
  }
  size_t n = text.size() < static_cast<size_t>(chars) - 1
                 ? text.size()
                 : static_cast<size_t>(chars) - 1;
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 &&
      text[n - 1] < 0xDC00) {
    --n;  // never end on the first half of a pair
  }
  std::memcpy(buffer, text.data(), n * sizeof(SQLWCHAR));
  static_cast<SQLWCHAR*>(buffer)[n] = 0;
  *fit = n == text.size();
  return whole;
}

void WriteNumber(uint64_t n, int size, SQLPOINTER buffer) {
  if (buffer == nullptr) return;
  switch (size) {
    case 2:
      *static_cast<uint16_t*>(buffer) = static_cast<uint16_t>(n);
      break;
    case 4:
      *static_cast<uint32_t*>(buffer) = static_cast<uint32_t>(n);
      break;
    default:
      *static_cast<uint64_t*>(buffer) = n;
      break;
  }
}

SQLRETURN Cut(Handle* h, SQLRETURN rc, bool fit) {
  // An error or SQL_NO_DATA passes through untouched, so a cut text cannot turn it into a success.
  if (fit || !SQL_SUCCEEDED(rc)) return rc;
  h->diag.Add("01004", "string data, right truncated");
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace lm::driver
