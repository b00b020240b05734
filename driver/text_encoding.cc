// UTF-8 and UTF-16 by hand (the common case and the fast one), iconv for
// other host character sets.
#include "driver/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>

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

bool IsUtf8(const std::string& codeset) {
  return strcasecmp(codeset.c_str(), "UTF-8") == 0 ||
         strcasecmp(codeset.c_str(), "UTF8") == 0;
}

// Runs iconv over the whole input. With replace, an input byte that cannot
// be converted becomes U+FFFD in UTF-8 and the conversion goes on; without,
// it gives false.
bool Iconv(const char* to, const char* from, const char* in, size_t in_size,
           std::string* out, bool replace = false) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  char buffer[4096];
  char* src = const_cast<char*>(in);
  size_t left = in_size;
  bool ok = true;
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t done = iconv(cd, &src, &left, &dst, &room);
    out->append(buffer, static_cast<size_t>(dst - buffer));
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      if (!replace) {
        ok = false;
        break;
      }
      out->append("\xEF\xBF\xBD");
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
    }
  }
  iconv_close(cd);
  return ok;
}

}  // namespace

std::string NarrowCodeset() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' ||
      strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
      strcmp(codeset, "ASCII") == 0) {
    return "UTF-8";
  }
  return codeset;
}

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
  std::string codeset = NarrowCodeset();
  if (IsUtf8(codeset)) {
    Utf8ToUtf16(in, out);
    return;
  }
  std::string utf8;
  if (!Iconv("UTF-8", codeset.c_str(), in.data(), in.size(), &utf8,
             /*replace=*/true)) {
    utf8.assign(in.data(), in.size());  // no converter: the bytes as they are
  }
  Utf8ToUtf16(utf8, out);
}

bool WideToNarrow(std::u16string_view in, std::string* out) {
  std::string utf8;
  if (!Utf16ToUtf8(in, &utf8)) return false;
  std::string codeset = NarrowCodeset();
  if (IsUtf8(codeset)) {
    *out = std::move(utf8);
    return true;
  }
  return Iconv(codeset.c_str(), "UTF-8", utf8.data(), utf8.size(), out);
}

}  // namespace lm::driver
