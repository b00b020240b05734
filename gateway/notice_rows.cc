// The notices of a client's last statement as rows of a result.
#include "gateway/notice_rows.h"

#include <utility>

#include "gateway/sql_types.h"

namespace lm::gateway {
namespace {

constexpr std::string_view kRequest = "@@DOZOD-NOTICES";

class NoticeStatement : public Statement {
 public:
  explicit NoticeStatement(std::vector<std::string> lines) {
    for (size_t n = 0; n < lines.size(); ++n) {
      std::string_view rest = lines[n];
      do {
        size_t end =
            rest.size() <= kNoticePieceBytes ? rest.size() : kNoticePieceBytes;
        while (end > 0 && end < rest.size() &&
               (static_cast<unsigned char>(rest[end]) & 0xc0) == 0x80) {
          --end;
        }
        if (end == 0) end = rest.size();  // no character start: whole
        pieces_.push_back(
            {rowtext::FieldValue::Text(std::to_string(n + 1)),
             rowtext::FieldValue::Text(std::string(rest.substr(0, end)))});
        rest.remove_prefix(end);
      } while (!rest.empty());
    }
  }

  const std::string& sql() const override { return sql_; }

  std::vector<ColumnDescription> Describe() override {
    ColumnDescription number;
    number.name = "notice";
    number.type_name = "integer";
    number.sql_type = kSqlInteger;
    number.column_size = 10;
    number.nullable = 0;
    ColumnDescription text;
    text.name = "text";
    text.type_name = "text";
    text.sql_type = kSqlLongVarChar;
    text.column_size = kLongColumnSize;
    text.nullable = 0;
    return {number, text};
  }

  bool Execute(ExecuteOutcome* outcome, DatabaseError*) override {
    next_ = 0;
    outcome->returns_rows = true;
    outcome->columns = Describe();
    return true;
  }

  StepResult NextRow(rowtext::ValueRow* row, DatabaseError*) override {
    if (next_ >= pieces_.size()) return StepResult::kEnd;
    *row = pieces_[next_++];
    return StepResult::kRow;
  }

  void CloseRows() override { next_ = pieces_.size(); }

 private:
  std::string sql_{kRequest};
  std::vector<rowtext::ValueRow> pieces_;
  size_t next_ = 0;
};

}  // namespace

bool IsNoticesRequest(std::string_view sql) { return sql == kRequest; }

std::unique_ptr<Statement> NoticeRows(std::vector<std::string> lines) {
  return std::make_unique<NoticeStatement>(std::move(lines));
}

}  // namespace lm::gateway
