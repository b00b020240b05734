// Joining the parts of long statements.
#include "gateway/statement_parts.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "gateway/method_replies.h"
#include "gateway/reply_writer.h"

namespace lm::gateway {
namespace {

// Sorts each request text into a whole statement, a kept piece, a finished statement or a refusal.
// Take parses the header, tests the piece against it and the limits, then matches it with what the
// handle has begun and either keeps it or joins the whole. Parts must come in order from 1, and a
// refusal at any step drops the handle's earlier pieces. Each kept piece is charged to its entry,
// to the object's bytes_ and to the process-wide g_pending_total; the three must rise and fall
// together, or the limits drift.
constexpr std::string_view kMarker = "@@DOZOD-PART ";
// What a begun statement costs besides its pieces, counted against the
// limits, so that many handles with short pieces are bounded too.
constexpr int64_t kEntryCost = 256;

std::mutex g_config_lock;
StatementPartsConfig g_config;

// The bytes kept by every service, and by the services of each user (a
// user's entry goes when its bytes do).
std::mutex g_pending_lock;
int64_t g_pending_total = 0;
std::unordered_map<std::string, int64_t> g_pending_by_user;

// Counts charge more for user's services; false, counting nothing, when
// the user's share (then *over_user) or the pool of all would be exceeded.
bool ChargePending(const std::string& user, int64_t charge,
                   const StatementPartsConfig& config, bool* over_user) {
  std::lock_guard<std::mutex> lock(g_pending_lock);
  int64_t& mine = g_pending_by_user[user];
  *over_user = mine + charge > config.max_pending_bytes_per_user;
  if (*over_user || g_pending_total + charge > config.max_pending_bytes_total) {
    if (mine == 0) g_pending_by_user.erase(user);
    return false;
  }
  mine += charge;
  g_pending_total += charge;
  return true;
}

void ReleasePending(const std::string& user, int64_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(g_pending_lock);
  g_pending_total -= bytes;
  auto it = g_pending_by_user.find(user);
  if (it != g_pending_by_user.end() && (it->second -= bytes) <= 0)
    g_pending_by_user.erase(it);
}

// Returns a copy, so that Take works with one consistent set of limits even if Configure runs
// meanwhile.
StatementPartsConfig Settings() {
  std::lock_guard<std::mutex> lock(g_config_lock);
  return g_config;
}

// A decimal number without sign or leading zero, ended by `end`, at *at;
// moves *at past the end character.
bool ReadNumber(std::string_view text, size_t* at, char end, int64_t* value) {
  size_t i = *at;
  int64_t n = 0;
  const size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // At most 12 digits, so a value stays below 10^12 and neither n nor the sums made from it in
    // Take can overflow.
    if (i - first >= 12) return false;
    n = n * 10 + (text[i] - '0');
    ++i;
  }
  // "0" passes, "07" and an empty number do not. On failure *at and *value are left as they were.
  if (i == first || (text[first] == '0' && i - first > 1)) return false;
  if (i >= text.size() || text[i] != end) return false;
  *value = n;
  *at = i + 1;
  return true;
}

// Characters (UTF-8 code points: bytes that are no continuation byte).
int64_t Characters(std::string_view text) {
  int64_t n = 0;
  // "é" is the bytes C3 A9: C3 counts, A9 & C0 is 80 and does not, so the result is 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string Refusal(const std::string& why) {
  return ErrorReply(
      ReplyKind::kStatement, kGatewayError,
      "statement part refused: " + why + "; nothing of the statement has run");
}

std::string KeptReply() {
  return ReplyWriter()
      .Add("class_name", "StatementPart")
      .Add("no_of_columns", 0)
      .Add("display_column", "")
      .Add("VEP_error_code", 0)
      .Add("error_text", "")
      .Add("no_of_tags", -1)
      .Finish();
}

}  // namespace

void StatementParts::Configure(const StatementPartsConfig& config) {
  std::lock_guard<std::mutex> lock(g_config_lock);
  g_config = config;
}

// The process-wide total outlives this object; charges not given back here would count against the
// other services for good.
StatementParts::~StatementParts() { Clear(); }

void StatementParts::SetUser(const std::string& user) {
  Clear();
  user_ = user;
}

void StatementParts::Clear() {
  begun_.clear();
  ReleasePending(user_, bytes_);
  bytes_ = 0;
}

void StatementParts::Drop(int32_t handle) {
  auto it = begun_.find(handle);
  if (it == begun_.end()) return;
  bytes_ -= it->second.charged;
  ReleasePending(user_, it->second.charged);
  begun_.erase(it);
}

PartOutcome StatementParts::Take(int32_t handle, const std::string& text,
                                 std::string* statement, std::string* reply) {
  const StatementPartsConfig config = Settings();
  if (!config.enabled || text.compare(0, kMarker.size(), kMarker) != 0) {
    Drop(handle);
    return PartOutcome::kWhole;
  }
  const std::string_view all(text);
  size_t at = kMarker.size();
  int64_t number, count, characters, total;
  if (!ReadNumber(all, &at, '/', &number) ||
      !ReadNumber(all, &at, ' ', &count) ||
      !ReadNumber(all, &at, ' ', &characters) ||
      !ReadNumber(all, &at, '\n', &total) || number < 1 || count < 2 ||
      number > count || characters < 1) {
    Drop(handle);
    *reply = Refusal(
        "the header line is not @@DOZOD-PART N/COUNT "
        "CHARACTERS TOTAL with 1 <= N <= COUNT, COUNT >= 2 and "
        "CHARACTERS >= 1");
    return PartOutcome::kRefused;
  }
  const std::string_view piece = all.substr(at);
  const auto refuse = [&](const std::string& why) {
    Drop(handle);
    *reply =
        Refusal("part " + std::to_string(number) + "/" + std::to_string(count) +
                " of statement handle " + std::to_string(handle) + ": " + why);
    return PartOutcome::kRefused;
  };
  if (Characters(piece) != characters) {
    return refuse("its header gives " + std::to_string(characters) +
                  " characters and it holds " +
                  std::to_string(Characters(piece)));
  }
  if (total > config.max_statement_bytes) {  // a character is a byte or more
    return refuse("the statement has " + std::to_string(total) +
                  " characters, more than the gateway's " +
                  std::to_string(config.max_statement_bytes) +
                  " bytes (max_statement_bytes)");
  }
  if (number == 1) {
    Drop(handle);
    begun_[handle] = Begun{count, 0, total, 0, std::string()};
  }
  auto it = begun_.find(handle);
  if (it == begun_.end()) {
    return refuse(
        "no statement was begun under this handle (part 1 comes "
        "first; a refused part drops what was begun)");
  }
  Begun& begun = it->second;
  if (begun.count != count || begun.total != total ||
      begun.received + 1 != number) {
    return refuse("the statement begun under this handle expects part " +
                  std::to_string(begun.received + 1) + "/" +
                  std::to_string(begun.count) + " of " +
                  std::to_string(begun.total) + " characters");
  }
  if (begun.characters + characters > total ||
      (number == count && begun.characters + characters != total)) {
    return refuse("its pieces come to " +
                  std::to_string(begun.characters + characters) +
                  " characters of a statement of " + std::to_string(total));
  }
  const auto size = static_cast<int64_t>(piece.size());
  const auto joined = static_cast<int64_t>(begun.text.size()) + size;
  if (joined > config.max_statement_bytes) {
    return refuse("the statement would be longer than the gateway's " +
                  std::to_string(config.max_statement_bytes) +
                  " bytes (max_statement_bytes)");
  }
  if (number < count) {
    const int64_t charge = size + (number == 1 ? kEntryCost : 0);
    if (bytes_ + charge > config.max_pending_bytes) {
      return refuse(
          "the unfinished statements of this client would hold "
          "more than " +
          std::to_string(config.max_pending_bytes) +
          " bytes (max_pending_bytes)");
    }
    bool over_user = false;
    if (!ChargePending(user_, charge, config, &over_user)) {
      return refuse(
          over_user
              ? "the unfinished statements of this client's user, all its "
                "ODBC services together, would hold more than " +
                    std::to_string(config.max_pending_bytes_per_user) +
                    " bytes (max_pending_bytes_per_user)"
              : "the unfinished statements of all clients would hold "
                "more than " +
                    std::to_string(config.max_pending_bytes_total) +
                    " bytes (max_pending_bytes_total)");
    }
    bytes_ += charge;
    begun.charged += charge;
    begun.text.append(piece);
    begun.characters += characters;
    begun.received = number;
    *reply = KeptReply();
    return PartOutcome::kKept;
  }
  *statement = std::move(begun.text);
  statement->append(piece);
  bytes_ -= begun.charged;
  ReleasePending(user_, begun.charged);
  begun_.erase(it);
  return PartOutcome::kJoined;
}

}  // namespace lm::gateway
