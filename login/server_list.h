// The site's servers, read from odbc.cfg in the DestinationPath folder, and
// the gateway reference an entry becomes.
#ifndef LM_LOGIN_SERVER_LIST_H_
#define LM_LOGIN_SERVER_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lm {

// One configured server. A plain value, copied in and out of the list.
struct ConnectInfo {
  std::string host;    // HOST: host name or address, used unchanged
  std::string name;    // NAME: shown in the Database list, saved as Servername
  std::string marker;  // MARKER: the gateway's object key on that server
  std::string port;    // PORT: kept as text, never converted
  bool tls = false;    // TLS: the gateway speaks IIOP over TLS
};

// The module-wide, ordered list of servers. Position i is position i of the
// dialog's Database list.
class ServerList {
 public:
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }
  // A copy of entry index; std::invalid_argument outside 0..size()-1.
  ConnectInfo at(size_t index) const;
  void append(const ConnectInfo& entry) { entries_.push_back(entry); }

 private:
  std::vector<ConnectInfo> entries_;
};

// The one list of this loaded module.
ServerList& server_list();

// Appends the servers of odbc.cfg to server_list() (the caller empties it
// first). Failures show one message and end the load; entries appended until
// then stay.
void load_server_list();

// The servers of folder/odbc.cfg, read by the rules of load_server_list()
// into a list of their own, and without a message: connect checks the
// gateway reference against them. Empty when the file cannot be opened.
ServerList read_site_servers(const std::string& folder);

// The path of the site's file name (odbc.cfg, runserver.bat, gateway.status)
// in folder, the DestinationPath folder: one "/" is put between them whatever
// folder ends with. The module, the driver and dozod-sql find the site's
// files through this one function.
std::string site_file_path(const std::string& folder, std::string_view name);

// "corbaloc:iiop:" host ":" port "/" marker, fields put in unchanged; for an
// entry whose gateway speaks TLS, "corbaloc:ssliop:" in place of
// "corbaloc:iiop:".
std::string format_gateway_reference(const ConnectInfo& entry);

}  // namespace lm

#endif  // LM_LOGIN_SERVER_LIST_H_
