// Request documents in the shape the module's templates give them, read
// without libxml2: an XML declaration as the module writes it (or none), the
// root `LmRequest` with its `method` and `service`, `Arg` elements with
// `name` and `val` under it, and a structured `Arg` holding one `Struct` of
// such `Arg` elements; white space between the elements; attribute values
// of UTF-8 characters XML allows, with the five predefined entities and
// character references. Such a document is read to the same GatewayRequest
// as ReadRequest's libxml2 reading gives, raw tabs, newlines and carriage
// returns in values kept as sent (ProtectAttributeWhitespace). Everything
// else is declined, however well-formed or broken: another element or
// attribute, a comment, a processing instruction, a document type
// declaration, character data, a duplicate name, a reference it does not
// know, a byte XML does not allow; ReadRequest then hands the document to
// libxml2, which gives the verdict and its reason.
//
// Pure function: thread-safe; allocates only for the request's values.
#ifndef LM_GATEWAY_STRICT_REQUEST_READER_H_
#define LM_GATEWAY_STRICT_REQUEST_READER_H_

#include <string_view>

#include "gateway/request_reader.h"

namespace lm::gateway {

// True with *request filled when document is of the shape above; false when
// declined (*request then holds nothing useful).
bool ReadStrictRequest(std::string_view document, GatewayRequest* request);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_STRICT_REQUEST_READER_H_
