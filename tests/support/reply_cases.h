// Tables of replies shared by the reader tests: replies that load, with the
// name/value pairs for_each_arg hands over, and replies that are not
// well-formed.
#ifndef LM_TESTS_SUPPORT_REPLY_CASES_H_
#define LM_TESTS_SUPPORT_REPLY_CASES_H_

#include <string>
#include <utility>
#include <vector>

namespace lm::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct WalkCase {
  const char* name;
  std::string reply;
  Pairs expected;  // what for_each_arg hands to its handler
};
const std::vector<WalkCase>& WalkCases();

struct MalformedCase {
  const char* name;
  std::string reply;
};
const std::vector<MalformedCase>& MalformedCases();

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_REPLY_CASES_H_
