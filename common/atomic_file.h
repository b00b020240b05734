// Replacing a whole file at once: a reader sees the old content or the new,
// never a part of either, and a failure leaves the old file as it was.
#ifndef LM_COMMON_ATOMIC_FILE_H_
#define LM_COMMON_ATOMIC_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/status.h"

namespace lm {

// Replaces path with content: a temporary file beside it (path.XXXXXX),
// given owner's user and group when owner is not null (the old file's, so
// that a replacement keeps them) and mode, written and synced, then renamed
// over path; the folder is synced after the rename (best effort). A failure
// says "cannot ...: " and the system's reason; the temporary file is then
// removed and path untouched. The caller serialises writers when it must not
// lose a change (the rename itself is never torn).
Status ReplaceFileAtomically(const std::string& path, std::string_view content,
                             mode_t mode, const struct stat* owner);

}  // namespace lm

#endif  // LM_COMMON_ATOMIC_FILE_H_
