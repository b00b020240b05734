// The host's narrow character set from the locale, and iconv conversions.
#include "platform/host_charset.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace lm {
namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr size_t kIconvError = static_cast<size_t>(-1);

// The length of the well-formed UTF-8 sequence at p (at most left bytes),
// or 0 when the bytes there are not one: overlong forms, surrogates and code
// points above U+10FFFF are not well-formed.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  if (left == 0) return 0;
  unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string HostCodeset() {
  // Both questions go to the calling thread's locale, which is the process's
  // unless the thread installed its own.
#ifdef _NL_LOCALE_NAME
  const char* name = nl_langinfo(_NL_LOCALE_NAME(LC_CTYPE));
#else
  const char* name = setlocale(LC_CTYPE, nullptr);
#endif
  if (name == nullptr || std::strcmp(name, "C") == 0 ||
      std::strcmp(name, "POSIX") == 0) {
    return "UTF-8";
  }
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0') return "UTF-8";
  return codeset;
}

bool IsUtf8Codeset(std::string_view codeset) {
  std::string letters;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    letters.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                           : c);
  }
  return letters == "UTF8";
}

std::unique_ptr<CharsetConverter> CharsetConverter::Open(
    std::string_view to, std::string_view from, Unrepresentable policy) {
  if (policy == kQuestionMark && !IsUtf8Codeset(from)) return nullptr;
  std::string to_name(to);
  std::string from_name(from);
  iconv_t descriptor = iconv_open(to_name.c_str(), from_name.c_str());
  if (descriptor == kNoDescriptor) return nullptr;
  return std::unique_ptr<CharsetConverter>(new CharsetConverter(
      descriptor, std::move(to_name), std::move(from_name), policy));
}

CharsetConverter::CharsetConverter(void* descriptor, std::string to,
                                   std::string from, Unrepresentable policy)
    : descriptor_(descriptor),
      to_(std::move(to)),
      from_(std::move(from)),
      policy_(policy) {}

CharsetConverter::~CharsetConverter() {
  iconv_close(static_cast<iconv_t>(descriptor_));
}

bool CharsetConverter::Convert(std::string_view in, std::string* out) {
  iconv_t descriptor = static_cast<iconv_t>(descriptor_);
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // initial state
  out->assign(in.size() + in.size() / 2 + 16, '\0');
  char* source = const_cast<char*>(in.data());  // iconv does not write it
  size_t source_left = in.size();
  size_t used = 0;
  bool flushing = false;  // all input taken; writing the closing shift
  for (;;) {
    char* target = &(*out)[used];
    size_t target_left = out->size() - used;
    size_t result =
        flushing
            ? iconv(descriptor, nullptr, nullptr, &target, &target_left)
            : iconv(descriptor, &source, &source_left, &target, &target_left);
    int error = errno;
    used = out->size() - target_left;
    if (result != kIconvError) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (error == E2BIG) {
      out->resize(out->size() * 2);
      continue;
    }
    if (error == EILSEQ && !flushing && policy_ == kQuestionMark) {
      // Valid UTF-8 that iconv refuses is a character the target lacks.
      size_t length = Utf8SequenceLength(
          reinterpret_cast<const unsigned char*>(source), source_left);
      if (length == 0) break;  // not UTF-8 at all: fail below
      source += length;
      source_left -= length;
      if (used == out->size()) out->resize(out->size() * 2);
      (*out)[used++] = '?';
      continue;
    }
    out->clear();
    return false;  // EILSEQ, or EINVAL: input cut inside a character
  }
  if (!flushing) {
    out->clear();
    return false;
  }
  out->resize(used);
  return true;
}

}  // namespace lm
