// The transport call: a request document out as an octet sequence through
// invokeMethod, the reply document back as text.
#include "messaging/gateway_channel.h"

#include <cstring>
#include <limits>
#include <new>

#include "common/wipe.h"

namespace lm {
namespace {

// Makes *sequence hold request: length and maximum both the byte count, one
// copy of the bytes, owned by the sequence. A missing or empty text leaves
// the sequence empty. Failures are raised as the ORB raises them, so that
// they reach the caller as every other failure of the call does.
void FillRequestSequence(std::string_view request, LmByteSeq_t* sequence) {
  if (request.data() == nullptr || request.empty()) return;
  if (request.size() > std::numeric_limits<CORBA::ULong>::max()) {
    throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
  }
  CORBA::ULong count = static_cast<CORBA::ULong>(request.size());
  CORBA::Octet* bytes;
  try {
    bytes = LmByteSeq_t::allocbuf(count);
  } catch (const std::bad_alloc&) {
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
  std::memcpy(bytes, request.data(), count);
  sequence->replace(count, count, bytes, true);
}

std::string ReplyText(const LmByteSeq_t& reply) {
  return std::string(ReplyView(reply));
}

}  // namespace

std::string_view ReplyView(const LmByteSeq_t& reply) {
  const char* bytes = reinterpret_cast<const char*>(reply.get_buffer());
  size_t length = reply.length();
  if (bytes == nullptr || length == 0) return std::string_view();
  const void* nul = std::memchr(bytes, '\0', length);
  if (nul != nullptr) length = static_cast<const char*>(nul) - bytes;
  return std::string_view(bytes, length);
}

LmByteSeq_t* GatewayChannel::send_request_sequence(const char* service,
                                                   const char* method,
                                                   std::string_view request) {
  LmByteSeq_t request_sequence;
  FillRequestSequence(request, &request_sequence);
  return gateway_->invokeMethod(service, method, request_sequence);
}

std::string GatewayChannel::send_request(const char* service,
                                         const char* method,
                                         std::string_view request) {
  // Both sequences are released when they go out of scope, on every path.
  LmByteSeq_t_var reply = send_request_sequence(service, method, request);
  return ReplyText(reply.in());
}

std::string GatewayChannel::send_secret_request(const char* service,
                                                const char* method,
                                                std::string* request) {
  LmByteSeq_t request_sequence;
  // Both copies of the request are wiped on every path, the call's
  // exceptions included.
  struct WipeOnExit {
    std::string* text;
    LmByteSeq_t* sequence;
    ~WipeOnExit() {
      WipeBytes(sequence->get_buffer(), sequence->length());
      WipeString(text);
    }
  } wipe{request, &request_sequence};
  FillRequestSequence(*request, &request_sequence);
  LmByteSeq_t_var reply =
      gateway_->invokeMethod(service, method, request_sequence);
  return ReplyText(reply.in());
}

}  // namespace lm
