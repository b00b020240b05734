// The gateway object.
#include "gateway/gateway_servant.h"

#include <cstring>

namespace lm::gateway {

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
  const std::string reply =
      services_->Invoke(service_name ? service_name : "",
                        method_name ? method_name : "", document);
  const CORBA::ULong length = static_cast<CORBA::ULong>(reply.size());
  CORBA::Octet* buffer = LmByteSeq_t::allocbuf(length);
  if (length > 0) std::memcpy(buffer, reply.data(), length);
  return new LmByteSeq_t(length, length, buffer, true);
}

char* GatewayServant::getKDVServerIOR() {
  return CORBA::string_dup(own_reference_.c_str());
}

char* GatewayServant::getEnvironmentVariable(const char*) {
  throw CORBA::NO_PERMISSION(0, CORBA::COMPLETED_NO);
}

void GatewayServant::setPoolManagerIOR(const char*) {
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

void GatewayServant::shutdown() { request_stop_(); }

}  // namespace lm::gateway
