// ORVA_SQLDriverConnect: from the login to an open data source.
//
// Every step from the login to the SQLConnect reply runs inside one handler
// for the ORB's exceptions; the narrows have handlers of their own, because
// the gateway server started a moment ago may not accept calls yet.
#include <chrono>
#include <string>
#include <vector>

#include "bridge/flows.h"
#include "bridge/record_fields.h"
#include "login/login_prompt.h"
#include "login/server_list.h"
#include "messaging/gateway_channel.h"
#include "messaging/reply_readers.h"
#include "messaging/request_templates.h"
#include "messaging/tls_setup.h"
#include "platform/machine_setting.h"
#include "platform/message_box.h"
#include "platform/process_start.h"
#include "platform/retry_clock.h"

namespace lm {
namespace {

constexpr int kNarrowRetries = 60;
constexpr std::chrono::milliseconds kNarrowWait{1000};
constexpr char kRefusedLogin[] = "<LmResponse/>";
constexpr char kDataSourceName[] = "DoZod Database";

class IgnoreArgs : public ArgHandler {
 public:
  void OnArg(std::string_view, std::string_view) override {}
};

// The first value of a reply, as the chain needs it for the next message.
// A reply without one ends connect: the document's own message is shown
// ("DOM Error!Unable to parse XML string!" for a reply that does not load,
// "DOM Error! Unable to fetch <Arg> List." for one without a value).
std::optional<std::string> ReadObjectId(BridgeSession& session,
                                        const std::string& reply) {
  std::optional<std::string> value =
      read_single_value(*session.document, reply);
  if (value) return value;
  IgnoreArgs ignore;
  if (for_each_arg(*session.document, reply, ignore) == 0) {
    ShowMessage("DOM Error! Unable to fetch <Arg> List.");
  }
  return std::nullopt;
}

// Narrows reference, retrying while the narrow raises: at most 61 narrows
// and 60 waits. Nil when every narrow raised or the object is no gateway.
LmCorbaServiceGateway_ptr NarrowWithRetries(CORBA::Object_ptr reference) {
  for (int attempt = 0;; ++attempt) {
    try {
      return LmCorbaServiceGateway::_narrow(reference);
    } catch (const CORBA::Exception&) {
      if (attempt == kNarrowRetries) return LmCorbaServiceGateway::_nil();
    }
    CurrentRetryClock().Wait(kNarrowWait);
  }
}

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// The servers that odbc.cfg in the site folder marks as speaking TLS.
std::vector<TlsServer> TlsServersOf(const std::string& site_folder) {
  const ServerList list = read_site_servers(site_folder);
  std::vector<TlsServer> servers;
  for (size_t i = 0; i < list.size(); ++i) {
    const ConnectInfo entry = list.at(i);
    if (entry.tls) servers.push_back({entry.host, entry.port, entry.name});
  }
  return servers;
}

// Destroys the session's ORB, and the gateway it reached with it. The ORB
// of a disconnect is destroyed already and says so with BAD_INV_ORDER.
void DestroyOrb(BridgeSession& session) {
  session.gateway = LmCorbaServiceGateway::_nil();
  try {
    session.orb->destroy();
  } catch (const CORBA::BAD_INV_ORDER&) {
  }
  session.orb = CORBA::ORB::_nil();
}

}  // namespace

CORBA::ORB_ptr InitOrb(bool tls_only) {
  int argc = 0;
  const char* options[][2] = {
      {"useTypeCodeIndirections", "0"}, {nullptr, nullptr}, {nullptr, nullptr}};
  if (tls_only) {
    options[1][0] = "clientTransportRule";
    options[1][1] = "* ssl";
  }
  return CORBA::ORB_init(argc, nullptr, "", options);
}

int32_t DriverConnect(BridgeSession& session, ConnectionResult* result,
                      ConnectionRequest* request) {
  try {
    // 1. Login.
    if (prompt_for_login(request) != 1) {
      ShowMessage("NO DATA");
      return ORVA_NO_DATA;
    }
    {
      std::lock_guard<std::mutex> cancels(session.cancel_lock);
      session.open = false;
    }

    // 2. Document.
    session.document.reset();
    session.document = ReplyDocument::Create();
    if (!session.document) {
      ShowMessage("Failed to instantiate DOM class!");
      return ORVA_ERROR;
    }

    // 3. Setting: a missing key gives both messages, in this order.
    DestinationPathSetting setting = ReadDestinationPath();
    if (setting.status == DestinationPathSetting::kKeyMissing) {
      ShowMessage("Registry entry UserInfo not found!");
    }
    if (setting.status != DestinationPathSetting::kFound) {
      ShowMessage("Registry entry DoZodRoot not found!");
      return ORVA_NO_DATA;
    }

    // A reference that would cross in clear where the site asks for TLS
    // (its server's entry says TLS, or the machine-wide settings require
    // it) ends the connect as a gateway that is not found, before anything
    // starts, with the reason on standard error.
    const char* reference_text = TextOrEmpty(request->gateway_ior);
    const bool tls_required = ReadTlsSetting().required;
    if (Status clear = CheckClearTransport(reference_text, tls_required,
                                           TlsServersOf(setting.value));
        !clear.ok()) {
      ShowMessageOnStandardError(clear.message());
      session.gateway = LmCorbaServiceGateway::_nil();
      ShowMessage("ServiceGateway is not found!");
      return ORVA_ERROR;
    }

    // 4. Start the gateway server; not waited for.
    StartDetached(site_file_path(setting.value, "runserver.bat"));

    // 5. ORB: the new reference replaces (and releases) the one held before.
    // A reference that asks for TLS has the ORB's SSL transport set up
    // first; it is never sent anything in clear. Any other reference leaves
    // the ORB exactly as it always started, unless TLS is required: then
    // the ORB makes SSL connections only, whatever address it is given.
    bool fresh_orb = false;
    Status prepared = PrepareTransport(reference_text, &fresh_orb);
    if (prepared.ok() && (fresh_orb || session.orb_tls_only != tls_required) &&
        !CORBA::is_nil(session.orb.in())) {
      // The ORB of an earlier connect was initialised without the SSL
      // transport, or with other transport rules; omniORB takes both only
      // when it initialises an ORB: it goes, with the gateway it reached.
      // (After a disconnect the ORB is destroyed already, and omniORB took
      // the settings of the transport with it.) Its destruction also
      // discards the settings just made, so they are made again for the new
      // ORB.
      DestroyOrb(session);
      prepared = PrepareTransport(reference_text, &fresh_orb);
    }
    if (!prepared.ok()) {
      ShowMessage(prepared.message());
      return ORVA_ERROR;
    }
    session.orb = InitOrb(tls_required);
    session.orb_tls_only = tls_required;

    // 6. and 7. Reference and narrow. The object reference is released on
    // every way out by its _var.
    CORBA::Object_var reference = session.orb->string_to_object(reference_text);
    session.gateway = NarrowWithRetries(reference.in());

    // 8. Check.
    if (CORBA::is_nil(session.gateway.in())) {
      ShowMessage("ServiceGateway is not found!");
      return ORVA_ERROR;
    }
    GatewayChannel channel(session.gateway.in());

    // 9. Server object.
    std::optional<std::string> server_objid = ReadObjectId(
        session, channel.send_request("LmKOLTService", "getKoltServer",
                                      BuildGetKoltServerRequest()));
    if (!server_objid) return ORVA_ERROR;
    session.server_objid = std::move(server_objid);

    // 10. Session.
    std::optional<std::string> session_objid = ReadObjectId(
        session,
        channel.send_request("KOLTServer", "createSession",
                             BuildCreateSessionRequest(*session.server_objid)));
    if (!session_objid) return ORVA_ERROR;
    session.session_objid = std::move(session_objid);

    // 11. Login: only the exact empty reply is a refusal.
    // The requests that carry the password are wiped once sent.
    std::string login_request = BuildLoginRequest(
        TextOrEmpty(request->user), TextOrEmpty(request->password),
        TextOrEmpty(request->group), TextOrEmpty(request->role));
    std::string login_reply =
        channel.send_secret_request("LmLoginService", "login", &login_request);
    if (login_reply == kRefusedLogin) {
      ShowMessage("Login Failed!");
      session.gateway->shutdown();
      return ORVA_ERROR;
    }

    // 12. ODBC service.
    std::optional<std::string> odbc_service_objid = ReadObjectId(
        session, channel.send_request(
                     "KOLTSession", "getOdbcService",
                     BuildGetOdbcServiceRequest(*session.session_objid)));
    if (!odbc_service_objid) return ORVA_ERROR;
    session.odbc_service_objid = std::move(odbc_service_objid);

    // 13. Data source.
    std::string connect_request = BuildSqlConnectRequest(
        *session.odbc_service_objid, TextOrEmpty(request->user),
        TextOrEmpty(request->password), TextOrEmpty(request->group),
        kDataSourceName, "");
    std::string connect_reply = channel.send_secret_request(
        "KOLTOdbcService", "SQLConnect", &connect_request);
    RecordFiller filler = ConnectionResultFiller(result);
    int32_t status = for_each_arg(*session.document, connect_reply, filler);
    std::lock_guard<std::mutex> cancels(session.cancel_lock);
    session.open = status == 0;
    return status;
  } catch (const CORBA::Exception&) {
    ShowMessage("CORBA Exception!");
    if (!CORBA::is_nil(session.gateway.in())) {
      // A gateway that has gone away raises here too; connect still ends
      // with its result.
      try {
        session.gateway->shutdown();
      } catch (const CORBA::Exception&) {
      }
    }
    return ORVA_NO_DATA;
  }
}

}  // namespace lm
