// The host's narrow character set from the locale, and iconv conversions.
#include "common/host_charset.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "common/xml_utf8.h"

namespace lm {
namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr size_t kIconvError = static_cast<size_t>(-1);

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
  if (policy == kReplacementCharacter && !IsUtf8Codeset(to)) return nullptr;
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
      char32_t code;
      size_t length = DecodeUtf8(source, source_left, &code);
      if (length == 0) break;  // not UTF-8 at all: fail below
      source += length;
      source_left -= length;
      if (used == out->size()) out->resize(out->size() * 2);
      (*out)[used++] = '?';
      continue;
    }
    if (!flushing && policy_ == kReplacementCharacter) {
      // EILSEQ, or EINVAL: the byte iconv stopped at, and on from there.
      ++source;
      --source_left;
      iconv(descriptor, nullptr, nullptr, nullptr, nullptr);  // shift state
      static const char kUtf8Replacement[] = "\xEF\xBF\xBD";
      if (out->size() - used < 3) out->resize(out->size() * 2 + 3);
      std::memcpy(&(*out)[used], kUtf8Replacement, 3);
      used += 3;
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
