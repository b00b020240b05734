// The two reply readers over the reply document.
#include "messaging/reply_readers.h"

#include "platform/message_box.h"

namespace lm {
namespace {

constexpr char kArgPath[] = "//Arg";
constexpr char kNotWellFormed[] = "DOM Error!Unable to parse XML string!";
constexpr char kNoArgList[] = "DOM Error! Unable to fetch <Arg> List.";
constexpr char kNotAnElement[] =
    "DOM Error! Unable to fetch element from List.";

// The walk over the Args the strict reader read: the same name and value
// carry-over as walk_arg_list; no failure is possible.
int WalkReadArgs(const std::vector<ArgAttributes>& args, ArgHandler& handler) {
  std::string_view name;
  std::string_view value;
  for (const ArgAttributes& arg : args) {
    if (arg.name) name = *arg.name;
    if (arg.val) value = *arg.val;
    handler.OnArg(name, value);
  }
  return 0;
}

}  // namespace

std::optional<std::string> read_single_value(ReplyDocument& document,
                                             std::string_view reply) {
  // A reply that does not load leaves the document empty: no Arg below.
  document.Load(reply);
  if (const std::vector<ArgAttributes>* args = document.ReadArgs()) {
    if (args->empty() || !args->front().val) return std::nullopt;
    return std::string(*args->front().val);
  }
  ReplyDocument::Element first =
      document.AsElement(document.SelectSingleNode(kArgPath));
  std::optional<std::string_view> value =
      document.NodeValue(document.GetAttributeNode(first, "val"));
  if (!value) return std::nullopt;
  return std::string(*value);
}

int walk_arg_list(const ReplyDocument& document,
                  const std::optional<ReplyDocument::NodeList>& list,
                  ArgHandler& handler) {
  if (!list) {
    ShowMessage(kNoArgList);
    return -1;
  }
  std::string_view name;  // both carry over from one element to the next
  std::string_view value;
  for (size_t index = 0; index < list->length(); ++index) {
    ReplyDocument::Element element = document.AsElement(list->item(index));
    if (!element) {
      ShowMessage(kNotAnElement);
      return -1;
    }
    if (std::optional<std::string_view> text =
            document.NodeValue(document.GetAttributeNode(element, "name"))) {
      name = *text;
    }
    if (std::optional<std::string_view> text =
            document.NodeValue(document.GetAttributeNode(element, "val"))) {
      value = *text;
    }
    handler.OnArg(name, value);
  }
  return 0;
}

int for_each_arg(ReplyDocument& document, std::string_view reply,
                 ArgHandler& handler) {
  if (!document.Load(reply)) {
    ShowMessage(kNotWellFormed);
    return -1;
  }
  if (const std::vector<ArgAttributes>* args = document.ReadArgs()) {
    return WalkReadArgs(*args, handler);
  }
  return walk_arg_list(document, document.SelectNodes(kArgPath), handler);
}

}  // namespace lm
