// Reading one request document: the root `LmRequest` with its `method` and
// `service` attributes, and its arguments, value arguments directly under the
// root or inside the `Struct` of a structured argument. Documents are
// untrusted: no network, no DTD, no entity expansion; a document with a
// document type declaration is refused.
#ifndef LM_GATEWAY_REQUEST_READER_H_
#define LM_GATEWAY_REQUEST_READER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/status.h"

namespace lm::gateway {

struct GatewayRequest {
  std::string service;  // the root's `service` attribute
  std::string method;   // the root's `method` attribute
  // Every value argument by name, at any depth (names are unique).
  std::map<std::string, std::string, std::less<>> values;

  // The value of the named argument, or nullptr when the request has none.
  const std::string* Find(std::string_view name) const;
};

// Reads document into *request, attribute values exactly as sent (see
// ProtectAttributeWhitespace). A failure, with a one-line reason, when the
// document is not a well-formed request of that grammar (bad XML, another
// root, an argument without a name, a name given twice, a structured
// argument without its one Struct, any other element).
Status ReadRequest(std::string_view document, GatewayRequest* request);

// ReadRequest's reading with libxml2 alone: what ReadRequest does with a
// document that the strict reader (strict_request_reader.h) declines. The
// tests hold the strict reader to it.
Status ReadRequestWithLibxml2(std::string_view document,
                              GatewayRequest* request);

// The document with every raw tab, newline and carriage return inside an
// attribute value replaced by its character reference, so that the parser's
// attribute-value normalization (which turns them into blanks) leaves the
// value as the sender wrote it. Markup outside attribute values, comments,
// processing instructions and CDATA sections are copied unchanged.
std::string ProtectAttributeWhitespace(std::string_view document);

// Reads a signed 32-bit decimal: an optional minus sign and digits, nothing
// else. False when text is not such a number or is out of range.
bool ParseInt32(std::string_view text, int32_t* value);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_REQUEST_READER_H_
