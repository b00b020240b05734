#include "tests/gateway/gateway_conf_testing.h"

#include <fstream>
#include <sstream>

#include "tests/support/test_env.h"

namespace lm::gateway::test {

const char kLeastGatewayConf[] =
    "[gateway]\nport = 0\nobject_key = K\nusers_file = users\n"
    "[database]\npath = dozod.db\n";

Status LoadGatewayConfText(const std::string& text, GatewayConfig* config) {
  lm::test::TempDir dir;
  return LoadGatewayConfig(dir.Write("gateway.conf", text), config);
}

std::string ExampleWithKeysTakenIn(const std::vector<std::string>& keys,
                                   int* taken) {
  std::ifstream in(LM_TEST_GATEWAY_CONF_EXAMPLE);
  std::stringstream text;
  std::string line;
  *taken = 0;
  while (std::getline(in, line)) {
    for (const std::string& key : keys) {
      if (line.rfind("#" + key, 0) == 0) {
        line = line.substr(1);
        ++*taken;
      }
    }
    text << line << "\n";
  }
  return text.str();
}

}  // namespace lm::gateway::test
