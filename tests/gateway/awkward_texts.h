// Texts that are awkward on the way through the gateway and its clients:
// the escapes of the row text, XML's own characters, blanks, control bytes,
// non-ASCII, long values and NULL, each as an SQL expression and the value
// that must come back. Shared by the gateway's own end-to-end tests and
// those through the module, so both go through the same cases.
#ifndef LM_TESTS_GATEWAY_AWKWARD_TEXTS_H_
#define LM_TESTS_GATEWAY_AWKWARD_TEXTS_H_

#include <optional>
#include <string>
#include <vector>

namespace lm::gateway::test {

struct AwkwardText {
  std::string sql;                      // an SQL expression
  std::optional<std::string> expected;  // its value as read back; nullopt: NULL
};

// The cases for the engine of this test program (TestBackend).
std::vector<AwkwardText> AwkwardTexts();

// i * 0.25 as the shortest decimal: a number column whose text is exact.
std::string Quarter(int i);

}  // namespace lm::gateway::test

#endif  // LM_TESTS_GATEWAY_AWKWARD_TEXTS_H_
