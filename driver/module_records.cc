// Filling and reading the module's records.
#include "driver/module_records.h"

#include <cstring>

#include "driver/connection.h"

namespace lm::driver {

std::string_view FieldText(const char* field, size_t width) {
  // The search stops at width, so a field filled to its last byte without a NUL yields all of it:
  // "AB\0X" in 4 bytes gives "AB", "ABCD" gives all four. The view points into the record and is
  // valid only while that record lives unchanged.
  const void* nul = std::memchr(field, '\0', width);
  return std::string_view(
      field,
      nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : width);
}

bool FitsField(std::string_view text, size_t width) {
  // Strictly less, to leave a byte for the NUL: an 8-byte field takes at most 7 characters.
  return text.size() < width && text.find('\0') == std::string_view::npos;
}

bool CopyField(std::string_view text, char* field, size_t width) {
  if (!FitsField(text, width)) return false;
  // No NUL is written here; the zero bytes already in the field end the text.
  std::memcpy(field, text.data(), text.size());
  return true;
}

ConnectionRequest MakeConnectionRequest(ConnectArgs* args) {
  ConnectionRequest request{};
  request.user = args->user.data();
  request.password = args->password.data();
  request.group = args->group.data();
  request.role = args->role.data();
  request.gateway_ior = nullptr;
  request.prompt = args->prompt ? 1 : 0;
  return request;
}

std::unique_ptr<StatementRequest> MakeStatementRequest(int32_t statement_handle,
                                                       std::string_view sql) {
  auto request = std::make_unique<StatementRequest>();
  // Must come before the fields are set, as CopyField relies on it.
  std::memset(request.get(), 0, sizeof *request);
  request->statement_handle = statement_handle;
  if (!CopyField(sql, request->sql_statement, sizeof request->sql_statement)) {
    return nullptr;
  }
  return request;
}

std::unique_ptr<ConnectionResult> NewConnectionResult() {
  auto result = std::make_unique<ConnectionResult>();
  std::memset(result.get(), 0, sizeof *result);
  return result;
}

std::unique_ptr<StatementResult> NewStatementResult() {
  auto result = std::make_unique<StatementResult>();
  std::memset(result.get(), 0, sizeof *result);
  return result;
}

FetchResult* ClearedFetchResult(std::unique_ptr<FetchResult>* record) {
  if (!*record) {
    *record = std::make_unique<FetchResult>();
    std::memset(record->get(), 0, sizeof **record);
    return record->get();
  }
  // The numbers, and each text up to its first byte: the module fills a
  // text it copies to the field's end, and a text is read up to its first
  // NUL, so what a former trip left after it is never read. Clearing the
  // whole record (25 KB) would cost more than the trip's own reading.
  FetchResult* r = record->get();
  r->no_of_result_sets = 0;
  r->native_error_code = 0;
  r->error[0] = '\0';
  r->information[0] = '\0';
  return r;
}

}  // namespace lm::driver
