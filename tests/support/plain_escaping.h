// The two escapings the system writes, one byte at a time: the reference
// forms, simple enough to be checked by reading, that the row text's and
// the reply attribute's run-copying escapings (common/row_text.h,
// gateway/reply_writer.h) are held equal to by the tests, the fuzz target
// and the benchmarks. Only they link these; the products do not.
#ifndef LM_TESTS_SUPPORT_PLAIN_ESCAPING_H_
#define LM_TESTS_SUPPORT_PLAIN_ESCAPING_H_

#include <string>
#include <string_view>

namespace lm::test {

// What rowtext::AppendEscapedField appends for bytes, written byte by byte.
void AppendEscapedFieldPlain(std::string_view bytes, std::string* out);

// What gateway::AppendAttributeValue appends for text, written byte by byte.
void AppendAttributeValuePlain(std::string_view text, std::string* out);

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_PLAIN_ESCAPING_H_
