// ODBC connection strings: "KEY=value;KEY={value with ; or }}};..." read
// into an ordered list of attributes, and written back.
#ifndef LM_DRIVER_CONNECTION_STRING_H_
#define LM_DRIVER_CONNECTION_STRING_H_

#include <sql.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace lm::driver {

class ConnectionString {
 public:
  // Reads text. Keys compare without regard to ASCII case and keep their
  // first spelling; a key given twice keeps its first value (as the ODBC
  // rules ask). Blanks around keys and unbraced values are dropped. A
  // failure, with nothing kept, for a value whose braces never close.
  Status Parse(std::string_view text);

  // The value of key, or nullopt when it is not there.
  std::optional<std::string> Get(std::string_view key) const;
  // Sets key to value, replacing a value it had.
  void Set(std::string_view key, std::string_view value);
  void Remove(std::string_view key);

  // Overwrites every value with zero bytes, then forgets them all (the
  // string held a password).
  void Wipe();

  // KEY=value pairs joined with ';', values braced where they need it.
  std::string ToString() const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct ConnectArgs;
struct Connection;
class Diagnostics;

// Reads the connection string of an SQLDriverConnect and its completion into
// *args: DSN, DRIVER, UID (or USER), PWD (or PASSWORD), GROUP, ROLE,
// ONERROR (statement or transaction: what a failed statement ends),
// SERVERS (servers of the site's list to choose a live one from); the
// login dialog for every completion but SQL_DRIVER_NOPROMPT. Keys the string
// lacks stay empty (CompleteFromDsn fills them). The parsed copy of the
// password is wiped. False, with the reason added to *diag, for a string
// whose braces never close (HY000) or an unknown completion (HY110).
bool ReadDriverConnectArgs(std::string_view text, SQLUSMALLINT completion,
                           ConnectArgs* args, Diagnostics* diag);

// The completed connection string that SQLDriverConnect hands back for an
// open connection: DSN (or else DRIVER), UID, and GROUP, ROLE, OnError and
// SERVERS when set;
// never the password.
std::string CompletedConnectionString(const Connection& dbc);

}  // namespace lm::driver

#endif  // LM_DRIVER_CONNECTION_STRING_H_
