// The gateway object.
#include "gateway/gateway_servant.h"

#include <omniORB4/callHandle.h>
#include <string.h>

#include <cstring>

#include "common/wipe.h"
#include "gateway/connection_gate.h"

namespace lm::gateway {
namespace {

// The peer of the call this ORB thread is dispatching.
thread_local Caller current_caller;

}  // namespace

CORBA::Boolean GatewayServant::_dispatch(omniCallHandle& handle) {
  // The peer is stored before the base class dispatches, so invokeMethod and shutdown, run on this
  // same thread, can read it. It is overwritten on every call; without a peer address an empty
  // Caller replaces the previous call's.
  const char* peer = handle.peeraddress();
  current_caller = peer ? Caller::FromPeerAddress(peer) : Caller{};
  return POA_LmCorbaServiceGateway::_dispatch(handle);
}

GatewayServant::GatewayServant(Services* services,
                               std::function<void()> request_stop,
                               std::string own_reference)
    : services_(services),
      request_stop_(std::move(request_stop)),
      own_reference_(std::move(own_reference)) {}

LmByteSeq_t* GatewayServant::invokeMethod(const char* service_name,
                                          const char* method_name,
                                          const LmByteSeq_t& request) {
  const std::string_view document(
      reinterpret_cast<const char*>(request.get_buffer()), request.length());
  // Watched while it runs: should its client go away, its work is ended.
  const CallOnConnection call(current_caller.connection);
  const std::string reply = services_->Invoke(service_name ? service_name : "",
                                              method_name ? method_name : "",
                                              document, current_caller);
  // The request may hold a password: its bytes are not left behind.
  WipeBytes(const_cast<CORBA::Octet*>(request.get_buffer()), request.length());
  const CORBA::ULong length = static_cast<CORBA::ULong>(reply.size());
  CORBA::Octet* buffer = LmByteSeq_t::allocbuf(length);
  if (length > 0) std::memcpy(buffer, reply.data(), length);
  return new LmByteSeq_t(length, length, buffer, true);
}

char* GatewayServant::getKDVServerIOR() {
  // The ORB frees the returned string, so it must be a copy.
  return CORBA::string_dup(own_reference_.c_str());
}

char* GatewayServant::getEnvironmentVariable(const char*) {
  throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
}

void GatewayServant::setPoolManagerIOR(const char*) {
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

void GatewayServant::shutdown() {
  // request_stop_ only discards new requests and raises SIGUSR1 for WaitForStop, so this call can
  // still return and send its reply.
  if (services_->GatewayShutdown(current_caller)) request_stop_();
}

}  // namespace lm::gateway
