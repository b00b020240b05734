// The transport: one request document out through invokeMethod, one reply
// document back, both as octet sequences.
#ifndef LM_MESSAGING_GATEWAY_CHANNEL_H_
#define LM_MESSAGING_GATEWAY_CHANNEL_H_

#include <string>
#include <string_view>

#include "LmCorbaServiceGateway.hh"

namespace lm {

// The reply text of a reply sequence: its bytes up to the first NUL or its
// length; valid while the sequence is.
std::string_view ReplyView(const LmByteSeq_t& reply);

class GatewayChannel {
 public:
  // gateway is borrowed and must stay valid while the channel is used.
  explicit GatewayChannel(LmCorbaServiceGateway_ptr gateway)
      : gateway_(gateway) {}

  // Sends request (a missing text, data() == nullptr, gives an empty
  // sequence) to service/method and returns the reply text: the reply's
  // bytes up to the first NUL or its length. Both sequences are released on
  // every path. Any CORBA exception of the call passes to the caller.
  std::string send_request(const char* service, const char* method,
                           std::string_view request);

  // As send_request, giving the reply's sequence itself: what ReplyView
  // reads of it is the text send_request would have copied out, so that a
  // large reply is read where the ORB put it.
  LmByteSeq_t* send_request_sequence(const char* service, const char* method,
                                     std::string_view request);

  // As send_request, for a request that holds a password: once the call
  // has returned or raised, the bytes of *request and of the sequence that
  // carried them are overwritten and *request is left empty.
  std::string send_secret_request(const char* service, const char* method,
                                  std::string* request);

 private:
  LmCorbaServiceGateway_ptr gateway_;
};

}  // namespace lm

#endif  // LM_MESSAGING_GATEWAY_CHANNEL_H_
