// gateway_client_child PORT: a client in a process of its own, for the
// tests of clients that go away (killed in the middle of a call). It makes
// the module's connect chain over one IIOP connection from 127.0.0.1, says
// "connected CODE" (SQLConnect's native_error_code), then runs each line of
// standard input as a statement and says "done CODE" (VEP_error_code, or
// "none" when no reply came) after each. Ends at the end of its input.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/gateway/gateway_harness.h"

int main(int argc, char** argv) {
  using lm::gateway::test::RawGiopClient;
  using lm::gateway::test::Value;
  if (argc != 2) {
    std::fprintf(stderr, "usage: gateway_client_child PORT\n");
    return 2;
  }
  RawGiopClient client("127.0.0.1", std::atoi(argv[1]));
  const std::string connected =
      client.Connect(lm::gateway::test::kUser, lm::gateway::test::kPassword);
  std::printf("connected %s\n", Value(connected, "native_error_code").c_str());
  std::fflush(stdout);
  for (std::string sql; std::getline(std::cin, sql);) {
    const auto reply = client.Execute(sql);
    std::printf("done %s\n",
                reply ? Value(*reply, "VEP_error_code").c_str() : "none");
    std::fflush(stdout);
  }
  return 0;
}
