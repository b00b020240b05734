// UTF-8 and UTF-16 by hand (the common case and the fast one), the common
// iconv converter for other host character sets.
#include "driver/text_encoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/host_charset.h"
#include "common/xml_utf8.h"

namespace lm::driver {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Writes c as one or two UTF-16 units at out; gives the units written.
size_t PutUtf16(char32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

// The host's narrow set as the calling thread last found it. The set follows
// from the name of the thread's LC_CTYPE locale alone, so it is looked up
// again (HostCodeset, and iconv converters opened anew) only when that name
// changes: a text converted costs one nl_langinfo and one comparison of the
// name, not a lookup, a spelling check and an iconv_open. Per thread, as the
// locale itself may be.
class HostSet {
 public:
  static HostSet& Current() {
    thread_local HostSet set;
    set.Refresh();
    return set;
  }

  bool utf8() const { return utf8_; }
  const std::string& codeset() const { return codeset_; }

  // The converter from the host set to UTF-8 (each byte the set cannot
  // decode becomes U+FFFD), null when iconv has none.
  CharsetConverter* to_utf8() {
    if (!to_utf8_opened_) {
      to_utf8_ = CharsetConverter::Open(
          "UTF-8", codeset_, CharsetConverter::kReplacementCharacter);
      to_utf8_opened_ = true;
    }
    return to_utf8_.get();
  }
  // The converter from UTF-8 to the host set, failing on what it lacks.
  CharsetConverter* from_utf8() {
    if (!from_utf8_opened_) {
      from_utf8_ =
          CharsetConverter::Open(codeset_, "UTF-8", CharsetConverter::kFail);
      from_utf8_opened_ = true;
    }
    return from_utf8_.get();
  }

 private:
  void Refresh() {
#ifdef _NL_LOCALE_NAME
    const char* name = nl_langinfo(_NL_LOCALE_NAME(LC_CTYPE));
    if (known_ && name != nullptr && locale_name_ == name) return;
    known_ = name != nullptr;
    locale_name_ = name != nullptr ? name : "";
#endif
    std::string codeset = HostCodeset();
    if (codeset != codeset_) {
      codeset_ = std::move(codeset);
      utf8_ = IsUtf8Codeset(codeset_);
      to_utf8_.reset();
      from_utf8_.reset();
      to_utf8_opened_ = from_utf8_opened_ = false;
    }
  }

  bool known_ = false;       // locale_name_ is the name last looked at
  std::string locale_name_;  // of the LC_CTYPE locale
  std::string codeset_;
  bool utf8_ = true;
  std::unique_ptr<CharsetConverter> to_utf8_;
  std::unique_ptr<CharsetConverter> from_utf8_;
  bool to_utf8_opened_ = false;
  bool from_utf8_opened_ = false;
};

}  // namespace

std::string NarrowCodeset() { return HostCodeset(); }

bool HostIsUtf8() { return HostSet::Current().utf8(); }

size_t Utf8ToUtf16(std::string_view in, char16_t* out) {
  char16_t* w = out;
  size_t k = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII sixteen bytes at a time, each byte widened to its unit.
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= n) {
      const __m128i sixteen =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(sixteen) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k),
                       _mm_unpacklo_epi8(sixteen, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k + 8),
                       _mm_unpackhi_epi8(sixteen, zero));
      i += 16;
      k += 16;
    }
#endif
    while (i + 8 <= n) {
      uint64_t eight;
      std::memcpy(&eight, p + i, 8);
      if ((eight & 0x8080808080808080ULL) != 0) break;
      for (size_t m = 0; m < 8; ++m) w[k + m] = p[i + m];
      i += 8;
      k += 8;
    }
    if (i >= n) break;
    unsigned char b = p[i];
    if (b < 0x80) {
      w[k++] = b;
      ++i;
      continue;
    }
    char32_t c;
    const size_t length = DecodeUtf8(in.data() + i, n - i, &c);
    if (length > 0) {
      k += PutUtf16(c, w + k);
      i += length;
      continue;
    }
    // One U+FFFD for the lead byte and the continuation bytes its form
    // promises and has.
    const size_t extra = (b & 0xE0) == 0xC0   ? 1
                         : (b & 0xF0) == 0xE0 ? 2
                         : (b & 0xF8) == 0xF0 ? 3
                                              : 0;
    size_t j = 1;
    while (j <= extra && i + j < n && (p[i + j] & 0xC0) == 0x80) ++j;
    w[k++] = kReplacement;
    i += j;
  }
  return k;
}

void Utf8ToUtf16(std::string_view in, std::u16string* out) {
  // Never more units than bytes: one to four bytes make one unit, four make
  // two, and a U+FFFD stands for at least one byte. The buffer is sized once
  // and cut to what was written.
  out->resize(in.size());
  out->resize(Utf8ToUtf16(in, out->data()));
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
    AppendUtf8(c, out);
  }
  return true;
}

void NarrowToWide(std::string_view in, std::u16string* out) {
  HostSet& host = HostSet::Current();
  if (host.utf8()) {
    Utf8ToUtf16(in, out);
    return;
  }
  std::string utf8;
  CharsetConverter* converter = host.to_utf8();
  if (converter == nullptr || !converter->Convert(in, &utf8)) {
    utf8.assign(in.data(), in.size());  // no converter: the bytes as they are
  }
  Utf8ToUtf16(utf8, out);
}

bool WideToNarrow(std::u16string_view in, std::string* out) {
  std::string utf8;
  if (!Utf16ToUtf8(in, &utf8)) return false;
  HostSet& host = HostSet::Current();
  if (host.utf8()) {
    *out = std::move(utf8);
    return true;
  }
  CharsetConverter* converter = host.from_utf8();
  return converter != nullptr && converter->Convert(utf8, out);
}

}  // namespace lm::driver
