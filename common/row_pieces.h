// A row longer than one fetch trip, sent in pieces over several trips
// (docs/information_format.md, "Rows longer than a trip"): the gateway cuts
// the row's text (its line of the row text, newline included) into pieces
// that each fit one trip's `information` with a header line before them,
// and its clients join the pieces back into the row's line. The trip of a
// piece carries no whole row (`no_of_result_sets` 0) and the gateway's error
// code with an error text, so that a reader that does not join pieces stops
// there as it stops at any error, and never takes a piece for rows.
//
// The cutting and the header are pure functions, safe from any thread; a
// PieceJoiner has one owner.
#ifndef LM_COMMON_ROW_PIECES_H_
#define LM_COMMON_ROW_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lm::rowtext {

// What begins the information text of a trip that carries a piece.
inline constexpr std::string_view kPieceMark = "@@DOZOD-PIECE ";

// What a piece's header line carries after its numbers when the row's
// binary values are in base64 (docs/information_format.md, "Binary values in
// pieces"): a reader that does not know it cannot read the header, and so
// refuses the row rather than misreading it.
inline constexpr std::string_view kBase64PieceForm = " base64";

// The most bytes of a piece's header line (the mark, three numbers of at
// most ten digits and BYTES of at most five, '/', two blanks, the form, the
// newline), so that a piece of
// PieceRoom(limit) bytes always fits a trip of limit bytes with its header.
inline constexpr size_t kPieceHeaderBytes = 64;
constexpr size_t PieceRoom(size_t trip_limit) {
  return trip_limit - kPieceHeaderBytes;
}

// Where the piece of line that begins at begin ends: begin + room, or the
// end of line, moved back to the start of a UTF-8 character when that would
// cut one (a piece is valid UTF-8 whenever the line is). begin < line.size().
size_t PieceEnd(std::string_view line, size_t begin, size_t room);

// The number of pieces line is cut into with pieces of at most room bytes.
int32_t PieceCount(std::string_view line, size_t room);

// The setting statement that asks for base64 in rows that come in pieces.
inline constexpr std::string_view kBase64InPieces =
    "@@DOZOD-SET binary_in_pieces=base64";

// How a row's binary values are written: as the row text writes them
// anywhere (hex), or in base64 (rowtext::AppendBase64Field).
enum class BinaryForm { kHex, kBase64 };

// Appends the information text of one piece to *out: the header line
// "@@DOZOD-PIECE NUMBER/COUNT BYTES TOTAL" (with kBase64PieceForm before its
// newline for kBase64) and the piece's bytes.
void AppendPiece(std::string_view piece, int32_t number, int32_t count,
                 size_t total, std::string* out,
                 BinaryForm form = BinaryForm::kHex);

// Whether an information text carries a piece (begins with kPieceMark).
inline bool IsPiece(std::string_view information) {
  return information.substr(0, kPieceMark.size()) == kPieceMark;
}

// Joins the pieces of one row, trip by trip. Not thread-safe.
class PieceJoiner {
 public:
  enum class Result {
    kMore,      // a piece was taken; the row goes on in the next trip
    kComplete,  // the row's line is whole: line() holds it
    kDamaged,   // the piece does not follow the ones before; *error says why
  };

  // Takes the information text of one trip that carries a piece. A damaged
  // piece leaves what was joined so far as it was (a retry of the same trip
  // may still follow). The joined text grows to at most max_total bytes: a
  // header announcing more is damaged.
  Result Add(std::string_view information, size_t max_total,
             std::string* error);

  // Whether pieces whose binary values are in base64 are taken (the reader
  // asked for them); otherwise such a piece is damaged. Off at first.
  void AcceptBase64(bool accept) { accept_base64_ = accept; }
  // The form of the binary values of the complete row (line()).
  BinaryForm form() const { return form_; }

  // Whether a row was begun and is not complete yet.
  bool pending() const { return next_ > 1; }
  // The line of the complete row; valid until the next Add or Reset.
  std::string_view line() const { return line_; }
  // Forgets the row and gives its memory back.
  void Reset();

 private:
  std::string line_;
  int32_t next_ = 1;  // the number of the piece expected next
  int32_t count_ = 0;
  size_t total_ = 0;
  BinaryForm form_ = BinaryForm::kHex;
  bool accept_base64_ = false;
};

}  // namespace lm::rowtext

#endif  // LM_COMMON_ROW_PIECES_H_
