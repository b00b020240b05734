// The remote services behind the gateway object: the server objects
// (`LmKOLTService`, `KOLTServer`), their sessions (`KOLTSession`), the login
// service (`LmLoginService`) and the sessions' ODBC services
// (`KOLTOdbcService`). Invoke hands one request document to the method it
// names and returns the reply document.
//
// Objects are named by random ids; every request's `lmcorba_objid` must
// name a live object of the kind its service expects. Closing a server
// object closes its sessions, closing a session closes its ODBC service.
//
// Threads: Invoke may be called from many threads at once. The object table
// has one lock, held only to look up, add or remove entries; each ODBC
// service has its own lock (see odbc_service.h).
#ifndef LM_GATEWAY_SERVICES_H_
#define LM_GATEWAY_SERVICES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gateway/database.h"
#include "gateway/replies.h"
#include "gateway/request_reader.h"

namespace lm::gateway {

class OdbcService;

struct ServicesOptions {
  std::string users_file;      // salted password hashes
  int32_t port_number = 0;     // the gateway's port, given back by SQLConnect
  int32_t max_objects = 1000;  // open server objects, sessions, ODBC services
  std::string server_id;       // the gateway's name and version (<= 32 bytes)
};

class Services {
 public:
  // database must outlive the services.
  Services(Database* database, ServicesOptions options);
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // The reply to one request. Never throws: every failure, a malformed
  // document included, is answered in the values of the method's reply
  // (a failed login with exactly `<LmResponse/>`).
  std::string Invoke(std::string_view service, std::string_view method,
                     std::string_view document);

  // Open objects of every kind.
  size_t object_count() const;

 private:
  enum class Kind { kServer, kSession, kOdbcService };
  struct Object {
    Kind kind;
    std::vector<std::string> children;  // sessions, or the ODBC service
    std::shared_ptr<OdbcService> odbc;  // kOdbcService only
  };
  using Handler = std::string (Services::*)(const GatewayRequest&);
  struct Method {
    const char* service;
    const char* method;
    ReplyKind kind;
    Handler handler;
  };
  static const Method kMethods[];

  std::string GetKoltServer(const GatewayRequest& request);
  std::string CreateSession(const GatewayRequest& request);
  std::string Login(const GatewayRequest& request);
  std::string GetOdbcService(const GatewayRequest& request);
  std::string Logout(const GatewayRequest& request);
  std::string ShutdownServer(const GatewayRequest& request);
  std::string OdbcMethod(const GatewayRequest& request);

  // Adds an object of kind under parent ("" for none); false when the table
  // is full. Called with mu_ held.
  bool AddLocked(const std::string& id, Kind kind, const std::string& parent,
                 std::shared_ptr<OdbcService> odbc);
  // Removes id and everything under it, appending their ODBC services to
  // *closed so that they are closed after mu_ is released.
  void RemoveLocked(const std::string& id,
                    std::vector<std::shared_ptr<OdbcService>>* closed);

  Database* database_;
  const ServicesOptions options_;
  std::atomic<int32_t> next_connection_{1};
  mutable std::mutex mu_;
  std::unordered_map<std::string, Object> objects_;
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SERVICES_H_
