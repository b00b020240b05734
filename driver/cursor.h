// The cursor over a statement's result set: the rows of the current trip
// (or of a result the driver made itself), the current row, and where the
// trips stand. SQLFetch and SQLFetchScroll move it (handles.h); bound
// columns and SQLGetData read the current row through CurrentField. Not
// thread-safe; the entry points serialise.
#ifndef LM_DRIVER_CURSOR_H_
#define LM_DRIVER_CURSOR_H_

#include <optional>
#include <string_view>

#include "driver/handles.h"

namespace lm::driver {

// Forgets the rows, the current row and the trips: the next result set
// starts at trip 1.
void ResetCursor(Statement* stmt);

// The field of the current row in column (from 0): nullopt for NULL. The
// statement must have a current row.
std::optional<std::string_view> CurrentField(const Statement* stmt,
                                             size_t column);

}  // namespace lm::driver

#endif  // LM_DRIVER_CURSOR_H_
