// The module's records, as the driver fills them and reads them: the one
// place that knows their fixed fields.
//
// Every record handed to the module starts as zero bytes (a FetchResult
// reused from trip to trip, where the driver reads it: ClearedFetchResult):
// the module never clears a result record before it fills it, so a field
// the reply does not carry reads as 0 or as the empty text. A text goes into a
// fixed field of a request only whole: the module reads a field up to its first
// NUL, so a text that the field would cut, or one that holds a NUL, would run
// as a different text and is refused instead. Result records are large
// (ConnectionResult and FetchResult about 25 KB each) and live on the heap.
// No shared state.
#ifndef LM_DRIVER_MODULE_RECORDS_H_
#define LM_DRIVER_MODULE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "login_dialog.h"

namespace lm::driver {

struct ConnectArgs;

// The text of a fixed-width record field, read up to its first NUL and never
// past its end.
std::string_view FieldText(const char* field, size_t width);
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// True when text fits whole into a field of `width` bytes with its NUL: it
// is shorter than width and holds no NUL.
bool FitsField(std::string_view text, size_t width);

// Copies text into a zeroed field of `width` bytes when FitsField; false,
// with the field unchanged, when it does not fit.
bool CopyField(std::string_view text, char* field, size_t width);

// The ConnectionRequest of a connect: pointers to the texts of *args (which
// must outlive the request and are not copied), no gateway reference (the
// login prompt puts the saved or the dialog's one there), and the prompt.
ConnectionRequest MakeConnectionRequest(ConnectArgs* args);

// A StatementRequest for the statement numbered statement_handle with the
// text sql, zero elsewhere; null when sql does not fit whole.
std::unique_ptr<StatementRequest> MakeStatementRequest(int32_t statement_handle,
                                                       std::string_view sql);

// Result records of zero bytes.
std::unique_ptr<ConnectionResult> NewConnectionResult();
std::unique_ptr<StatementResult> NewStatementResult();

// The statement's FetchResult (made on first use, then reused: it is large),
// cleared for the next call that fills it: zero bytes when it is new; then
// its numbers and the first byte of each text, which is all that FieldText
// reads of a text the reply does not carry (the module fills a text it
// copies with NUL bytes to the field's end).
FetchResult* ClearedFetchResult(std::unique_ptr<FetchResult>* record);

}  // namespace lm::driver

#endif  // LM_DRIVER_MODULE_RECORDS_H_
