// Feeds the reference gateway's services what a client can send: request
// documents for any of its methods, one after another, on a live chain of
// server object, session and ODBC service connected to a database of its
// own. The input is up to eight requests separated by lines "@@"; the first
// byte of each picks the service and method it is sent to, the rest is the
// document, in which "@1", "@2" and "@3" stand for the ids of the server
// object, the session and the ODBC service. Every input starts from new
// services and a new database in memory, so that an input means the same
// whenever it runs.
//
// Beyond what the sanitizers catch: Invoke never throws; every reply is a
// well-formed document whose root is LmResponse (the reply writer's promise
// for whatever text the database and the request hold); the objects stay
// within their limit; and protecting the whitespace of attribute values
// changes nothing but raw tabs, line feeds and carriage returns into their
// character references.
#include <crypt.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "gateway/database.h"
#include "gateway/request_reader.h"
#include "gateway/services.h"
#include "messaging/reply_readers.h"
#include "messaging/request_templates.h"

namespace {

namespace gw = lm::gateway;

constexpr int32_t kMaxObjects = 16;
constexpr size_t kMaxRequests = 8;
constexpr std::string_view kSeparator = "\n@@\n";

struct Method {
  const char* service;
  const char* method;
};

// The first byte of a request, modulo the number of methods, picks one of
// kMethods; the seeds are written with these numbers.
enum Selector : uint8_t {
  kGetKoltServer,
  kCreateSession,
  kShutdown,
  kLogin,
  kGetOdbcService,
  kLogout,
  kConnect,
  kPrepare,
  kExecute,
  kFetch,
  kColumns,
  kTables,
  kDisconnect,
  kUnknownMethod,
};

// Every method the gateway serves, and one it does not, in Selector order.
constexpr Method kMethods[] = {
    {"LmKOLTService", "getKoltServer"},   {"KOLTServer", "createSession"},
    {"KOLTServer", "shutdown"},           {"LmLoginService", "login"},
    {"KOLTSession", "getOdbcService"},    {"KOLTSession", "logout"},
    {"KOLTOdbcService", "SQLConnect"},    {"KOLTOdbcService", "SQLPrepare"},
    {"KOLTOdbcService", "SQLExecute"},    {"KOLTOdbcService", "SQLFetch"},
    {"KOLTOdbcService", "SQLColumns"},    {"KOLTOdbcService", "SQLTables"},
    {"KOLTOdbcService", "SQLDisconnect"}, {"KOLTOdbcService", "SQLNoSuch"},
};
static_assert(std::size(kMethods) == kUnknownMethod + 1);

constexpr std::string_view kNoError = "<Arg name=\"error\" val=\"\"/>";
constexpr std::string_view kNoStatementError =
    "<Arg name=\"VEP_error_code\" val=\"0\"/>";

std::string g_users_file;

// The value of the first argument of a reply, as the module reads an id.
std::string FirstValue(const std::string& reply) {
  static const std::unique_ptr<lm::ReplyDocument> document =
      lm::ReplyDocument::Create();
  LM_FUZZ_CHECK(document != nullptr);
  return lm::read_single_value(*document, reply).value_or("");
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

void CheckReply(const std::string& reply) {
  xmlDoc* doc = xmlReadMemory(reply.data(), static_cast<int>(reply.size()),
                              nullptr, "UTF-8", XML_PARSE_NONET);
  LM_FUZZ_CHECK(doc != nullptr);
  const xmlNode* root = xmlDocGetRootElement(doc);
  LM_FUZZ_CHECK(root != nullptr &&
                xmlStrcmp(root->name, BAD_CAST "LmResponse") == 0);
  xmlFreeDoc(doc);
}

// The text with the three character references a protection writes turned
// back into their characters.
std::string WithReferencesAsCharacters(std::string text) {
  ReplaceAll(&text, "&#9;", "\t");
  ReplaceAll(&text, "&#10;", "\n");
  ReplaceAll(&text, "&#13;", "\r");
  return text;
}

void CheckProtection(std::string_view document) {
  const std::string protected_text = gw::ProtectAttributeWhitespace(document);
  LM_FUZZ_CHECK(WithReferencesAsCharacters(protected_text) ==
                WithReferencesAsCharacters(std::string(document)));
}

// New services on a new database, with the chain a connect builds.
class Chain {
 public:
  Chain() {
    gw::DatabaseConfig config;
    config.path = ":memory:";
    config.create = true;
    config.journal_mode.clear();
    LM_FUZZ_CHECK(gw::MakeDatabase(config, &database_).ok());
    gw::ServicesOptions options;
    options.users_file = g_users_file;
    options.port_number = 4711;
    options.max_objects = kMaxObjects;
    options.server_id = "fuzz";
    services_ = std::make_unique<gw::Services>(database_.get(), options);
    ids_[0] = FirstValue(Send(kGetKoltServer, lm::BuildGetKoltServerRequest()));
    ids_[1] = FirstValue(
        Send(kCreateSession, lm::BuildCreateSessionRequest(ids_[0])));
    Send(kLogin, lm::BuildLoginRequest("fuzz", "fuzz", "", ""));
    ids_[2] = FirstValue(
        Send(kGetOdbcService, lm::BuildGetOdbcServiceRequest(ids_[1])));
    // A set-up that did not work would leave the inputs nothing to reach.
    const std::string connected =
        Send(kConnect, lm::BuildSqlConnectRequest(ids_[2], "fuzz", "fuzz", "",
                                                  "DoZod Database", ""));
    LM_FUZZ_CHECK(connected.find(kNoError) != std::string::npos);
    for (const char* sql :
         {"CREATE TABLE t (a INTEGER, b TEXT, c REAL, d BLOB)",
          "INSERT INTO t VALUES (1, 'x\ty', 2.5, x'00ff'), "
          "(NULL, '\xc3\xa9', -1e300, NULL)"}) {
      const std::string done = Send(
          kExecute, lm::BuildStatementRequest("SQLExecute", ids_[2], sql, 1));
      LM_FUZZ_CHECK(done.find(kNoStatementError) != std::string::npos);
    }
    LM_FUZZ_CHECK(services_->object_count() == 3);
  }

  // Sends document to the method the selector picks; the reply must hold.
  std::string Send(uint8_t selector, std::string document) {
    const Method& m = kMethods[selector % std::size(kMethods)];
    ReplaceAll(&document, "@1", ids_[0]);
    ReplaceAll(&document, "@2", ids_[1]);
    ReplaceAll(&document, "@3", ids_[2]);
    std::string reply = services_->Invoke(m.service, m.method, document);
    CheckReply(reply);
    LM_FUZZ_CHECK(services_->object_count() <=
                  static_cast<size_t>(kMaxObjects));
    return reply;
  }

 private:
  std::unique_ptr<gw::Database> database_;
  std::unique_ptr<gw::Services> services_;
  std::string ids_[3];
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  // One user with a hash of the least cost crypt(5) allows, so that a login
  // takes a moment only; a name the file does not list still costs what the
  // gateway spends to hide that.
  crypt_data data{};
  const char* hash = crypt_r("fuzz", "$6$rounds=1000$fuzzsalt$", &data);
  LM_FUZZ_CHECK(hash != nullptr && hash[0] == '$');
  g_users_file = lm::fuzz::ProcessTempDir() + "/users";
  lm::fuzz::WriteWholeFile(g_users_file, std::string("fuzz:") + hash + "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = lm::fuzz::AsText(data, size);
  Chain chain;
  for (size_t n = 0; n < kMaxRequests && !input.empty(); ++n) {
    const size_t end = input.find(kSeparator);
    std::string_view request = input.substr(0, end);
    input = end == std::string_view::npos
                ? std::string_view()
                : input.substr(end + kSeparator.size());
    if (request.empty()) continue;
    const std::string_view document = request.substr(1);
    CheckProtection(document);
    chain.Send(static_cast<uint8_t>(request[0]), std::string(document));
  }
  return 0;
}
