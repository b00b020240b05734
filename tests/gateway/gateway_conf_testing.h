// gateway.conf as the configuration tests write it: the least a valid file
// holds, loading a text through the gateway's own reader, and the example
// file with some of its commented keys taken in.
#ifndef LM_TESTS_GATEWAY_GATEWAY_CONF_TESTING_H_
#define LM_TESTS_GATEWAY_GATEWAY_CONF_TESTING_H_

#include <string>
#include <vector>

#include "gateway/gateway_config.h"

namespace lm::gateway::test {

// [gateway] and [database] with what they need, the [database] group last,
// so that lines appended to it are database keys.
extern const char kLeastGatewayConf[];

// Writes text as gateway.conf in a folder of its own and loads it.
Status LoadGatewayConfText(const std::string& text, GatewayConfig* config);

// gateway.conf.example with the lines that begin "#KEY" for each of keys
// uncommented; *taken is how many were. A key may be "KEY =" (that key and
// no longer one it begins) or a group's "[NAME]".
std::string ExampleWithKeysTakenIn(const std::vector<std::string>& keys,
                                   int* taken);

}  // namespace lm::gateway::test

#endif  // LM_TESTS_GATEWAY_GATEWAY_CONF_TESTING_H_
