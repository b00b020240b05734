// The CORBA object `LmCorbaServiceGateway`: invokeMethod hands each request
// document to the services, with the client connection it came over (the
// connection gate watches the connection while the call runs);
// shutdown asks the process to end once the reply has gone out, when no
// client's server object is left (the gateway is shared: one client's
// shutdown must not end the others' work).
//
// Threads: omniORB calls the servant from its worker threads, several at
// once; the services do their own locking.
#ifndef LM_GATEWAY_GATEWAY_SERVANT_H_
#define LM_GATEWAY_GATEWAY_SERVANT_H_

#include <functional>
#include <string>

#include "LmCorbaServiceGateway.hh"
#include "gateway/services.h"

namespace lm::gateway {

class GatewayServant : public POA_LmCorbaServiceGateway {
 public:
  // services must outlive the servant. request_stop is called (from an ORB
  // thread) when a client calls shutdown; it must return at once, leaving
  // the ORB's shutdown to another thread.
  GatewayServant(Services* services, std::function<void()> request_stop,
                 std::string own_reference);

  LmByteSeq_t* invokeMethod(const char* service_name, const char* method_name,
                            const LmByteSeq_t& request) override;
  // The gateway's own reference.
  char* getKDVServerIOR() override;
  // Raises NO_PERMISSION: the process's environment is not shown to clients.
  char* getEnvironmentVariable(const char* variable_name) override;
  // Raises NO_IMPLEMENT: this gateway works without a pool manager.
  void setPoolManagerIOR(const char* ior) override;
  void shutdown() override;

  // Notes the peer of each call before it is dispatched.
  CORBA::Boolean _dispatch(omniCallHandle& handle) override;

  void set_own_reference(std::string reference) {
    own_reference_ = std::move(reference);
  }

 private:
  Services* services_;
  std::function<void()> request_stop_;
  std::string own_reference_;
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_GATEWAY_SERVANT_H_
