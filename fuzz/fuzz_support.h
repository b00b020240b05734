// What every fuzz target needs around the code it feeds: a temporary folder
// of its own, files written into it, and a message box that shows nothing.
//
// The targets run one input at a time on one thread; so do these helpers.
// Any failure of the set-up itself (no temporary folder, a full disk) ends
// the process with a line on standard error: a target that cannot put the
// input where the module reads it would report nothing true.
#ifndef LM_FUZZ_FUZZ_SUPPORT_H_
#define LM_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lm::fuzz {

// A new folder under $TMPDIR (or /tmp), made at the first call and removed
// with its content when the process exits normally.
const std::string& ProcessTempDir();

// Creates dir and every missing folder above it (mode 0700).
void MakeFolders(const std::string& dir);

// Replaces the content of the file at path with data (creating it).
void WriteWholeFile(const std::string& path, std::string_view data);

// Sets an environment variable for the rest of the process.
void SetEnv(const char* name, const std::string& value);

// Installs, for the rest of the process, a message presenter that drops
// every message: inputs make the module show messages by the million.
void SilenceMessages();

// The input as text.
inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Ends the process at once, as a finding, when an invariant does not hold.
#define LM_FUZZ_CHECK(condition)        \
  do {                                  \
    if (!(condition)) __builtin_trap(); \
  } while (0)

}  // namespace lm::fuzz

#endif  // LM_FUZZ_FUZZ_SUPPORT_H_
