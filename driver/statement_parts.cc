// Sending long statements in parts.
#include "driver/statement_parts.h"

#include <cstring>
#include <cwchar>
#include <memory>

#include "driver/module_records.h"
#include "driver/text_encoding.h"

namespace lm::driver {
namespace {

constexpr char kMarker[] = "@@DOZOD-PART ";
// Room kept in each part for its header: the marker and four numbers of at
// most ten digits, three blanks, a slash and a newline.
constexpr size_t kHeaderRoom = sizeof kMarker - 1 + 4 * 10 + 5;

// In UTF-8, continuation bytes have 10 as their top two bits: 0xA9 & 0xC0 is 0x80, while the lead
// byte 0xC3 gives 0xC0.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of each character of text, in order.
std::vector<size_t> CharacterLengths(std::string_view text, bool utf8) {
  // The lengths add up to text.size(), which SplitIntoParts relies on to cut by byte offset. In
  // UTF-8, "aé€" gives 1, 2 and 3.
  std::vector<size_t> lengths;
  size_t i = 0;
  std::mbstate_t state{};
  while (i < text.size()) {
    size_t n = 1;
    if (utf8) {
      // As the gateway counts: a character begins at every byte that is no
      // continuation byte.
      while (i + n < text.size() &&
             IsContinuation(static_cast<unsigned char>(text[i + n]))) {
        ++n;
      }
    } else {
      const size_t got = std::mbrlen(text.data() + i, text.size() - i, &state);
      // An invalid or incomplete sequence, or a NUL, counts as one character of one byte, so the
      // loop always moves on. The state is reset because it cannot be relied on after a failed
      // conversion.
      if (got == static_cast<size_t>(-1) || got == static_cast<size_t>(-2) ||
          got == 0) {
        state = std::mbstate_t{};
      } else {
        n = got;
      }
    }
    lengths.push_back(n);
    i += n;
  }
  return lengths;
}

}  // namespace

std::vector<std::string> SplitIntoParts(std::string_view sql,
                                        size_t field_width, bool utf8) {
  // The subtraction is unsigned, so field_width must be larger than kHeaderRoom + 1. A width of 62
  // leaves 3 bytes for text.
  const size_t room = field_width - 1 - kHeaderRoom;
  struct Piece {
    // A view into sql, copied only when the part is put together.
    std::string_view text;
    size_t characters;
  };
  std::vector<Piece> pieces;
  size_t total = 0;
  size_t begin = 0, bytes = 0, characters = 0;
  for (size_t length : CharacterLengths(sql, utf8)) {
    // With room for 3 bytes, "aé€" splits after "aé" (1 + 2 = 3), since adding 3 more would make
    // 6. The test for bytes > 0 keeps an empty piece from being stored.
    if (bytes + length > room && bytes > 0) {
      pieces.push_back({sql.substr(begin, bytes), characters});
      begin += bytes;
      bytes = characters = 0;
    }
    bytes += length;
    ++characters;
    ++total;
  }
  if (bytes > 0) pieces.push_back({sql.substr(begin, bytes), characters});
  std::vector<std::string> parts;
  parts.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Written in a second pass because each header needs the number of pieces and the total of
    // characters. The example above gets "1/2 2 3" and "2/2 1 3" after the marker: part and parts,
    // characters in this part, characters in all.
    std::string part = kMarker + std::to_string(i + 1) + "/" +
                       std::to_string(pieces.size()) + " " +
                       std::to_string(pieces[i].characters) + " " +
                       std::to_string(total) + "\n";
    part.append(pieces[i].text);
    parts.push_back(std::move(part));
  }
  return parts;
}

bool SendStatementText(const login_dialog::Module& api, int32_t handle,
                       bool execute, const std::string& sql,
                       StatementResult* result, const Dialect& dialect,
                       Diagnostics* diag) {
  const char* name = execute ? "ORVA_SQLExecute" : "ORVA_SQLPrepare";
  const auto send = [&](std::string_view text) {
    std::unique_ptr<StatementRequest> request =
        MakeStatementRequest(handle, text);
    if (request == nullptr) {
      diag->Add("HY000", "the SQL text does not fit the module's record");
      return false;
    }
    std::memset(result, 0, sizeof *result);
    int32_t rc =
        execute ? api.execute(*request, result) : api.prepare(*request, result);
    if (rc != ORVA_SUCCESS) {
      diag->Add(ModuleCallFailed(name));
      return false;
    }
    return true;
  };
  if (sql.compare(0, sizeof kMarker - 1, kMarker) == 0) {
    // Only the driver's own parts begin so: a text of the application's that
    // did would join, or break, a statement in parts.
    diag->Add("42000", std::string("the SQL text begins with '") + kMarker +
                           "', which marks the parts of long statements");
    return false;
  }
  constexpr size_t kField = sizeof(StatementRequest::sql_statement);
  if (FitsField(sql, kField)) return send(sql);
  const std::vector<std::string> parts =
      SplitIntoParts(sql, kField, NarrowCodeset() == "UTF-8");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!send(parts[i])) return false;
    if (auto failure = StatementError(*result, dialect)) {
      diag->Add(std::move(*failure));
      return false;
    }
    if (FieldText(result->class_name) != "StatementPart") {
      diag->Add("HY000", "the SQL text has " + std::to_string(sql.size()) +
                             " bytes and goes to the gateway in " +
                             std::to_string(parts.size()) +
                             " parts, but the gateway did not take part " +
                             std::to_string(i + 1) +
                             " as one; it takes statements of at most " +
                             std::to_string(kField - 1) + " bytes");
      return false;
    }
  }
  return send(parts.back());
}

}  // namespace lm::driver
