// The counting VFS of one SQLite connection's temporary files.
#include "gateway/sqlite_temp_limit.h"

#include <algorithm>

namespace lm::gateway {

// A temporary file as the counting VFS opens it: its own header, then the
// default VFS's file, to which every call goes on.
struct TempStorageFiles {
  struct File {
    sqlite3_file base;  // pMethods: kMethods
    TempStorageLimit* limit;
    sqlite3_int64 extent;  // the bytes the file takes: its furthest byte
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static_assert(sizeof(File) % 8 == 0,
                "the default VFS's file follows the header, aligned");

  // The files that hold temporary storage: SQLite opens them without a
  // name, or with one of these kinds.
  static constexpr int kTemporaryKinds =
      SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
      SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

  static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
  static sqlite3_file* Real(sqlite3_file* file) { return Of(file)->real(); }

  static int Close(sqlite3_file* file) {
    File* f = Of(file);
    f->limit->Give(f->extent);
    f->extent = 0;
    return f->real()->pMethods->xClose(f->real());
  }
  static int Read(sqlite3_file* file, void* buffer, int amount,
                  sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
  }
  // Counts what the write adds to the file's extent, before it is made.
  static int Write(sqlite3_file* file, const void* buffer, int amount,
                   sqlite3_int64 offset) {
    File* f = Of(file);
    const sqlite3_int64 end = offset + amount;
    const sqlite3_int64 growth = std::max<sqlite3_int64>(0, end - f->extent);
    if (growth > 0 && !f->limit->Take(growth)) return SQLITE_FULL;
    const int rc =
        f->real()->pMethods->xWrite(f->real(), buffer, amount, offset);
    if (rc != SQLITE_OK) {
      f->limit->Give(growth);
      return rc;
    }
    f->extent += growth;
    return rc;
  }
  static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = Of(file);
    const int rc = f->real()->pMethods->xTruncate(f->real(), size);
    if (rc == SQLITE_OK && size < f->extent) {
      f->limit->Give(f->extent - size);
      f->extent = size;
    }
    return rc;
  }
  static int Sync(sqlite3_file* file, int flags) {
    return Real(file)->pMethods->xSync(Real(file), flags);
  }
  static int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
  }
  static int Lock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xLock(Real(file), level);
  }
  static int Unlock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xUnlock(Real(file), level);
  }
  static int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
  }
  // A size hint would grow the file without a write (the sorter gives one
  // for its merge files); it is only a hint, and is not passed on, so that
  // a temporary file grows by counted writes alone.
  static int FileControl(sqlite3_file* file, int op, void* arg) {
    if (op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_OK;
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
  }
  static int SectorSize(sqlite3_file* file) {
    return Real(file)->pMethods->xSectorSize(Real(file));
  }
  static int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
  }

  // Version 1: no shared memory (a temporary file has no WAL) and no memory
  // mapping, so that every byte of a temporary file comes through Write.
  static constexpr sqlite3_io_methods kMethods = {
      1,
      &Close,
      &Read,
      &Write,
      &Truncate,
      &Sync,
      &FileSize,
      &Lock,
      &Unlock,
      &CheckReservedLock,
      &FileControl,
      &SectorSize,
      &DeviceCharacteristics,
      nullptr,  // xShmMap and the rest of version 2 and 3: none
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };

  static sqlite3_vfs* Root(sqlite3_vfs* vfs) {
    return static_cast<TempStorageLimit*>(vfs->pAppData)->root_;
  }

  // A temporary file is opened by the default VFS behind the counting
  // header; any other file is the default VFS's own, at the same place, and
  // never passes through here again.
  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file,
                  int flags, int* out_flags) {
    auto* limit = static_cast<TempStorageLimit*>(vfs->pAppData);
    sqlite3_vfs* root = limit->root_;
    if (name != nullptr && (flags & kTemporaryKinds) == 0) {
      return root->xOpen(root, name, file, flags, out_flags);
    }
    File* f = Of(file);
    f->base.pMethods = nullptr;
    f->limit = limit;
    f->extent = 0;
    sqlite3_file* real = f->real();
    real->pMethods = nullptr;
    const int rc = root->xOpen(root, name, real, flags, out_flags);
    if (rc != SQLITE_OK) {
      if (real->pMethods) real->pMethods->xClose(real);
      return rc;
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
  }
  static int Delete(sqlite3_vfs* vfs, const char* name, int sync) {
    return Root(vfs)->xDelete(Root(vfs), name, sync);
  }
  static int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Root(vfs)->xAccess(Root(vfs), name, flags, out);
  }
  static int FullPathname(sqlite3_vfs* vfs, const char* name, int size,
                          char* out) {
    return Root(vfs)->xFullPathname(Root(vfs), name, size, out);
  }
  static void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return Root(vfs)->xDlOpen(Root(vfs), name);
  }
  static void DlError(sqlite3_vfs* vfs, int size, char* out) {
    Root(vfs)->xDlError(Root(vfs), size, out);
  }
  static void (*DlSym(sqlite3_vfs* vfs, void* handle,
                      const char* symbol))(void) {
    return Root(vfs)->xDlSym(Root(vfs), handle, symbol);
  }
  static void DlClose(sqlite3_vfs* vfs, void* handle) {
    Root(vfs)->xDlClose(Root(vfs), handle);
  }
  static int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return Root(vfs)->xRandomness(Root(vfs), size, out);
  }
  static int Sleep(sqlite3_vfs* vfs, int microseconds) {
    return Root(vfs)->xSleep(Root(vfs), microseconds);
  }
  static int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return Root(vfs)->xCurrentTime(Root(vfs), out);
  }
  static int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return Root(vfs)->xGetLastError(Root(vfs), size, out);
  }
  static int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Root(vfs)->xCurrentTimeInt64(Root(vfs), out);
  }
};

TempStorageLimit::TempStorageLimit(int64_t max_bytes) : max_bytes_(max_bytes) {
  static std::atomic<uint64_t> counter{0};
  root_ = sqlite3_vfs_find(nullptr);
  if (!root_ || root_->iVersion < 2) return;
  name_ = "dozod-temp-limit-" + std::to_string(counter++);
  vfs_.iVersion = 2;
  vfs_.szOsFile =
      static_cast<int>(sizeof(TempStorageFiles::File)) + root_->szOsFile;
  vfs_.mxPathname = root_->mxPathname;
  vfs_.zName = name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = &TempStorageFiles::Open;
  vfs_.xDelete = &TempStorageFiles::Delete;
  vfs_.xAccess = &TempStorageFiles::Access;
  vfs_.xFullPathname = &TempStorageFiles::FullPathname;
  vfs_.xDlOpen = &TempStorageFiles::DlOpen;
  vfs_.xDlError = &TempStorageFiles::DlError;
  vfs_.xDlSym = &TempStorageFiles::DlSym;
  vfs_.xDlClose = &TempStorageFiles::DlClose;
  vfs_.xRandomness = &TempStorageFiles::Randomness;
  vfs_.xSleep = &TempStorageFiles::Sleep;
  vfs_.xCurrentTime = &TempStorageFiles::CurrentTime;
  vfs_.xGetLastError = &TempStorageFiles::GetLastError;
  vfs_.xCurrentTimeInt64 = &TempStorageFiles::CurrentTimeInt64;
  registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
}

TempStorageLimit::~TempStorageLimit() {
  if (registered_) sqlite3_vfs_unregister(&vfs_);
}

bool TempStorageLimit::Take(int64_t bytes) {
  int64_t used = used_.load();
  do {
    if (used + bytes > max_bytes_) {
      refused_.store(true);
      return false;
    }
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool TempStorageLimit::TemporaryStorageCanBeFiles() {
  return sqlite3_compileoption_used("TEMP_STORE=3") == 0;
}

}  // namespace lm::gateway
