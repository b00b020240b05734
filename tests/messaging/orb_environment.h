// The client ORB of the gateway channel tests and the fixture they share.
#ifndef LM_TESTS_MESSAGING_ORB_ENVIRONMENT_H_
#define LM_TESTS_MESSAGING_ORB_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include <string>

#include "LmCorbaServiceGateway.hh"
#include "tests/support/test_gateway.h"

namespace lm::test {

// The test process's ORB, initialised before the first test and destroyed
// after the last.
CORBA::ORB_ptr TestOrb();

// A test gateway per test, and short verbs to reach it.
class GatewayTest : public ::testing::Test {
 protected:
  CORBA::Object_ptr Resolve(const std::string& reference) {
    return TestOrb()->string_to_object(reference.c_str());
  }
  // The checked narrow of the gateway's corbaloc reference.
  LmCorbaServiceGateway_ptr Narrow() {
    CORBA::Object_var object = Resolve(gateway_.reference());
    return LmCorbaServiceGateway::_narrow(object);
  }
  // Starts the gateway and narrows it; the narrow's _is_a is left out of
  // the log, so that the log holds what the test itself sends.
  LmCorbaServiceGateway_ptr StartAndNarrow() {
    gateway_.Start();
    LmCorbaServiceGateway_ptr proxy = Narrow();
    gateway_.ClearCalls();
    return proxy;
  }

  TestGateway gateway_;
};

}  // namespace lm::test

#endif  // LM_TESTS_MESSAGING_ORB_ENVIRONMENT_H_
