// Feeds the reply readers: the input is a gateway reply, read for its single
// value and walked Arg by Arg into each of the three result records, as the
// flows do, with one document serving every input as one serves a whole
// connection. Each input is read twice: with UTF-8 as the host's character
// set (the C locale), and with CP1252, a set into which the document's values
// are converted and which lacks some bytes, in a locale built at start-up.
//
// Each record lies in a block followed by guard bytes, and starts out filled
// with a pattern. Afterwards, any failure of which traps:
//   - the guard bytes are as they were: nothing is written past the record;
//   - a field whose name no Arg carried still holds the pattern;
//   - a text field whose name came holds the start of the last value given
//     for it, at most width-1 bytes, and NUL bytes to its end;
//   - when the reply has a single value, the walk succeeds and hands that
//     value on first.
#include <locale.h>
#include <sanitizer/lsan_interface.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/record_fields.h"
#include "fuzz/fuzz_support.h"
#include "login_dialog.h"
#include "messaging/reply_document.h"
#include "messaging/reply_readers.h"

namespace {

constexpr unsigned char kPattern = 0xA5;
constexpr size_t kGuardBytes = 64;

// The fields of the records as the public header lays them out, kept apart
// from the bridge's own tables so that those are checked, not trusted.
struct Field {
  const char* name;
  size_t offset;
  size_t width;
  bool text;
};

#define TEXT(record, field) \
  { #field, offsetof(record, field), sizeof(record::field), true }
#define DECIMAL(record, field) \
  { #field, offsetof(record, field), sizeof(int32_t), false }

const Field kConnectionFields[] = {
    DECIMAL(ConnectionResult, env_handle),
    DECIMAL(ConnectionResult, connection_handle),
    DECIMAL(ConnectionResult, port_number),
    TEXT(ConnectionResult, server_id),
    DECIMAL(ConnectionResult, no_of_result_sets),
    DECIMAL(ConnectionResult, native_error_code),
    TEXT(ConnectionResult, error),
    TEXT(ConnectionResult, information),
};
const Field kStatementFields[] = {
    TEXT(StatementResult, class_name),
    DECIMAL(StatementResult, no_of_columns),
    TEXT(StatementResult, display_column),
    DECIMAL(StatementResult, VEP_error_code),
    TEXT(StatementResult, error_text),
    DECIMAL(StatementResult, no_of_tags),
};
const Field kFetchFields[] = {
    DECIMAL(FetchResult, no_of_result_sets),
    DECIMAL(FetchResult, native_error_code),
    TEXT(FetchResult, error),
    TEXT(FetchResult, information),
};

#undef TEXT
#undef DECIMAL

// Hands every Arg on to the record's filler and keeps the last value of
// each name, and the first pair handed on.
class Recorder : public lm::ArgHandler {
 public:
  explicit Recorder(lm::ArgHandler& filler) : filler_(filler) {}
  void OnArg(std::string_view name, std::string_view value) override {
    if (!first_value_) first_value_ = std::string(value);
    last_values_[std::string(name)] = std::string(value);
    filler_.OnArg(name, value);
  }
  const std::optional<std::string>& first_value() const { return first_value_; }
  const std::map<std::string, std::string>& last_values() const {
    return last_values_;
  }

 private:
  lm::ArgHandler& filler_;
  std::optional<std::string> first_value_;
  std::map<std::string, std::string> last_values_;
};

bool AllPattern(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != kPattern) return false;
  }
  return true;
}

void CheckTextField(const unsigned char* field, size_t width,
                    std::string_view value) {
  size_t copied = value.size() < width - 1 ? value.size() : width - 1;
  LM_FUZZ_CHECK(std::memcmp(field, value.data(), copied) == 0);
  for (size_t i = copied; i < width; ++i) LM_FUZZ_CHECK(field[i] == '\0');
}

lm::ReplyDocument* g_document = nullptr;  // serves every input
locale_t g_cp1252 = static_cast<locale_t>(0);

// Walks reply into a fresh, guarded Record and checks it; returns the walk's
// result and its first value.
template <typename Record, size_t N>
std::pair<int, std::optional<std::string>> WalkInto(
    std::string_view reply, lm::RecordFiller (*make_filler)(Record*),
    const Field (&fields)[N]) {
  struct Guarded {
    Record record;
    unsigned char guard[kGuardBytes];
  };
  auto block = std::make_unique<Guarded>();
  std::memset(block.get(), kPattern, sizeof(Guarded));

  lm::RecordFiller filler = make_filler(&block->record);
  Recorder recorder(filler);
  int result = lm::for_each_arg(*g_document, reply, recorder);
  LM_FUZZ_CHECK(result == 0 || result == -1);

  LM_FUZZ_CHECK(AllPattern(block->guard, kGuardBytes));
  const auto* bytes = reinterpret_cast<const unsigned char*>(&block->record);
  for (const Field& field : fields) {
    auto given = recorder.last_values().find(field.name);
    if (given == recorder.last_values().end()) {
      LM_FUZZ_CHECK(AllPattern(bytes + field.offset, field.width));
    } else if (field.text) {
      CheckTextField(bytes + field.offset, field.width, given->second);
    }
  }
  return {result, recorder.first_value()};
}

// The locale C.CP1252, built with localedef into the temporary folder (the
// system carries only UTF-8 locales). Ends the process when it cannot be
// built: the conversions would then go untested without a word.
locale_t BuildCp1252Locale() {
  std::string folder = lm::fuzz::ProcessTempDir() + "/locales";
  lm::fuzz::MakeFolders(folder);
  std::string command =
      "localedef -c -i C -f CP1252 '" + folder + "/C.CP1252' >/dev/null 2>&1";
  (void)::system(command.c_str());  // judged by newlocale below
  lm::fuzz::SetEnv("LOCPATH", folder);
  // glibc drops the copy of LOCPATH it makes here, once; not ours to find.
  __lsan_disable();
  locale_t locale =
      ::newlocale(LC_ALL_MASK, "C.CP1252", static_cast<locale_t>(0));
  __lsan_enable();
  ::unsetenv("LOCPATH");
  if (locale == static_cast<locale_t>(0)) {
    ::fprintf(stderr, "fuzz set-up: localedef cannot build C.CP1252 in %s\n",
              folder.c_str());
    ::abort();
  }
  return locale;
}

void ReadReply(std::string_view reply) {
  std::optional<std::string> single = lm::read_single_value(*g_document, reply);

  auto connection =
      WalkInto(reply, lm::ConnectionResultFiller, kConnectionFields);
  auto statement = WalkInto(reply, lm::StatementResultFiller, kStatementFields);
  auto fetch = WalkInto(reply, lm::FetchResultFiller, kFetchFields);

  // The same reply walks the same way whichever record it fills.
  LM_FUZZ_CHECK(statement == connection);
  LM_FUZZ_CHECK(fetch == connection);
  if (single) {
    LM_FUZZ_CHECK(connection.first == 0);
    LM_FUZZ_CHECK(connection.second == single);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lm::fuzz::SilenceMessages();
  static std::unique_ptr<lm::ReplyDocument> document =
      lm::ReplyDocument::Create();
  if (document == nullptr) __builtin_trap();
  g_document = document.get();
  g_cp1252 = BuildCp1252Locale();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply = lm::fuzz::AsText(data, size);
  ReadReply(reply);
  locale_t before = ::uselocale(g_cp1252);
  ReadReply(reply);
  ::uselocale(before);
  return 0;
}
