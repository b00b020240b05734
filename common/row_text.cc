// Row text: the escapes written field by field, runs of bytes that need
// none copied at once, and decoding in one pass over the text with fields
// unescaped straight into the batch's buffer.
#include "common/row_text.h"

#include "common/base64.h"
#include "common/hex.h"
#include "common/plain_run.h"
#include "common/xml_utf8.h"

namespace lm::rowtext {
namespace {

// Appends the hex form (HexForm) of the bytes the base64 text stands for;
// false, with *out as it was, when the text is no base64 form.
bool AppendHexOfBase64(std::string_view base64, std::string* out) {
  std::string bytes;
  if (!AppendBytesOfBase64(base64, &bytes)) return false;
  out->append("\\x");
  AppendHex(bytes, HexCase::kLower, out);
  return true;
}

// Writes rows as lines of tab-separated, escaped fields and reads them back into one buffer.
// AppendRow sends each field that is not NULL through AppendEscapedField, which copies runs of
// plain bytes and passes the others to AppendFieldEscape. Since escaping leaves no raw tab or
// newline inside a field, Decode can cut the text at those bytes first and unescape each piece
// afterwards. It appends the bytes to data_, their offset and size to fields_ and each row's first
// index to row_starts_; the accessors find values through these three, so they must change
// together.
void AppendHexEscape(unsigned char byte, std::string* out) {
  out->push_back('\\');
  out->push_back('x');
  const char one = static_cast<char>(byte);
  AppendHex(std::string_view(&one, 1), HexCase::kLower, out);
}

// The two-character escape of c, or nullptr when it has none.
const char* ShortEscape(unsigned char c) {
  switch (c) {
    case '\\':
      return "\\\\";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// The plain bytes of the row text: printable ASCII but the backslash and
// DEL.
using RowTextPlain = PlainBytes<'\\', '\x7f'>;

void AppendFieldEscape(unsigned char c, std::string* out) {
  if (const char* escape = ShortEscape(c)) {
    // The fixed length relies on every string in ShortEscape having two characters; a longer one
    // would be cut here.
    out->append(escape, 2);
  } else {
    AppendHexEscape(c, out);  // DEL, other controls, bytes of no character
  }
}

}  // namespace

void AppendEscapedFieldPortable(std::string_view bytes, std::string* out) {
  AppendEscapedWith<RowTextPlain::RunPortable, AppendFieldEscape>(bytes, out);
}

void AppendEscapedField(std::string_view bytes, std::string* out) {
  AppendEscaped<RowTextPlain, AppendFieldEscape>(bytes, out);
}

void AppendRow(const ValueRow& row, std::string* out) {
  for (size_t k = 0; k < row.size(); ++k) {
    if (k > 0) out->push_back('\t');
    // Written directly, because the escape would double the backslash. A text that reads \N goes
    // out as \\N, so the two stay distinct.
    if (row[k].is_null) {
      out->append("\\N");
    } else {
      AppendEscapedField(row[k].text, out);
    }
  }
  out->push_back('\n');
}

void AppendBase64Field(std::string_view bytes, std::string* out) {
  out->append(kBase64FieldMark);
  AppendBase64(bytes, out);
}

// The result is still an unescaped field: byte 0x0a gives \x0a, which AppendRow writes as \\x0a,
// so Decode returns the hex form and not the byte.
std::string HexForm(std::string_view bytes) {
  std::string hex = "\\x";
  AppendHex(bytes, HexCase::kLower, &hex);
  return hex;
}

// Appends to *out without clearing it, which lets Decode put field after field into data_.
void UnescapeField(std::string_view field, std::string* out) {
  size_t i = 0;
  while (i < field.size()) {
    size_t backslash = field.find('\\', i);
    if (backslash == std::string_view::npos) {
      out->append(field.data() + i, field.size() - i);
      return;
    }
    out->append(field.data() + i, backslash - i);
    i = backslash + 1;
    if (i == field.size()) {  // a lone backslash at the end stays
      out->push_back('\\');
      return;
    }
    char e = field[i++];
    switch (e) {
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case 'x': {
        // Both digits must be there: \x41 gives 4 * 16 + 1 = 65, "A". Otherwise only the backslash
        // is dropped and reading goes on after the x, so \x4g gives "x4g".
        int high = i < field.size() ? HexDigitValue(field[i]) : -1;
        int low = i + 1 < field.size() ? HexDigitValue(field[i + 1]) : -1;
        if (high >= 0 && low >= 0) {
          out->push_back(static_cast<char>(high * 16 + low));
          i += 2;
        } else {
          out->push_back('x');
        }
        break;
      }
      default:
        out->push_back(e);
        break;  // \\ and anything else
    }
  }
}

bool RowBatch::Decode(std::string_view text, Shape shape, size_t columns,
                      std::string* error, Binary binary) {
  Clear();
  data_.reserve(text.size());
  size_t start = 0;
  size_t line_no = 0;
  auto fail = [&](std::string why) {
    Clear();
    if (error != nullptr) *error = std::move(why);
    return false;
  };
  while (start < text.size()) {
    ++line_no;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (shape == Shape::kLoose) break;
      if (shape == Shape::kExact) {
        return fail("row " + std::to_string(line_no) +
                    " has no line end: the batch was cut");
      }
      end = text.size();  // kAsGiven: the last line without its newline
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    row_starts_.push_back(fields_.size());
    size_t field_start = 0;
    for (;;) {
      size_t tab = line.find('\t', field_start);
      std::string_view raw = line.substr(
          field_start, tab == std::string_view::npos ? std::string_view::npos
                                                     : tab - field_start);
      if (raw == "\\N") {
        fields_.push_back({static_cast<uint32_t>(data_.size()), kNull});
      } else if (binary == Binary::kBase64 &&
                 raw.substr(0, kBase64FieldMark.size()) == kBase64FieldMark) {
        const size_t before = data_.size();
        if (!AppendHexOfBase64(raw.substr(kBase64FieldMark.size()), &data_)) {
          return fail("row " + std::to_string(line_no) + " field " +
                      std::to_string(fields_.size() - row_starts_.back() + 1) +
                      " is a binary value in base64 that is damaged");
        }
        fields_.push_back({static_cast<uint32_t>(before),
                           static_cast<uint32_t>(data_.size() - before)});
      } else {
        size_t before = data_.size();
        UnescapeField(raw, &data_);
        fields_.push_back({static_cast<uint32_t>(before),
                           static_cast<uint32_t>(data_.size() - before)});
      }
      if (tab == std::string_view::npos) break;
      field_start = tab + 1;
    }
    size_t count = fields_.size() - row_starts_.back();
    if (shape == Shape::kExact && count != columns) {
      return fail("row " + std::to_string(line_no) + " has " +
                  std::to_string(count) + " fields for " +
                  std::to_string(columns) + " columns");
    }
  }
  return true;
}

// Takes finished values: nothing is unescaped, and only nullopt becomes NULL, not a text that
// reads \N.
void RowBatch::AddRow(const std::vector<std::optional<std::string>>& fields) {
  row_starts_.push_back(fields_.size());
  for (const auto& f : fields) {
    if (!f) {
      fields_.push_back({static_cast<uint32_t>(data_.size()), kNull});
      continue;
    }
    fields_.push_back({static_cast<uint32_t>(data_.size()),
                       static_cast<uint32_t>(f->size())});
    data_.append(*f);
  }
}

void RowBatch::Clear() {
  data_.clear();
  fields_.clear();
  row_starts_.clear();
}

// A row ends where the next begins, and the last one at the end of fields_: with starts 0 and 3
// and five fields, row 1 has 5 - 3 = 2.
size_t RowBatch::fields(size_t row) const {
  if (row >= row_starts_.size()) return 0;
  size_t next =
      row + 1 < row_starts_.size() ? row_starts_[row + 1] : fields_.size();
  return next - row_starts_[row];
}

// The one bounds check for is_null and value: fields gives 0 for a row past the end, so every
// column of it yields nullptr.
const RowBatch::Field* RowBatch::field(size_t row, size_t column) const {
  if (column >= fields(row)) return nullptr;
  return &fields_[row_starts_[row] + column];
}

bool RowBatch::is_null(size_t row, size_t column) const {
  const Field* f = field(row, column);
  return f == nullptr || f->size == kNull;
}

// NULL, a missing field and an empty text all give an empty view; is_null tells the empty text
// from the other two.
std::string_view RowBatch::value(size_t row, size_t column) const {
  const Field* f = field(row, column);
  if (f == nullptr || f->size == kNull) return {};
  return std::string_view(data_).substr(f->offset, f->size);
}

std::vector<Row> RowBatch::ToRows() const {
  std::vector<Row> rows(this->rows());
  for (size_t r = 0; r < rows.size(); ++r) {
    rows[r].reserve(fields(r));
    for (size_t c = 0; c < fields(r); ++c) {
      if (is_null(r, c)) {
        rows[r].emplace_back(std::nullopt);
      } else {
        rows[r].emplace_back(std::string(value(r, c)));
      }
    }
  }
  return rows;
}

std::vector<Row> ParseRows(std::string_view text) {
  RowBatch batch;
  // kAsGiven reaches neither call of fail, so the result can be ignored, and the column count of 0
  // is not looked at.
  batch.Decode(text, RowBatch::Shape::kAsGiven, 0, nullptr);
  return batch.ToRows();
}

}  // namespace lm::rowtext
