// The script and call-log formats shared by the test gateway and the tests.
#include "tests/support/gateway_script.h"

#include <cstdlib>

namespace lm::test {
namespace {

// Turns script text into rules, picks the action for a call and builds the canned replies. Parse
// cuts the text into lines and fields and decodes the percent escapes only after splitting, so an
// encoded blank cannot break a field apart. Find then ranks the rules against a service and
// method; an empty result means that no rule applies, which is the case DefaultReply is written
// for. Parsing is lenient: unknown verbs and rules with too few fields are dropped without an
// error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A missing field gives 0, and so does one that does not start with a number.
unsigned long ToNumber(const std::vector<std::string>& fields, size_t index) {
  if (index >= fields.size()) return 0;
  return std::strtoul(fields[index].c_str(), nullptr, 10);
}

// The id goes into the attribute without XML escaping, so it must hold no quote, ampersand or '<'.
std::string ObjidReply(const char* objid) {
  return std::string("<LmResponse><Arg name=\"lmcorba_objid\" val=\"") + objid +
         "\"/></LmResponse>";
}

}  // namespace

std::string PercentEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and give a negative index into
    // kHex; as unsigned it becomes %E9.
    unsigned char b = static_cast<unsigned char>(c);
    if (b > ' ' && b < 0x7f && b != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" passes with i = 0 and size 3, while "%4" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment steps past the third character.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t blank = line.find(' ', start);
    // At the last field blank is npos, and substr cuts the oversized count at the end of the line.
    // Two blanks in a row give an empty field between them, and an empty line gives one empty
    // field, so the result has at least one element.
    fields.emplace_back(line.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return fields;
}

GatewayScript GatewayScript::Parse(std::string_view text) {
  GatewayScript script;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = SplitFields(line);
    const std::string& verb = f[0];
    if (verb == "deny_interface") {
      script.deny_interface = true;
    } else if (verb == "shutdown" && f.size() >= 2) {
      ShutdownAction& s = script.shutdown;
      if (f[1] == "stay")
        s.kind = ShutdownAction::kStay;
      else if (f[1] == "die")
        s.kind = ShutdownAction::kDie;
      else if (f[1] == "raise" && f.size() >= 3) {
        s.kind = ShutdownAction::kRaise;
        s.exception = f[2];
        s.minor = ToNumber(f, 3);
      } else {
        // Any other word ends up here, as does "raise" without an exception name.
        s.kind = ShutdownAction::kExit;
      }
    } else if (f.size() >= 3 && (verb == "reply" || verb == "raise" ||
                                 verb == "die" || verb == "big")) {
      Rule rule{PercentDecode(f[1]), PercentDecode(f[2]), {}};
      if (verb == "reply") {
        rule.action.kind = InvokeAction::kReply;
        // Without a fourth field the reply stays empty, which differs from having no rule at all.
        if (f.size() >= 4) rule.action.bytes = PercentDecode(f[3]);
      } else if (verb == "raise") {
        rule.action.kind = InvokeAction::kRaise;
        rule.action.exception = f.size() >= 4 ? f[3] : "UNKNOWN";
        rule.action.minor = ToNumber(f, 4);
      } else if (verb == "die") {
        rule.action.kind = InvokeAction::kDie;
      } else {
        rule.action.kind = InvokeAction::kBig;
        rule.action.size = static_cast<size_t>(ToNumber(f, 3));
      }
      // The order of the script is kept because Find settles ties by position.
      script.rules.push_back(std::move(rule));
    }
  }
  return script;
}

std::optional<InvokeAction> GatewayScript::Find(std::string_view service,
                                                std::string_view method) const {
  // Later rules win over earlier ones of the same rank.
  const Rule* best = nullptr;
  // Starts below the lowest rank, 0, so that a rule with '*' in both places can still be chosen.
  int best_rank = -1;
  for (const Rule& rule : rules) {
    bool service_exact = rule.service == service;
    bool method_exact = rule.method == method;
    if (!(service_exact || rule.service == "*")) continue;
    if (!(method_exact || rule.method == "*")) continue;
    // An exact service outweighs an exact method: "S *" scores 2 and "* M" scores 1, with 3 for
    // both exact and 0 for neither.
    int rank = (service_exact ? 2 : 0) + (method_exact ? 1 : 0);
    if (rank >= best_rank) {
      best = &rule;
      best_rank = rank;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->action;
}

std::string DefaultReply(std::string_view service, std::string_view method) {
  if (service == "LmKOLTService" && method == "getKoltServer") {
    return ObjidReply(kDefaultServerObjid);
  }
  // Service and method must match as a pair; createSession on any other service falls through to
  // the empty response.
  if (service == "KOLTServer" && method == "createSession") {
    return ObjidReply(kDefaultSessionObjid);
  }
  if (service == "LmLoginService" && method == "login") {
    return "<LmResponse><Arg name=\"login\" val=\"OK\"/></LmResponse>";
  }
  if (service == "KOLTSession" && method == "getOdbcService") {
    return ObjidReply(kDefaultOdbcServiceObjid);
  }
  if (service == "KOLTOdbcService" && method == "SQLConnect") {
    return "<LmResponse><Arg name=\"env_handle\" val=\"1\"/>"
           "<Arg name=\"connection_handle\" val=\"2\"/>"
           "<Arg name=\"port_number\" val=\"3\"/>"
           "<Arg name=\"server_id\" val=\"TESTSERVER\"/>"
           "<Arg name=\"no_of_result_sets\" val=\"0\"/>"
           "<Arg name=\"native_error_code\" val=\"0\"/>"
           "<Arg name=\"error\" val=\"\"/>"
           "<Arg name=\"information\" val=\"\"/></LmResponse>";
  }
  return "<LmResponse/>";
}

std::string BigReply(size_t size) {
  static const char kHead[] = "<LmResponse><Arg name=\"big\" val=\"";
  static const char kTail[] = "\"/></LmResponse>";
  // sizeof counts the closing NUL of each literal, hence the two subtractions. The frame is 33 +
  // 16 = 49 bytes: size 49 gives an empty value, 50 gives one 'x', and 48 gives 48 plain 'x'
  // without markup.
  const size_t frame = sizeof(kHead) - 1 + sizeof(kTail) - 1;
  if (size < frame) return std::string(size, 'x');
  std::string reply = kHead;
  reply.append(size - frame, 'x');
  reply += kTail;
  return reply;
}

}  // namespace lm::test
