// Reply documents by kind.
#include "gateway/method_replies.h"

#include "gateway/reply_writer.h"
#include "gateway/sql_states.h"

namespace lm::gateway {
namespace {

// The error text of a statement or fetch reply: it begins with a SQLSTATE
// (the engine's, or one the gateway decided); a text without one is the
// gateway's general refusal (HY000), a refused login's 28000.
std::string WithState(int32_t code, std::string_view message) {
  if (HasSqlState(message)) return std::string(message);
  return WithSqlState(code == kLoginRefused ? "28000" : kStateGeneral, message);
}

}  // namespace

std::string ErrorReply(ReplyKind kind, int32_t code,
                       std::string_view original) {
  std::string stated;
  std::string_view message = original;
  if (kind == ReplyKind::kStatement || kind == ReplyKind::kFetch ||
      kind == ReplyKind::kUnknown) {
    stated = WithState(code, original);
    message = stated;
  }
  ReplyWriter reply;
  switch (kind) {
    case ReplyKind::kLogin:
      return std::string(kEmptyReply);
    case ReplyKind::kObjectId:
      // The empty id first: a caller that takes the first value gets no id.
      reply.Add("lmcorba_objid", "")
          .Add("native_error_code", code)
          .Add("error", message);
      break;
    case ReplyKind::kConnect:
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

std::string StatusReply() {
  return ReplyWriter().Add("native_error_code", 0).Add("error", "").Finish();
}

std::string FetchReply(std::string_view information, int32_t rows, int32_t code,
                       std::string_view error) {
  // The document in one buffer: the row text grows by its tabs and line
  // ends (a character reference each) and little else.
  ReplyWriter reply;
  reply.Reserve(information.size() + information.size() / 4 + error.size() +
                256);
  reply.Add("information", information)
      .Add("no_of_result_sets", rows)
      .Add("native_error_code", code)
      .Add("error", error);
  return reply.Take();
}

}  // namespace lm::gateway
