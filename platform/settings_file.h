// The settings store: one INI-style file per organisation and application,
// standing in for a registry key with its values.
//
// A file holds groups ("[Login]"), each with entries ("Servername=alpha"),
// as cross-platform toolkits lay out registry keys on Unix. Group and entry
// names match without regard to ASCII case, as registry names do. The file
// may be edited by hand: comments, blank lines, foreign groups and lines the
// reader does not understand are kept by every write.
//
// Format, as the reader takes it (one line ends at "\n"; a "\r" before it is
// part of the line end):
//   - blank line, or first non-blank character ";" or "#": kept, no meaning;
//   - "[" name "]" (blanks around allowed): starts group name;
//   - key "=" value: an entry of the current group. The key is the text
//     before the first "=" without the blanks around it; the value is all of
//     the text after it, blanks included. In the value "\\" stands for a
//     backslash, "\n" for a newline, "\r" for a carriage return and "\0" for
//     a NUL byte; any other backslash stands for itself. Everything else is
//     stored as it is, bytes above 127 included, so every text round-trips;
//   - anything else, and entries before the first group: kept, no meaning.
// When a name appears more than once, the first entry in file order wins for
// reading and is the one a write replaces.
//
// A file larger than kMaxSettingsFileBytes, one holding a NUL byte, or one
// that is not a regular file cannot be read: it reads as no entries at all
// and a write leaves it as it is.
//
// Each read opens the file afresh; nothing is cached. A write takes an
// advisory lock, so that writers in several processes lose nothing.
#ifndef LM_PLATFORM_SETTINGS_FILE_H_
#define LM_PLATFORM_SETTINGS_FILE_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace lm {

// A settings file is a few hundred bytes; anything much larger is not one.
inline constexpr size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

// How long a write waits for the lock of a holder that lives. A home folder
// on a network file system can keep a holder's read, write or fsync waiting
// for minutes while its server is slow or restarts, and a person closing the
// dialog would rather wait than lose the profile; a holder that keeps the
// lock longer than this is hung, and the write fails with its message.
inline constexpr std::chrono::seconds kSettingsLockWait{180};

// The entries of one settings file as read at one moment.
class SettingsFile {
 public:
  enum class State {
    kMissing,     // no file at the path
    kRead,        // read and parsed (possibly without any entry)
    kUnreadable,  // exists but cannot be opened or read, too large, binary
  };

  // Reads path. Never throws for a missing or bad file: those give a
  // SettingsFile without entries and the matching state. Opens read-only and
  // creates nothing.
  static SettingsFile Read(const std::string& path);

  // Parses the text of a file (never fails: unknown lines are passed over).
  static SettingsFile Parse(std::string_view text);

  State state() const { return state_; }

  // Whether a group of that name (any ASCII case) appears in the file.
  bool HasGroup(std::string_view group) const;

  // The decoded value of the entry, or nothing when the group or the entry
  // is missing.
  std::optional<std::string> Value(std::string_view group,
                                   std::string_view key) const;

 private:
  struct Entry {
    std::string group;
    std::string key;
    std::string value;  // decoded
  };
  State state_ = State::kMissing;
  std::vector<std::string> groups_;  // in file order, duplicates kept
  std::vector<Entry> entries_;       // in file order
};

// Whether name can be stored as a group name: not empty, no "[", "]", line
// end or NUL, no blank or tab at either end.
bool IsValidSettingsGroup(std::string_view name);

// Whether name can be stored as an entry key: not empty, no "=", line end or
// NUL, no blank or tab at either end, not beginning with "[", ";" or "#".
bool IsValidSettingsKey(std::string_view name);

// The text of a file with one entry set to value, everything else unchanged:
// the first entry of that name in a group of that name (any case) is
// replaced by key "=" value, written with the case given; a missing entry is
// added after the last entry of the first such group; a missing group is
// added at the end of the text. The result ends with a newline. Names must
// be valid (see above).
std::string SetSettingsEntry(std::string_view text, std::string_view group,
                             std::string_view key, std::string_view value);

// Sets one entry of the file at path, keeping everything else in it.
//
// Creates the missing folders of path with mode 0700, takes an exclusive
// flock() on the sibling file path + ".lock", reads the file afresh, writes
// the new text to path + ".tmp" (mode 0600), syncs it and renames it over
// path, then releases the lock.
//
// The lock is waited for as long as its holder lives, however many writes
// of other processes come first. A holder that has gone has let go of it:
// the kernel releases the lock with the last descriptor of the open file it
// was taken on, whoever inherited that. Two seconds into a wait, one line
// on standard error ("<path>.lock is locked by process N (name); waiting for
// it to finish") names the holder; after lock_wait the write fails. A write
// to a lock whose wait ran out within the last lock_wait, and that is still
// busy, waits two seconds only, so that writes one after another behind a
// hung holder do not each wait the whole bound.
//
// A failure when any step fails (invalid names, unreadable file, a lock
// still held after the wait, full disk) says in one line what failed; the
// file at path is then unchanged. Never throws.
Status WriteSettingsEntry(const std::string& path, std::string_view group,
                          std::string_view key, std::string_view value,
                          std::chrono::seconds lock_wait = kSettingsLockWait);

#ifdef LM_SETTINGS_FAULT_HOOKS
// Test builds only: called by WriteSettingsEntry after the temporary file is
// written and synced, just before the rename. Returning false makes the write
// fail at that point. nullptr removes the hook.
using SettingsFaultHook = bool (*)();
void SetSettingsBeforeRenameHook(SettingsFaultHook hook);
#endif

}  // namespace lm

#endif  // LM_PLATFORM_SETTINGS_FILE_H_
