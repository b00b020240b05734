// Reply documents by kind.
#include "gateway/replies.h"

#include "gateway/reply_writer.h"

namespace lm::gateway {

// Builds the failure reply in the field layout of the given kind; each case except the login one
// fills the shared writer and ends at the common Finish.
std::string ErrorReply(ReplyKind kind, int32_t code, std::string_view message) {
  ReplyWriter reply;
  switch (kind) {
    case ReplyKind::kLogin:
      // Code and message are dropped here: a failed login gets only the fixed empty reply.
      return std::string(kEmptyReply);
    case ReplyKind::kObjectId:
      // The empty id first: a caller that takes the first value gets no id.
      reply.Add("lmcorba_objid", "")
          .Add("native_error_code", code)
          .Add("error", message);
      break;
    case ReplyKind::kConnect:
      // Zero handles come first, then the fall-through adds the fetch fields, so a connect failure
      // has seven fields.
      reply.Add("env_handle", 0)
          .Add("connection_handle", 0)
          .Add("port_number", 0);
      [[fallthrough]];
    case ReplyKind::kFetch:
      reply.Add("no_of_result_sets", 0)
          .Add("native_error_code", code)
          .Add("error", message)
          .Add("information", "");
      break;
    case ReplyKind::kStatement:
      // This layout carries the error as VEP_error_code and error_text, not native_error_code and
      // error.
      reply.Add("class_name", "Error")
          .Add("no_of_columns", 0)
          .Add("display_column", "")
          .Add("VEP_error_code", code)
          .Add("error_text", message)
          .Add("no_of_tags", 0);
      break;
    case ReplyKind::kStatus:
      reply.Add("native_error_code", code).Add("error", message);
      break;
    case ReplyKind::kUnknown:
      // With the kind unknown, code and message go out under both pairs of names.
      reply.Add("lmcorba_objid", "")
          .Add("class_name", "Error")
          .Add("VEP_error_code", code)
          .Add("error_text", message)
          .Add("no_of_result_sets", 0)
          .Add("native_error_code", code)
          .Add("error", message);
      break;
  }
  return reply.Finish();
}

std::string ObjectIdReply(std::string_view id) {
  return ReplyWriter().Add("lmcorba_objid", id).Finish();
}

// Same two fields as a kStatus error, with 0 and an empty text for success.
std::string StatusReply() {
  return ReplyWriter().Add("native_error_code", 0).Add("error", "").Finish();
}

// The row count travels as no_of_result_sets: rows = 3 is written as 3.
std::string FetchReply(std::string_view information, int32_t rows, int32_t code,
                       std::string_view error) {
  return ReplyWriter()
      .Add("information", information)
      .Add("no_of_result_sets", rows)
      .Add("native_error_code", code)
      .Add("error", error)
      .Finish();
}

}  // namespace lm::gateway
