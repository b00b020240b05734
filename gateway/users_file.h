// The users file: one user a line, `name:hash`, where hash is a salted
// password hash in crypt(5) form (yescrypt by default). Lines starting with
// `#` and blank lines are comments. No password is ever stored in the clear.
//
// The file is read afresh at every check, so that changes take effect at
// once, also in a running gateway; it is changed only by whole-file
// replacement (a temporary file in the same folder with the old file's
// owner, group and mode, fsync, rename) under an advisory lock on a sibling
// `.lock` file, so a reader always sees either the old or the new file and
// two writers at once never lose each other's change.
#ifndef LM_GATEWAY_USERS_FILE_H_
#define LM_GATEWAY_USERS_FILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace lm::gateway {

// A user name fits the file: not empty, at most 256 bytes, no ':', no
// control character.
bool IsValidUserName(std::string_view user);

// True when the file lists user and password matches its hash. False for an
// unknown user, a wrong password, an empty password (whatever the file
// holds), a locked hash (`!` or `*`), or an unreadable file; the time taken
// does not tell an unknown user from a wrong password.
// Safe from any thread.
bool CheckPassword(const std::string& users_file, std::string_view user,
                   std::string_view password);

#ifdef LM_TEST_HOOKS
// How many checks CheckPassword has made in this process (each one hash),
// for the tests that count them. Compiled only into the tests' copy of
// this file (LM_TEST_HOOKS), never into the gateway.
uint64_t PasswordChecksMadeForTesting();
#endif

// A keyed digest of a user and a password: HMAC-SHA-256 under a random key
// drawn once per process, so that a digest kept after a check recognises
// the same credentials later without the password being kept, and means
// nothing outside this process. Never fails: without a key (no randomness)
// every digest is distinct from every other.
using CredentialDigest = std::array<unsigned char, 32>;
CredentialDigest DigestCredentials(std::string_view user,
                                   std::string_view password);
// Compares two digests in constant time.
bool SameCredentials(const CredentialDigest& a, const CredentialDigest& b);

// Adds user, or replaces its hash, with a new hash of password under a fresh
// salt of the given crypt prefix ("$y$" yescrypt, "$6$" SHA-512). The new
// file keeps the owner, group and mode of the old one; a missing file is
// created with mode 0600. Refuses an empty password (or one holding a NUL
// byte), and a file that is there but cannot be read whole. On a failure
// the file is unchanged.
Status SetPassword(const std::string& users_file, std::string_view user,
                   std::string_view password, const char* prefix);

// Removes user (every line of it), keeping the file's owner, group and
// mode. A failure when the user is not listed or the file cannot be read or
// rewritten; the file is then unchanged.
Status RemoveUser(const std::string& users_file, std::string_view user);

// The names of the users the file lists in *users, each once, in the order
// of their first lines; never a hash. A failure when the file cannot be
// read.
Status ListUsers(const std::string& users_file,
                 std::vector<std::string>* users);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_USERS_FILE_H_
