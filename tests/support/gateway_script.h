// The two files through which a test drives the test gateway: the script
// the test writes (what to answer) and the call log the gateway writes
// (what it was sent). Both are line files; every variable field is
// percent-encoded so that any byte, NUL and blanks included, fits a field.
//
// Script, one rule a line, read afresh on every call ('#' starts a comment):
//   reply SERVICE METHOD BYTES       answer invokeMethod with BYTES
//   raise SERVICE METHOD EXCEPTION [MINOR]
//                                    raise that CORBA system exception
//   die SERVICE METHOD               end the process before replying
//   big SERVICE METHOD SIZE          answer with a reply of SIZE bytes
//   deny_interface                   _is_a answers false for every id
//   shutdown exit|stay|die|raise EXCEPTION [MINOR]
//                                    what shutdown does (default exit:
//                                    reply, then end the process cleanly)
// SERVICE or METHOD may be '*' (any); an exact rule beats a '*' rule.
//
// Call log, one record a line, appended in the order the calls arrive,
// each before the gateway answers:
//   invokeMethod SERVICE METHOD BYTES
//   shutdown
//   _is_a REPOSITORY_ID
//   getKDVServerIOR | getEnvironmentVariable NAME | setPoolManagerIOR IOR
#ifndef LM_TESTS_SUPPORT_GATEWAY_SCRIPT_H_
#define LM_TESTS_SUPPORT_GATEWAY_SCRIPT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm::test {

// Bytes outside '!'..'~', and '%' itself, become %XX.
std::string PercentEncode(std::string_view bytes);
// The inverse; a malformed escape is taken literally.
std::string PercentDecode(std::string_view text);

// One line split at single blanks.
std::vector<std::string> SplitFields(std::string_view line);

// What the gateway does for one invokeMethod.
struct InvokeAction {
  enum Kind { kReply, kRaise, kDie, kBig } kind = kReply;
  std::string bytes;        // kReply: the reply
  std::string exception;    // kRaise: e.g. "TRANSIENT"
  unsigned long minor = 0;  // kRaise
  size_t size = 0;          // kBig: the reply's byte count
};

// What the gateway does for shutdown.
struct ShutdownAction {
  enum Kind { kExit, kStay, kDie, kRaise } kind = kExit;
  std::string exception;
  unsigned long minor = 0;
};

// A parsed script.
struct GatewayScript {
  struct Rule {
    std::string service;  // or "*"
    std::string method;   // or "*"
    InvokeAction action;
  };
  std::vector<Rule> rules;
  bool deny_interface = false;
  ShutdownAction shutdown;

  static GatewayScript Parse(std::string_view text);
  // The action of the best matching rule, or nothing (default reply).
  std::optional<InvokeAction> Find(std::string_view service,
                                   std::string_view method) const;
};

// The object ids of the default replies of the connect chain.
inline constexpr const char kDefaultServerObjid[] = "SRV-1";
inline constexpr const char kDefaultSessionObjid[] = "SES-1";
inline constexpr const char kDefaultOdbcServiceObjid[] = "ODBC-1";

// The reply the gateway gives to a call no rule matches:
//   LmKOLTService getKoltServer  <LmResponse><Arg name="lmcorba_objid"
//   val="SRV-1"/></LmResponse> KOLTServer createSession     ... val="SES-1" ...
//   LmLoginService login         <LmResponse><Arg name="login"
//   val="OK"/></LmResponse> KOLTSession getOdbcService   ... val="ODBC-1" ...
//   KOLTOdbcService SQLConnect   env_handle 1, connection_handle 2,
//                                port_number 3, server_id TESTSERVER,
//                                no_of_result_sets 0, native_error_code 0,
//                                error and information empty
//   anything else                <LmResponse/>
std::string DefaultReply(std::string_view service, std::string_view method);

// A reply of exactly size bytes: a well-formed LmResponse padded with 'x'
// when size allows, otherwise size bytes of 'x'.
std::string BigReply(size_t size);

}  // namespace lm::test

#endif  // LM_TESTS_SUPPORT_GATEWAY_SCRIPT_H_
