// What every ODBC handle of the driver shares, and how the entry points hold
// and answer through one.
//
// Environment and Connection (connection.h) and Statement (statement.h) are
// what SQLHENV, SQLHDBC and SQLHSTMT point at. The operations on them take
// and give narrow texts in the host's character set; odbc_entry.cc turns the
// narrow and the wide (W) entry points into them. Each operation clears the
// handle's diagnostics and adds its own. Every entry point holds the
// EntryLock of its handle for its whole run: the work of one connection and
// its statements is serialised, while different connections run in
// parallel, each through its own instance of the module (module_link.h).
#ifndef LM_DRIVER_HANDLES_H_
#define LM_DRIVER_HANDLES_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "driver/diag_records.h"

namespace lm::driver {

struct Handle;

// Held by every entry point for its whole run on a handle: the lock of the
// connection for a connection or a statement, the environment's for an
// environment; none for a null handle. A lock stays alive while it is held,
// so that the entry point may free its handle.
class EntryLock {
 public:
  explicit EntryLock(Handle* h);
  // Takes the lock only if it is free at once; owns() tells.
  EntryLock(Handle* h, std::try_to_lock_t);
  ~EntryLock();
  bool owns() const { return held_ != nullptr; }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  std::shared_ptr<std::mutex> held_;
};

// What every handle begins with.
struct Handle {
  explicit Handle(SQLSMALLINT kind) : kind(kind) {}
  virtual ~Handle() = default;
  static constexpr uint32_t kAlive = 0x444f5a44;  // "DOZD"
  uint32_t magic = kAlive;
  SQLSMALLINT kind;  // SQL_HANDLE_ENV, SQL_HANDLE_DBC or SQL_HANDLE_STMT
  Diagnostics diag;  // of the last function called on the handle
};

// The handle pointer as the given kind, or null when it is not one.
template <typename T>
T* AsHandle(void* handle, SQLSMALLINT kind) {
  auto* h = static_cast<Handle*>(handle);
  if (h == nullptr || h->magic != Handle::kAlive || h->kind != kind) {
    return nullptr;
  }
  return static_cast<T*>(h);
}

// A value an attribute or an information request gives: a number of the
// given size in bytes, or a text.
struct AttrValue {
  std::variant<uint64_t, std::string> value;
  int size = 4;  // bytes of a number: 2, 4 or 8 (SQLULEN and pointers)
  static AttrValue Number(uint64_t n, int bytes) { return {n, bytes}; }
  static AttrValue Text(std::string s) { return {std::move(s), 0}; }
};

// How the getters (attributes, information, column attributes) answer:
// *out receives the value and the getter gives SQL_SUCCESS.
inline SQLRETURN Answer(AttrValue* out, AttrValue value) {
  *out = std::move(value);
  return SQL_SUCCESS;
}

// Answer with a number of `bytes` bytes, the size its attribute or
// information type has: a getter makes one for each size of its numbers.
inline auto NumberAnswer(AttrValue* out, int bytes) {
  return [out, bytes](uint64_t n) {
    return Answer(out, AttrValue::Number(n, bytes));
  };
}

// Answer with a text.
inline auto TextAnswer(AttrValue* out) {
  return [out](std::string s) {
    return Answer(out, AttrValue::Text(std::move(s)));
  };
}

// A text argument that may be null (nullopt).
using Arg = std::optional<std::string>;

// Adds HY092 for an attribute the handle's kind (`kind`: "environment",
// "connection", "statement") does not know, and gives SQL_ERROR.
inline SQLRETURN UnknownAttribute(Handle* h, const char* kind,
                                  SQLINTEGER attribute) {
  h->diag.Add("HY092", std::string("unknown ") + kind + " attribute " +
                           std::to_string(attribute));
  return SQL_ERROR;
}

}  // namespace lm::driver

#endif  // LM_DRIVER_HANDLES_H_
