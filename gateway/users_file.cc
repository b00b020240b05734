// Checking and changing the users file with libcrypt.
#include "gateway/users_file.h"

#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <vector>

#include "common/atomic_file.h"
#include "common/wipe.h"
#include "gateway/kernel_random.h"

namespace lm::gateway {
namespace {

#ifdef LM_TEST_HOOKS
std::atomic<uint64_t> g_checks{0};
#endif

// WriteEntries writes only line, so a change to user or hash reaches the file only if line is
// changed too. Comments and lines without a colon survive a rewrite that way.
struct Entry {
  std::string line;  // the line as read
  std::string user;  // empty for a comment or blank line
  std::string hash;
};

// What reading the users file found.
enum class FileState {
  kRead,     // read whole; *info is the file's
  kMissing,  // no such file
  kFailed,   // there, but it could not be read whole; errno says why
};

std::vector<Entry> ParseEntries(const std::string& content) {
  std::vector<Entry> entries;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    Entry entry{line, {}, {}};
    if (!line.empty() && line[0] != '#') {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        entry.user = line.substr(0, colon);
        entry.hash = line.substr(colon + 1);
        while (!entry.hash.empty() &&
               (entry.hash.back() == '\r' || entry.hash.back() == ' ')) {
          entry.hash.pop_back();
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Reads the whole file through one descriptor, so that *info (owner, group,
// mode) belongs to the very file whose lines are returned.
FileState ReadEntries(const std::string& path, std::vector<Entry>* entries,
                      struct stat* info) {
  entries->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileState::kMissing : FileState::kFailed;
  std::string content;
  bool ok = fstat(fd, info) == 0;
  if (ok && !S_ISREG(info->st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  // Straight into the string, which grows as needed.
  size_t filled = 0;
  while (ok) {
    if (content.size() - filled < 4096) content.resize(filled + 8192);
    const ssize_t n =
        read(fd, content.data() + filled, content.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    filled += static_cast<size_t>(n);
  }
  content.resize(filled);
  const int saved = errno;
  close(fd);
  errno = saved;
  if (!ok) return FileState::kFailed;
  *entries = ParseEntries(content);
  return FileState::kRead;
}

// A password the file can hold and a login can offer: not empty, and no NUL
// byte (crypt(3) would hash only what comes before it).
bool IsUsablePassword(std::string_view password) {
  return !password.empty() && password.find('\0') == std::string_view::npos;
}

bool Equal(const char* a, const std::string& b) {
  const size_t n = strlen(a);
  if (n != b.size()) return false;
  // Collects the differences of all bytes instead of stopping at the first, so that the time taken
  // does not tell how much of the hash matched.
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// crypt_r's result for password under setting, or "" on failure.
std::string Hash(std::string_view password, const char* setting) {
  auto data = std::make_unique<crypt_data>();
  memset(data.get(), 0, sizeof(crypt_data));
  std::string phrase(password);
  const char* out = crypt_r(phrase.c_str(), setting, data.get());
  std::string result = (out && out[0] != '*') ? out : "";
  // Neither the password nor libcrypt's work on it stays in memory.
  WipeString(&phrase);
  WipeBytes(data.get(), sizeof(crypt_data));
  return result;
}

// A setting hashed when the user is unknown, so that both refusals cost the
// same: made once, under the default method, with a fresh salt.
const std::string& DummySetting() {
  static const std::string setting = [] {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Without random bytes passed in, libcrypt draws its own from the system; the count 0 takes
    // the method's default cost.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt))
      return std::string();
    return std::string(salt);
  }();
  return setting;
}

// An exclusive advisory lock held for the whole read-modify-write of the
// users file. It is on a sibling file that is never replaced: the users file
// itself is a new inode after every change, so a lock on it would not keep a
// second writer from reading the old one. Any descriptor can hold a flock,
// so a lock file another administrator made is opened for reading; one this
// call makes gets the users file's owner and group, and its mode without
// any write or execute bit.
class LockFile {
 public:
  explicit LockFile(const std::string& users_file)
      : path_(users_file + ".lock") {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    for (int tries = 0; fd_ < 0 && tries < 3; ++tries) {
      fd_ = open(path_.c_str(), flags);
      if (fd_ >= 0 || errno != ENOENT) break;
      fd_ = open(path_.c_str(), flags | O_CREAT | O_EXCL, 0600);
      if (fd_ >= 0) {
        struct stat users;
        if (stat(users_file.c_str(), &users) == 0) {
          // Best effort: the lock works whoever owns it.
          (void)fchown(fd_, users.st_uid, users.st_gid);
          (void)fchmod(fd_, users.st_mode & 0444);
        }
      } else if (errno != EEXIST) {
        break;
      }
    }
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      close(fd_);
      fd_ = -1;
      errno = saved;
    }
    if (fd_ < 0) error_ = "cannot lock " + path_ + ": " + strerror(errno);
  }
  ~LockFile() {
    if (fd_ >= 0) close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  std::string error_;
  int fd_ = -1;
};

// Reads the file to change it: a failure unless it was read whole or (when
// missing_is_empty) is missing. A file that is there but cannot be read is
// never taken for an empty one.
Status ReadForChange(const std::string& path, bool missing_is_empty,
                     std::vector<Entry>* entries, struct stat* info,
                     bool* exists) {
  const FileState state = ReadEntries(path, entries, info);
  *exists = state == FileState::kRead;
  if (state == FileState::kRead) return Status();
  if (state == FileState::kMissing && missing_is_empty) return Status();
  return Status::Failure(path + " cannot be read: " + strerror(errno) +
                         "; nothing changed");
}

// Replaces the file with entries, keeping the old file's owner, group and
// mode (old; 0600 for a new file, old null). On a failure the file is as it
// was.
Status WriteEntries(const std::string& path, const std::vector<Entry>& entries,
                    const struct stat* old) {
  std::string content;
  for (const Entry& e : entries) content += e.line + "\n";
  const Status replaced = ReplaceFileAtomically(
      path, content, old ? (old->st_mode & 07777) : mode_t{0600}, old);
  if (!replaced.ok()) {
    return Status::Failure(replaced.message() + "; nothing changed");
  }
  return Status();
}

}  // namespace

bool IsValidUserName(std::string_view user) {
  // An empty name must be refused: Entry marks comments and blank lines with an empty user, and a
  // lookup would match them.
  if (user.empty() || user.size() > 256) return false;
  for (unsigned char c : user) {
    // A colon would end the name early in the file, and a newline would begin another entry.
    if (c == ':' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool CheckPassword(const std::string& users_file, std::string_view user,
                   std::string_view password) {
#ifdef LM_TEST_HOOKS
  g_checks.fetch_add(1, std::memory_order_relaxed);
#endif
  std::vector<Entry> entries;
  struct stat info;
  ReadEntries(users_file, &entries, &info);
  const Entry* found = nullptr;
  // An empty password is refused whatever the file holds (an entry made by
  // hand may hash one), after the same work as any other refusal.
  if (IsValidUserName(user) && IsUsablePassword(password)) {
    for (const Entry& e : entries) {
      if (e.user == user) found = &e;  // the last line for a user wins
    }
  }
  const bool usable = found && !found->hash.empty() && found->hash[0] == '$';
  const std::string setting = usable ? found->hash : DummySetting();
  const std::string computed = Hash(password, setting.c_str());
  return usable && !computed.empty() && Equal(computed.c_str(), found->hash);
}

namespace {

struct DigestKey {
  unsigned char bytes[32];
  bool ok;
};

// Drawn at the first call and kept, because digests compare only under the same key. A failed draw
// is kept too, and every later digest then takes the failure path.
const DigestKey& TheDigestKey() {
  static const DigestKey key = [] {
    DigestKey k{};
    k.ok = FillWithKernelRandom(k.bytes, sizeof k.bytes);
    return k;
  }();
  return key;
}

// The length of a part, as four bytes before it, so that no two pairs of
// texts make the same message.
bool UpdateWithLength(EVP_MAC_CTX* ctx, std::string_view part) {
  // ("ab", "c") becomes 2 "ab" 1 "c" and ("a", "bc") becomes 1 "a" 2 "bc"; without the lengths
  // both would be "abc".
  const uint32_t n = static_cast<uint32_t>(part.size());
  const unsigned char length[4] = {
      static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
      static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  return EVP_MAC_update(ctx, length, sizeof length) == 1 &&
         EVP_MAC_update(ctx,
                        reinterpret_cast<const unsigned char*>(part.data()),
                        part.size()) == 1;
}

}  // namespace

CredentialDigest DigestCredentials(std::string_view user,
                                   std::string_view password) {
  CredentialDigest digest{};
  const DigestKey& key = TheDigestKey();
  bool ok = key.ok;
  // A failure leaves a null that passes down the chain: no mac gives no ctx, and no ctx makes ok
  // false. Both free calls below accept null.
  EVP_MAC* mac = ok ? EVP_MAC_fetch(nullptr, "HMAC", nullptr) : nullptr;
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  char sha256[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256, 0),
      OSSL_PARAM_construct_end()};
  size_t length = 0;
  ok = ctx && EVP_MAC_init(ctx, key.bytes, sizeof key.bytes, params) == 1 &&
       UpdateWithLength(ctx, user) && UpdateWithLength(ctx, password) &&
       EVP_MAC_final(ctx, digest.data(), &length, digest.size()) == 1 &&
       length == digest.size();
  EVP_MAC_CTX_free(ctx);  // cleanses its state
  EVP_MAC_free(mac);
  // The state OpenSSL keeps for this thread (its error queue) goes now:
  // OpenSSL frees it only when the thread ends, and an ORB thread can still
  // be ending when the gateway exits, which would leave it behind.
  OPENSSL_thread_stop();
  if (!ok) {
    // No digest can be trusted: one drawn at random matches nothing.
    if (!FillWithKernelRandom(digest.data(), digest.size())) {
      static std::atomic<uint64_t> distinct{0};
      digest.fill(0xff);
      // Without random bytes a counter keeps failed digests apart: the first starts with 0, the
      // next with 1, the rest being 0xff. A constant would make two failures look like the same
      // credentials.
      const uint64_t n = distinct.fetch_add(1);
      memcpy(digest.data(), &n, sizeof n);
    }
  }
  return digest;
}

bool SameCredentials(const CredentialDigest& a, const CredentialDigest& b) {
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

#ifdef LM_TEST_HOOKS
uint64_t PasswordChecksMadeForTesting() {
  return g_checks.load(std::memory_order_relaxed);
}
#endif

Status SetPassword(const std::string& users_file, std::string_view user,
                   std::string_view password, const char* prefix) {
  if (!IsValidUserName(user)) {
    return Status::Failure(
        "a user name must be 1 to 256 bytes without ':' or control "
        "characters");
  }
  if (password.empty()) {
    return Status::Failure("an empty password is refused; nothing changed");
  }
  if (!IsUsablePassword(password)) {
    return Status::Failure(
        "a password must not hold a NUL byte; nothing changed");
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) {
    return Status::Failure(std::string("cannot make a salt for ") + prefix +
                           ": " + strerror(errno));
  }
  const std::string hash = Hash(password, salt);
  if (hash.empty()) {
    return Status::Failure("cannot hash the password");
  }
  LockFile lock(users_file);
  if (!lock.ok()) {
    return Status::Failure(lock.error() + "; nothing changed");
  }
  std::vector<Entry> entries;
  struct stat old;
  bool exists;
  if (Status read = ReadForChange(users_file, true, &entries, &old, &exists);
      !read.ok()) {
    return read;
  }
  const std::string line = std::string(user) + ":" + hash;
  bool replaced = false;
  std::vector<Entry> updated;
  for (Entry& e : entries) {
    if (e.user == user) {
      if (replaced) continue;  // drop older duplicates
      e.line = line;
      e.hash = hash;
      replaced = true;
    }
    updated.push_back(std::move(e));
  }
  if (!replaced) updated.push_back(Entry{line, std::string(user), hash});
  return WriteEntries(users_file, updated, exists ? &old : nullptr);
}

Status RemoveUser(const std::string& users_file, std::string_view user) {
  LockFile lock(users_file);
  if (!lock.ok()) {
    return Status::Failure(lock.error() + "; nothing changed");
  }
  std::vector<Entry> entries;
  struct stat old;
  bool exists;
  if (Status read = ReadForChange(users_file, false, &entries, &old, &exists);
      !read.ok()) {
    return read;
  }
  std::vector<Entry> kept;
  bool removed = false;
  for (Entry& e : entries) {
    if (e.user == user) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(e));
  }
  if (!removed) {
    return Status::Failure("no user '" + std::string(user) + "' in " +
                           users_file);
  }
  return WriteEntries(users_file, kept, &old);
}

Status ListUsers(const std::string& users_file,
                 std::vector<std::string>* users) {
  users->clear();
  std::vector<Entry> entries;
  struct stat info;
  if (ReadEntries(users_file, &entries, &info) != FileState::kRead) {
    return Status::Failure(users_file + " cannot be read: " + strerror(errno));
  }
  for (const Entry& e : entries) {
    if (!IsValidUserName(e.user)) continue;
    bool seen = false;
    for (const std::string& u : *users) seen = seen || u == e.user;
    if (!seen) users->push_back(e.user);
  }
  return Status();
}

}  // namespace lm::gateway
