// The two ways replies are read: one value, or every name/val pair.
#ifndef LM_MESSAGING_REPLY_READERS_H_
#define LM_MESSAGING_REPLY_READERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "messaging/reply_document.h"

namespace lm {

// Receives one Arg's current name and value. The views are valid only for
// the duration of the call.
class ArgHandler {
 public:
  virtual ~ArgHandler() = default;
  virtual void OnArg(std::string_view name, std::string_view value) = 0;
};

// Loads reply into document and returns the val attribute of the first Arg
// element at any depth, whatever its name. nullopt when there is no value:
// the reply does not load, has no Arg, or its first Arg has no val.
// Shows no message.
std::optional<std::string> read_single_value(ReplyDocument& document,
                                             std::string_view reply);

// Loads reply into document and hands every Arg element (//Arg, document
// order) to handler with the current name and value, which carry over from
// the element before when an attribute is missing. Returns 0 when the whole
// list was walked (also when it is empty); -1 after showing one of
// "DOM Error!Unable to parse XML string!", "DOM Error! Unable to fetch <Arg>
// List.", "DOM Error! Unable to fetch element from List.".
//
// When the two list failures can happen: //Arg is answered by a walk of the
// loaded tree (the same list libxml2's XPath gives), which fails only when
// memory runs out ("Unable to fetch <Arg> List.") and holds nothing but
// elements, so no reply leads to "Unable to fetch element from List.". Both
// are handled all the same, by walk_arg_list below, which any list can be
// given.
int for_each_arg(ReplyDocument& document, std::string_view reply,
                 ArgHandler& handler);

// The walk of for_each_arg over a list already selected from document:
// nullopt shows "DOM Error! Unable to fetch <Arg> List."; a node that is no
// element shows "DOM Error! Unable to fetch element from List." after the
// items before it were handed to handler. Returns 0 or -1 as for_each_arg.
int walk_arg_list(const ReplyDocument& document,
                  const std::optional<ReplyDocument::NodeList>& list,
                  ArgHandler& handler);

}  // namespace lm

#endif  // LM_MESSAGING_REPLY_READERS_H_
