#include "common/row_pieces.h"

#include <algorithm>

namespace lm::rowtext {
namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Reads a decimal number without sign or leading zero, ended by end, from
// *text; false when there is none or it passes max.
bool ReadNumber(std::string_view* text, char end, uint64_t max, uint64_t* out) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>((*text)[i] - '0');
    if (value > max) return false;
    ++i;
  }
  if (i == 0 || i == text->size() || (*text)[i] != end) return false;
  if (i > 1 && (*text)[0] == '0') return false;
  *out = value;
  text->remove_prefix(i + 1);
  return true;
}

}  // namespace

size_t PieceEnd(std::string_view line, size_t begin, size_t room) {
  if (line.size() - begin <= room) return line.size();
  size_t end = begin + room;
  // At most three bytes of a character before its last: never back past
  // begin, so that a piece always moves on.
  for (size_t back = 0;
       back < 3 && end > begin + 1 && IsContinuationByte(line[end]); ++back) {
    --end;
  }
  return end;
}

int32_t PieceCount(std::string_view line, size_t room) {
  int32_t count = 0;
  for (size_t begin = 0; begin < line.size();
       begin = PieceEnd(line, begin, room)) {
    ++count;
  }
  return count;
}

void AppendPiece(std::string_view piece, int32_t number, int32_t count,
                 size_t total, std::string* out, BinaryForm form) {
  out->append(kPieceMark);
  out->append(std::to_string(number));
  out->push_back('/');
  out->append(std::to_string(count));
  out->push_back(' ');
  out->append(std::to_string(piece.size()));
  out->push_back(' ');
  out->append(std::to_string(total));
  if (form == BinaryForm::kBase64) out->append(kBase64PieceForm);
  out->push_back('\n');
  out->append(piece);
}

PieceJoiner::Result PieceJoiner::Add(std::string_view information,
                                     size_t max_total, std::string* error) {
  const auto damaged = [&](std::string why) {
    if (error) *error = std::move(why);
    return Result::kDamaged;
  };
  if (!IsPiece(information)) return damaged("the trip carries no piece");
  std::string_view text = information.substr(kPieceMark.size());
  uint64_t number, count, bytes, total;
  if (!ReadNumber(&text, '/', INT32_MAX, &number) ||
      !ReadNumber(&text, ' ', INT32_MAX, &count) ||
      !ReadNumber(&text, ' ', UINT32_MAX, &bytes)) {
    return damaged("the piece's header cannot be read");
  }
  BinaryForm form = BinaryForm::kHex;
  if (!ReadNumber(&text, '\n', UINT64_MAX / 2, &total)) {
    // The form follows TOTAL's blank: "base64" and the newline.
    const std::string_view name = kBase64PieceForm.substr(1);
    std::string_view rest = text;
    if (!ReadNumber(&rest, ' ', UINT64_MAX / 2, &total) ||
        rest.size() <= name.size() || rest.substr(0, name.size()) != name ||
        rest[name.size()] != '\n') {
      return damaged("the piece's header cannot be read");
    }
    text = rest.substr(name.size() + 1);
    form = BinaryForm::kBase64;
  }
  if (form == BinaryForm::kBase64 && !accept_base64_) {
    return damaged(
        "the row's binary values are in base64, which this reader did not "
        "ask for");
  }
  if (number == 0 || count < 2 || number > count || bytes == 0) {
    return damaged("the piece's header gives piece " + std::to_string(number) +
                   " of " + std::to_string(count) + " with " +
                   std::to_string(bytes) + " bytes");
  }
  if (text.size() != bytes) {
    return damaged("the piece carries " + std::to_string(text.size()) +
                   " bytes where its header gives " + std::to_string(bytes));
  }
  if (total > max_total) {
    return damaged("the row is " + std::to_string(total) +
                   " bytes long, more than the " + std::to_string(max_total) +
                   " bytes this client takes");
  }
  if (static_cast<int32_t>(number) != next_) {
    return damaged("piece " + std::to_string(number) + " came where piece " +
                   std::to_string(next_) + " was due");
  }
  if (number > 1 && (count != static_cast<uint64_t>(count_) ||
                     total != static_cast<uint64_t>(total_) || form != form_)) {
    return damaged("piece " + std::to_string(number) +
                   " belongs to another row than the pieces before it");
  }
  const size_t joined = (number == 1 ? 0 : line_.size()) + bytes;
  const bool last = number == count;
  if (joined > total || (last && joined != total) ||
      (!last && joined == total)) {
    return damaged("the pieces come to " + std::to_string(joined) +
                   " bytes of a row of " + std::to_string(total) +
                   (last ? " at its last piece" : " before its last piece"));
  }
  if (number == 1) {
    line_.clear();
    // Room for the whole row at once, but never more than a bounded guess
    // before the bytes have come.
    line_.reserve(std::min<size_t>(total, size_t{64} << 20));
    count_ = static_cast<int32_t>(count);
    total_ = total;
    form_ = form;
  }
  line_.append(text);
  if (last) {
    next_ = 1;
    return Result::kComplete;
  }
  next_ = static_cast<int32_t>(number) + 1;
  return Result::kMore;
}

void PieceJoiner::Reset() {
  std::string().swap(line_);
  next_ = 1;
  count_ = 0;
  total_ = 0;
  form_ = BinaryForm::kHex;
}

}  // namespace lm::rowtext
