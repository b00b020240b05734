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
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "gateway/kernel_random.h"

namespace lm::gateway {
namespace {

// Checks, sets and removes passwords in a text file of user:hash lines, and makes keyed digests by
// which two pairs of user and password can be compared. Changes take LockFile, read all entries,
// edit them in memory and put a new file in place by rename. CheckPassword reads without the lock,
// since the rename shows it either the old file or the new one, complete. The digests do not touch
// the file: their key is drawn at random once per process, so they mean nothing outside it.
std::atomic<uint64_t> g_checks{0};

// WriteEntries writes only line, so a change to user or hash reaches the file only if line is
// changed too. Comments and lines without a colon survive a rewrite that way.
struct Entry {
  std::string line;  // the line as read
  std::string user;  // empty for a comment or blank line
  std::string hash;
};

std::vector<Entry> ReadEntries(const std::string& path, bool* readable) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  *readable = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    Entry entry{line, {}, {}};
    if (!line.empty() && line[0] != '#') {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        entry.user = line.substr(0, colon);
        entry.hash = line.substr(colon + 1);
        // "ann:$y$abc \r" gives the hash "$y$abc"; a space or carriage return left at the end
        // would make Equal fail on the length.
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
  // On the heap, because crypt_data is large for a thread's stack.
  auto data = std::make_unique<crypt_data>();
  memset(data.get(), 0, sizeof(crypt_data));
  std::string phrase(password);
  const char* out = crypt_r(phrase.c_str(), setting, data.get());
  // libcrypt reports failure by null or by a text starting with '*'. The result is copied here
  // because out can point into data, which is wiped below.
  std::string result = (out && out[0] != '*') ? out : "";
  // Neither the password nor libcrypt's work on it stays in memory.
  explicit_bzero(phrase.data(), phrase.size());
  explicit_bzero(data.get(), sizeof(crypt_data));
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

// Serialises the writers through a file beside the users file. A lock on the users file itself
// would not do: rename puts another file under its name, and a second writer could lock the new
// one while the first still held the old. Closing the descriptor releases the lock; the lock file
// stays.
class LockFile {
 public:
  explicit LockFile(const std::string& users_file) {
    fd_ = open((users_file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
               0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockFile() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool WriteEntries(const std::string& path, const std::vector<Entry>& entries,
                  std::string* error) {
  std::string content;
  for (const Entry& e : entries) content += e.line + "\n";
  // In the same directory, because rename works only within one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a temporary file beside " + path + ": " +
             strerror(errno);
    return false;
  }
  // The replacement has this mode whatever the old file had.
  fchmod(fd, 0600);
  size_t written = 0;
  bool ok = true;
  while (written < content.size()) {
    const ssize_t n =
        write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the real name on an
  // incomplete file. Until the rename succeeds the old file is untouched.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    *error = "cannot write " + path + ": " + strerror(errno);
    unlink(temp.c_str());
  }
  return ok;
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
  g_checks.fetch_add(1, std::memory_order_relaxed);
  bool readable;
  const std::vector<Entry> entries = ReadEntries(users_file, &readable);
  const Entry* found = nullptr;
  if (IsValidUserName(user)) {
    for (const Entry& e : entries) {
      if (e.user == user) found = &e;  // the last line for a user wins
    }
  }
  // An entry whose hash does not begin with '$', such as "!" or an empty one, refuses every
  // password, but still costs a hash under the dummy setting.
  const bool usable = found && !found->hash.empty() && found->hash[0] == '$';
  // The stored hash serves as the setting, since it begins with the method and salt that crypt_r
  // needs to repeat it.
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
  // Takes the same time wherever the digests differ.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

uint64_t PasswordChecksMade() {
  // Relaxed order is enough for a plain count that guards no other data. Calls for unknown users
  // are counted too.
  return g_checks.load(std::memory_order_relaxed);
}

bool SetPassword(const std::string& users_file, std::string_view user,
                 std::string_view password, const char* prefix,
                 std::string* error) {
  if (!IsValidUserName(user)) {
    *error =
        "a user name must be 1 to 256 bytes without ':' or control characters";
    return false;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix, 0, nullptr, 0, salt, sizeof salt)) {
    *error = std::string("cannot make a salt for ") + prefix + ": " +
             strerror(errno);
    return false;
  }
  // Hashing is slow on purpose, so it is done before the lock is taken and does not hold up other
  // writers.
  const std::string hash = Hash(password, salt);
  if (hash.empty()) {
    *error = "cannot hash the password";
    return false;
  }
  LockFile lock(users_file);
  if (!lock.ok()) {
    *error = "cannot lock " + users_file + ".lock: " + strerror(errno);
    return false;
  }
  bool readable;
  // Must be read under the lock: a change made by another writer between this read and the rename
  // would be lost.
  std::vector<Entry> entries = ReadEntries(users_file, &readable);
  const std::string line = std::string(user) + ":" + hash;
  bool replaced = false;
  std::vector<Entry> updated;
  for (Entry& e : entries) {
    // The first line of the user takes the new hash in its place and later ones are dropped.
    // CheckPassword goes by the last match, so a line left behind would keep the old password
    // valid.
    if (e.user == user) {
      if (replaced) continue;  // drop older duplicates
      e.line = line;
      e.hash = hash;
      replaced = true;
    }
    updated.push_back(std::move(e));
  }
  if (!replaced) updated.push_back(Entry{line, std::string(user), hash});
  return WriteEntries(users_file, updated, error);
}

bool RemoveUser(const std::string& users_file, std::string_view user,
                std::string* error) {
  LockFile lock(users_file);
  if (!lock.ok()) {
    *error = "cannot lock " + users_file + ".lock: " + strerror(errno);
    return false;
  }
  bool readable;
  std::vector<Entry> entries = ReadEntries(users_file, &readable);
  if (!readable) {
    *error = users_file + " cannot be read";
    return false;
  }
  std::vector<Entry> kept;
  bool removed = false;
  for (Entry& e : entries) {
    // Goes on after a match, so that duplicates go as well and no older hash comes back into
    // force.
    if (e.user == user) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(e));
  }
  // Returns before any write, so an unknown user leaves the file as it is.
  if (!removed) {
    *error = "no user '" + std::string(user) + "' in " + users_file;
    return false;
  }
  return WriteEntries(users_file, kept, error);
}

}  // namespace lm::gateway
