// Reading the prompt helper's result file.
#include "tests/ui/prompt_result.h"

#include <fstream>

namespace lm::test {

// Splits each line at its first equals sign, so values may contain more; lines without one are
// skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> ReadResult(const std::string& path) {
  std::map<std::string, std::string> result;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      result[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return result;
}

}  // namespace lm::test
