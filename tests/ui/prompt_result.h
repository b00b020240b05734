// The result file the prompt helper (prompt_child) writes: one NAME=VALUE
// line for each field of the login it ended with.
#ifndef LM_TESTS_UI_PROMPT_RESULT_H_
#define LM_TESTS_UI_PROMPT_RESULT_H_

#include <map>
#include <string>

namespace lm::test {

// The fields of the result file at path; none when it cannot be read.
std::map<std::string, std::string> ReadResult(const std::string& path);

}  // namespace lm::test

#endif  // LM_TESTS_UI_PROMPT_RESULT_H_
