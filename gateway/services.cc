// Dispatch of request documents to the remote services.
#include "gateway/services.h"

#include <exception>

#include "gateway/object_ids.h"
#include "gateway/odbc_service.h"
#include "gateway/reply_writer.h"
#include "gateway/users_file.h"

namespace lm::gateway {
namespace {

const char* KindName(int kind) {
  static const char* const kNames[] = {"KOLTServer", "KOLTSession",
                                       "KOLTOdbcService"};
  return kNames[kind];
}

}  // namespace

const Services::Method Services::kMethods[] = {
    {"LmKOLTService", "getKoltServer", ReplyKind::kObjectId,
     &Services::GetKoltServer},
    {"KOLTServer", "createSession", ReplyKind::kObjectId,
     &Services::CreateSession},
    {"KOLTServer", "shutdown", ReplyKind::kStatus, &Services::ShutdownServer},
    {"LmLoginService", "login", ReplyKind::kLogin, &Services::Login},
    {"KOLTSession", "getOdbcService", ReplyKind::kObjectId,
     &Services::GetOdbcService},
    {"KOLTSession", "logout", ReplyKind::kStatus, &Services::Logout},
    {"KOLTOdbcService", "SQLConnect", ReplyKind::kConnect,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLPrepare", ReplyKind::kStatement,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLExecute", ReplyKind::kStatement,
     &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLFetch", ReplyKind::kFetch, &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLTables", ReplyKind::kFetch, &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLColumns", ReplyKind::kFetch, &Services::OdbcMethod},
    {"KOLTOdbcService", "SQLDisconnect", ReplyKind::kStatus,
     &Services::OdbcMethod},
};

Services::Services(Database* database, ServicesOptions options)
    : database_(database), options_(std::move(options)) {}

Services::~Services() {
  // ODBC services close their connections before the database goes.
  std::vector<std::shared_ptr<OdbcService>> open;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [id, object] : objects_) {
      if (object.odbc) open.push_back(object.odbc);
    }
    objects_.clear();
  }
  for (auto& service : open) service->Close();
}

size_t Services::object_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return objects_.size();
}

std::string Services::Invoke(std::string_view service, std::string_view method,
                             std::string_view document) {
  const Method* found = nullptr;
  for (const Method& m : kMethods) {
    if (service == m.service && method == m.method) found = &m;
  }
  const ReplyKind kind = found ? found->kind : ReplyKind::kUnknown;
  try {
    if (!found) {
      return ErrorReply(kind, kGatewayError,
                        "unknown method '" + std::string(method) +
                            "' of service '" + std::string(service) + "'");
    }
    GatewayRequest request;
    std::string error;
    if (!ReadRequest(document, &request, &error)) {
      return ErrorReply(kind, kGatewayError,
                        "cannot read the request: " + error);
    }
    if (request.service != service || request.method != method) {
      return ErrorReply(kind, kGatewayError,
                        "the request names method '" + request.method +
                            "' of service '" + request.service +
                            "' but was sent to '" + std::string(method) +
                            "' of '" + std::string(service) + "'");
    }
    return (this->*found->handler)(request);
  } catch (const std::exception& e) {
    return ErrorReply(kind, kGatewayError,
                      std::string("the gateway failed: ") + e.what());
  } catch (...) {
    return ErrorReply(kind, kGatewayError, "the gateway failed");
  }
}

bool Services::AddLocked(const std::string& id, Kind kind,
                         const std::string& parent,
                         std::shared_ptr<OdbcService> odbc) {
  if (objects_.size() >= static_cast<size_t>(options_.max_objects))
    return false;
  objects_.emplace(id, Object{kind, {}, std::move(odbc)});
  if (!parent.empty()) objects_.at(parent).children.push_back(id);
  return true;
}

void Services::RemoveLocked(const std::string& id,
                            std::vector<std::shared_ptr<OdbcService>>* closed) {
  auto it = objects_.find(id);
  if (it == objects_.end()) return;
  Object object = std::move(it->second);
  objects_.erase(it);
  if (object.odbc) closed->push_back(std::move(object.odbc));
  for (const std::string& child : object.children) RemoveLocked(child, closed);
}

namespace {

// The object id the request names, or false with the error reply.
bool NamedId(const GatewayRequest& request, ReplyKind kind, std::string* id,
             std::string* reply) {
  const std::string* value = request.Find("lmcorba_objid");
  if (!value || value->empty()) {
    *reply = ErrorReply(kind, kGatewayError,
                        "the request names no object (lmcorba_objid)");
    return false;
  }
  *id = *value;
  return true;
}

std::string NoSuchObject(ReplyKind kind, const char* kind_name) {
  return ErrorReply(kind, kGatewayError,
                    std::string("lmcorba_objid names no open ") + kind_name +
                        " object of this gateway");
}

}  // namespace

std::string Services::GetKoltServer(const GatewayRequest&) {
  const std::string id = NewObjectId("server");
  std::lock_guard<std::mutex> lock(mu_);
  if (!AddLocked(id, Kind::kServer, "", nullptr)) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError,
                      "the gateway has too many open objects");
  }
  return ObjectIdReply(id);
}

std::string Services::CreateSession(const GatewayRequest& request) {
  std::string server, reply;
  if (!NamedId(request, ReplyKind::kObjectId, &server, &reply)) return reply;
  const std::string id = NewObjectId("session");
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find(server);
  if (it == objects_.end() || it->second.kind != Kind::kServer) {
    return NoSuchObject(ReplyKind::kObjectId, KindName(0));
  }
  if (!AddLocked(id, Kind::kSession, server, nullptr)) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError,
                      "the gateway has too many open objects");
  }
  return ObjectIdReply(id);
}

std::string Services::Login(const GatewayRequest& request) {
  const std::string* user = request.Find("user");
  const std::string* password = request.Find("password");
  if (!user || !password ||
      !CheckPassword(options_.users_file, *user, *password)) {
    return std::string(kEmptyReply);
  }
  const std::string* group = request.Find("group");
  const std::string* role = request.Find("role");
  return ReplyWriter()
      .Add("user", *user)
      .Add("group", group ? *group : std::string())
      .Add("role", role ? *role : std::string())
      .Add("native_error_code", 0)
      .Add("error", "")
      .Finish();
}

std::string Services::GetOdbcService(const GatewayRequest& request) {
  std::string session, reply;
  if (!NamedId(request, ReplyKind::kObjectId, &session, &reply)) return reply;
  const std::string id = NewObjectId("odbc");
  ConnectValues values{next_connection_.fetch_add(1), options_.port_number,
                       options_.server_id};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find(session);
  if (it == objects_.end() || it->second.kind != Kind::kSession) {
    return NoSuchObject(ReplyKind::kObjectId, KindName(1));
  }
  // A session has one ODBC service; asking again gives the same one.
  if (!it->second.children.empty())
    return ObjectIdReply(it->second.children.front());
  auto odbc =
      std::make_shared<OdbcService>(database_, &options_.users_file, values);
  if (!AddLocked(id, Kind::kOdbcService, session, std::move(odbc))) {
    return ErrorReply(ReplyKind::kObjectId, kGatewayError,
                      "the gateway has too many open objects");
  }
  return ObjectIdReply(id);
}

std::string Services::Logout(const GatewayRequest& request) {
  std::string session, reply;
  if (!NamedId(request, ReplyKind::kStatus, &session, &reply)) return reply;
  std::vector<std::shared_ptr<OdbcService>> closed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(session);
    if (it == objects_.end() || it->second.kind != Kind::kSession) {
      return NoSuchObject(ReplyKind::kStatus, KindName(1));
    }
    RemoveLocked(session, &closed);
  }
  for (auto& service : closed) service->Close();
  return StatusReply();
}

std::string Services::ShutdownServer(const GatewayRequest& request) {
  std::string server, reply;
  if (!NamedId(request, ReplyKind::kStatus, &server, &reply)) return reply;
  std::vector<std::shared_ptr<OdbcService>> closed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(server);
    if (it == objects_.end() || it->second.kind != Kind::kServer) {
      return NoSuchObject(ReplyKind::kStatus, KindName(0));
    }
    RemoveLocked(server, &closed);
  }
  for (auto& service : closed) service->Close();
  return StatusReply();
}

std::string Services::OdbcMethod(const GatewayRequest& request) {
  const std::string& method = request.method;
  const ReplyKind kind = method == "SQLConnect" ? ReplyKind::kConnect
                         : method == "SQLPrepare" || method == "SQLExecute"
                             ? ReplyKind::kStatement
                         : method == "SQLDisconnect" ? ReplyKind::kStatus
                                                     : ReplyKind::kFetch;
  std::string id, reply;
  if (!NamedId(request, kind, &id, &reply)) return reply;
  std::shared_ptr<OdbcService> service;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = objects_.find(id);
    if (it != objects_.end() && it->second.kind == Kind::kOdbcService) {
      service = it->second.odbc;
    }
  }
  if (!service) return NoSuchObject(kind, KindName(2));
  if (method == "SQLConnect") return service->Connect(request);
  if (method == "SQLPrepare") return service->Prepare(request);
  if (method == "SQLExecute") return service->Execute(request);
  if (method == "SQLFetch") return service->Fetch(request);
  if (method == "SQLTables") return service->Tables(request);
  if (method == "SQLColumns") return service->Columns(request);
  return service->Disconnect(request);
}

}  // namespace lm::gateway
