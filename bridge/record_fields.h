// The two conversions every result record uses, and the tables that say
// which reply name fills which field of which record.
#ifndef LM_BRIDGE_RECORD_FIELDS_H_
#define LM_BRIDGE_RECORD_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "login_dialog.h"
#include "messaging/reply_readers.h"

namespace lm {

// Copies a reply value into a fixed-size text field: at most width-1 bytes,
// a NUL after them, and NUL bytes to the end of the field.
void CopyText(std::string_view value, char* field, size_t width);

// Reads a reply value as a signed decimal integer: leading white space is
// skipped, reading stops at the first character that cannot continue the
// number, and a value that does not begin with a number gives 0. A number
// beyond the 32-bit range gives INT32_MAX or INT32_MIN.
int32_t ParseDecimal(std::string_view value);

// One field of a result record that a reply Arg fills.
struct RecordField {
  const char* name;  // the Arg name, compared exactly, with case
  enum Kind { kText, kDecimal } kind;
  size_t offset;  // of the field within its record
  size_t width;   // bytes, for kText
};

// Fills the fields of one record from the Args handed to it; names the table
// does not know are passed over, and a name that comes again overwrites.
class RecordFiller : public ArgHandler {
 public:
  // record must be valid for the filler's lifetime; fields has count rows.
  RecordFiller(void* record, const RecordField* fields, size_t count)
      : record_(static_cast<char*>(record)), fields_(fields), count_(count) {}
  void OnArg(std::string_view name, std::string_view value) override;

 private:
  char* record_;
  const RecordField* fields_;
  size_t count_;
};

RecordFiller ConnectionResultFiller(ConnectionResult* result);
RecordFiller StatementResultFiller(StatementResult* result);
RecordFiller FetchResultFiller(FetchResult* result);

}  // namespace lm

#endif  // LM_BRIDGE_RECORD_FIELDS_H_
