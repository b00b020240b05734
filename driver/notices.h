// The engine's notices whole. A statement reply carries them cut to its
// 500-byte error_text (StatementNotices, diag_records.h); a gateway that
// keeps them whole gives them as the rows of `@@DOZOD-NOTICES`
// (docs/information_format.md, "Notices"), which the driver runs under the
// connection's own number right after a statement that had notices, so
// that the application's statements and their results are not touched.
#ifndef LM_DRIVER_NOTICES_H_
#define LM_DRIVER_NOTICES_H_

#include <vector>

#include "driver/connection.h"
#include "driver/diag_records.h"

namespace lm::driver {

// At connect, on an engine that has notices: whether the gateway keeps
// them whole (it answers `@@DOZOD-NOTICES` with their result). A gateway
// that does not know the statement refuses it as a syntax error; no
// transaction is open yet, so the refusal changes nothing.
bool GatewayKeepsNotices(Connection* dbc);

// Replaces *notices, the records of a statement reply's notices, by the
// whole notices of that statement when the gateway keeps them; leaves them
// as they are when the reading fails.
void ReadWholeNotices(Connection* dbc, std::vector<DiagRecord>* notices);

}  // namespace lm::driver

#endif  // LM_DRIVER_NOTICES_H_
