// Holds the escaping that copies runs of bytes at once to the escaping one
// byte at a time: the input is taken as one field's bytes and as one
// attribute value, and each is escaped by the vector form, the portable
// form and the plain form. The three must give the same bytes, or the
// target traps; the input is also taken at every offset below 16, so that
// its bytes fall at every place of the vector blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/row_text.h"
#include "gateway/reply_writer.h"
#include "tests/support/plain_escaping.h"

namespace {

using Escape = void (*)(std::string_view, std::string*);

void Compare(const char* what, Escape fast, Escape portable, Escape plain,
             std::string_view text) {
  std::string expected, got_fast, got_portable;
  plain(text, &expected);
  fast(text, &got_fast);
  portable(text, &got_portable);
  if (got_fast != expected || got_portable != expected) {
    std::fprintf(stderr, "%s: the %s form differs from the plain one\n", what,
                 got_fast != expected ? "vector" : "portable");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t offset = 0; offset < 16 && offset <= size; ++offset) {
    const std::string_view text = input.substr(offset);
    Compare("row text", lm::rowtext::AppendEscapedField,
            lm::rowtext::AppendEscapedFieldPortable,
            lm::test::AppendEscapedFieldPlain, text);
    Compare("attribute value", lm::gateway::AppendAttributeValue,
            lm::gateway::AppendAttributeValuePortable,
            lm::test::AppendAttributeValuePlain, text);
  }
  return 0;
}
