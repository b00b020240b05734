// UTF-8 and UTF-16 by hand (the common case and the fast one), the common
// iconv converter for other host character sets.
#include "driver/text_encoding.h"

#include <memory>

#include "common/host_charset.h"
#include "common/xml_utf8.h"

namespace lm::driver {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

std::string NarrowCodeset() { return HostCodeset(); }

void Utf8ToUtf16(std::string_view in, std::u16string* out) {
  out->clear();
  out->reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    char32_t c;
    const size_t length = DecodeUtf8(in.data() + i, n - i, &c);
    if (length > 0) {
      AppendUtf16(c, out);
      i += length;
      continue;
    }
    // One U+FFFD for the lead byte and the continuation bytes its form
    // promises and has.
    const size_t extra = (b & 0xE0) == 0xC0 ? 1
                         : (b & 0xF0) == 0xE0 ? 2
                         : (b & 0xF8) == 0xF0 ? 3
                                              : 0;
    size_t j = 1;
    while (j <= extra && i + j < n && (p[i + j] & 0xC0) == 0x80) ++j;
    out->push_back(kReplacement);
    i += j;
  }
}

bool Utf16ToUtf8(std::u16string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] >= 0xE000) {
        return false;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

void NarrowToWide(std::string_view in, std::u16string* out) {
  std::string codeset = HostCodeset();
  if (IsUtf8Codeset(codeset)) {
    Utf8ToUtf16(in, out);
    return;
  }
  std::string utf8;
  std::unique_ptr<CharsetConverter> converter = CharsetConverter::Open(
      "UTF-8", codeset, CharsetConverter::kReplacementCharacter);
  if (converter == nullptr || !converter->Convert(in, &utf8)) {
    utf8.assign(in.data(), in.size());  // no converter: the bytes as they are
  }
  Utf8ToUtf16(utf8, out);
}

bool WideToNarrow(std::u16string_view in, std::string* out) {
  std::string utf8;
  if (!Utf16ToUtf8(in, &utf8)) return false;
  std::string codeset = HostCodeset();
  if (IsUtf8Codeset(codeset)) {
    *out = std::move(utf8);
    return true;
  }
  std::unique_ptr<CharsetConverter> converter =
      CharsetConverter::Open(codeset, "UTF-8", CharsetConverter::kFail);
  return converter != nullptr && converter->Convert(utf8, out);
}

}  // namespace lm::driver
