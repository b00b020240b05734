// The bound on the temporary storage of one SQLite connection: a VFS of its
// own, registered over the default one, through which the connection opens
// every file. The temporary files (the temporary database, its journal,
// sorts and other transient tables, the statement journal) are counted: the
// bytes each takes (the furthest byte written, less a truncation), all the
// connection's open ones together. A write that would take them past the
// bound is refused with SQLITE_FULL, which fails the statement; SQLite then
// closes (and so deletes) the statement's temporary files as it always
// does. Every other file, the database and its journals, is the default
// VFS's own, untouched.
//
// The bound holds only for files: the connection must keep its temporary
// storage in files (PRAGMA temp_store = FILE, and a build of SQLite that
// lets it, see TemporaryStorageCanBeFiles), so that no temporary table
// grows in memory past SQLite's page cache.
//
// Threads: one thread at a time per connection, as the connection itself.
#ifndef LM_GATEWAY_SQLITE_TEMP_LIMIT_H_
#define LM_GATEWAY_SQLITE_TEMP_LIMIT_H_

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace lm::gateway {

class TempStorageLimit {
 public:
  // Registers the VFS (not as the default); ok() tells whether it is.
  explicit TempStorageLimit(int64_t max_bytes);
  // Unregisters it: the connection opened through it must be closed first.
  ~TempStorageLimit();
  TempStorageLimit(const TempStorageLimit&) = delete;
  TempStorageLimit& operator=(const TempStorageLimit&) = delete;

  bool ok() const { return registered_; }
  // The name to open the connection with (sqlite3_open_v2's zVfs).
  const char* vfs_name() const { return name_.c_str(); }
  int64_t max_bytes() const { return max_bytes_; }
  // The bytes the connection's temporary files take now.
  int64_t used_bytes() const { return used_.load(); }

  // Whether a write was refused for the bound since the last ClearRefused:
  // the connection's SQLITE_FULL is then the bound's, not the disk's.
  bool refused() const { return refused_.load(); }
  void ClearRefused() { refused_.store(false); }

  // Whether this build of SQLite can keep temporary storage in files (one
  // built with SQLITE_TEMP_STORE=3 keeps it in memory whatever the pragma
  // says, out of reach of the bound).
  static bool TemporaryStorageCanBeFiles();

 private:
  friend struct TempStorageFiles;
  // Takes bytes more of the bound; false, and refused() from then on, when
  // they do not fit.
  bool Take(int64_t bytes);
  void Give(int64_t bytes) { used_.fetch_sub(bytes); }

  sqlite3_vfs vfs_{};
  sqlite3_vfs* root_ = nullptr;
  std::string name_;
  int64_t max_bytes_;
  std::atomic<int64_t> used_{0};
  std::atomic<bool> refused_{false};
  bool registered_ = false;
};

}  // namespace lm::gateway

#endif  // LM_GATEWAY_SQLITE_TEMP_LIMIT_H_
