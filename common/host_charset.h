// The host's narrow character set, and conversions between character sets:
// the one rule and the one iconv converter of the module, the ODBC driver
// and the Qt view.
//
// The driver hands the module narrow texts in its process's character set and
// reads the texts the module writes back in the same set. That set is the
// codeset of the LC_CTYPE locale in force on the calling thread (the process's
// locale, unless the thread installed one of its own with uselocale), and
// UTF-8 in the plain C/POSIX locale, whose codeset is nominally ASCII.
// Conversions go through iconv.
#ifndef LM_COMMON_HOST_CHARSET_H_
#define LM_COMMON_HOST_CHARSET_H_

#include <memory>
#include <string>
#include <string_view>

namespace lm {

// The name of the host's narrow set as iconv knows it ("UTF-8",
// "ISO-8859-1", ...). Looked up afresh on every call, because the host may
// change its locale at any time; cheap (no allocation beyond the name).
std::string HostCodeset();

// Whether codeset names UTF-8, in any of its usual spellings ("UTF-8",
// "utf8", "UTF_8").
bool IsUtf8Codeset(std::string_view codeset);

// Converts texts from one character set to another. Holds an open iconv
// descriptor, so one converter serves many texts. Not thread-safe.
class CharsetConverter {
 public:
  // What happens to what the conversion cannot take.
  enum Unrepresentable {
    kFail,          // the conversion fails
    kQuestionMark,  // a character the target set lacks becomes '?' (only
                    // from UTF-8, see Open); bytes not valid fail
    kReplacementCharacter,  // each byte that is not valid in the source set
                            // (or cuts a character short) becomes U+FFFD,
                            // and the conversion goes on after it (only to
                            // UTF-8, which holds every character)
  };

  // A converter from `from` to `to`; nullptr when iconv does not know one of
  // the sets, when kQuestionMark is asked for a source set other than UTF-8
  // (the only one whose character boundaries the converter can find without
  // iconv's help), or kReplacementCharacter for a target other than UTF-8.
  static std::unique_ptr<CharsetConverter> Open(std::string_view to,
                                                std::string_view from,
                                                Unrepresentable policy);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // Replaces *out with the conversion of in. Returns false when in holds a
  // byte sequence that is not valid in the source set or ends inside a
  // character (but with kReplacementCharacter), or (kFail) holds a character
  // the target set lacks; *out then holds nothing useful. No size limit of
  // its own.
  bool Convert(std::string_view in, std::string* out);

  const std::string& to() const { return to_; }
  const std::string& from() const { return from_; }

 private:
  CharsetConverter(void* descriptor, std::string to, std::string from,
                   Unrepresentable policy);

  void* descriptor_;  // iconv_t
  std::string to_;
  std::string from_;
  Unrepresentable policy_;
};

}  // namespace lm

#endif  // LM_COMMON_HOST_CHARSET_H_
