// ODBC connection strings: "KEY=value;KEY={value with ; or }}};..." read
// into an ordered list of attributes, and written back.
#ifndef LM_DRIVER_CONNECTION_STRING_H_
#define LM_DRIVER_CONNECTION_STRING_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lm::driver {

class ConnectionString {
 public:
  // Reads text. Keys compare without regard to ASCII case and keep their
  // first spelling; a key given twice keeps its first value (as the ODBC
  // rules ask). Blanks around keys and unbraced values are dropped. Returns
  // false, with *error, for a value whose braces never close.
  bool Parse(std::string_view text, std::string* error);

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

}  // namespace lm::driver

#endif  // LM_DRIVER_CONNECTION_STRING_H_
