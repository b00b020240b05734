// The whole notices of a client's last statement, as rows it fetches: the
// statement `@@DOZOD-NOTICES` (docs/information_format.md, "Notices").
//
// A statement reply carries its notices in error_text, at most 500 bytes;
// a client that wants them whole sends `@@DOZOD-NOTICES` with SQLExecute
// under a handle of its own right after, and fetches the result: one row a
// piece of a notice's line, the pieces of one notice in order. A gateway
// that does not know the statement hands it to its database, which refuses
// it as a syntax error, as it refuses a session setting.
#ifndef LM_GATEWAY_NOTICE_ROWS_H_
#define LM_GATEWAY_NOTICE_ROWS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/database.h"

namespace lm::gateway {

// The most bytes of one piece (four times as many, escaped, still fit a
// trip): a notice's line of more comes in several rows, cut at the start
// of a UTF-8 character.
inline constexpr size_t kNoticePieceBytes = 6000;

// True when sql is exactly `@@DOZOD-NOTICES`.
bool IsNoticesRequest(std::string_view sql);

// A statement whose rows are the pieces of the lines (each "STATE
// SEVERITY:  MESSAGE", without its newline): the columns `notice` (its
// number, from 1) and `text` (the piece).
std::unique_ptr<Statement> NoticeRows(std::vector<std::string> lines);

}  // namespace lm::gateway

#endif  // LM_GATEWAY_NOTICE_ROWS_H_
