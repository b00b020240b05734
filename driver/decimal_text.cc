// Decimal texts and SQL_NUMERIC_STRUCT.
#include "driver/decimal_text.h"

#include <algorithm>
#include <cstring>

namespace lm::driver {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllZeros(std::string_view digits) {
  return digits.find_first_not_of('0') == std::string_view::npos;
}

// A number's text taken apart: its digits as written (the whole part's and
// the fraction's, joined) and where the point stands among them once the
// exponent has moved it.
struct Number {
  bool negative = false;
  std::string digits;
  long point = 0;  // digits before the point; may lie outside the digits
};

// An exponent beyond this moves every digit out of any text's reach; it is
// kept at this bound so that the arithmetic stays small.
constexpr long kExponentBound = 10000000;

bool ParseNumber(std::string_view text, Number* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    out->negative = text[i] == '-';
    ++i;
  }
  size_t whole = 0;
  while (i < text.size() && IsDigit(text[i])) out->digits += text[i++], ++whole;
  size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      out->digits += text[i++];
      ++fraction;
    }
  }
  if (whole + fraction == 0) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      minus = text[i] == '-';
      ++i;
    }
    if (i == text.size()) return false;
    while (i < text.size() && IsDigit(text[i])) {
      exponent = std::min(kExponentBound, exponent * 10 + (text[i++] - '0'));
    }
    if (minus) exponent = -exponent;
  }
  if (i != text.size()) return false;
  out->point = static_cast<long>(whole) + exponent;
  return true;
}

bool IsPlainDecimal(std::string_view text) {
  size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  size_t whole = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++whole;
  if (whole == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  ++i;
  size_t fraction = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++fraction;
  return fraction > 0 && i == text.size();
}

// The digits of a number at `scale` (those before the point once it has
// moved `scale` places to the right), without leading zeros; *cut tells
// whether digits other than zeros were left behind. Gives false when there
// are more than `most` of them.
bool ScaledDigits(const Number& n, long scale, size_t most, std::string* out,
                  bool* cut) {
  std::string_view digits = n.digits;
  long point = n.point;
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string_view::npos) {  // zero
    out->clear();
    *cut = false;
    return true;
  }
  digits.remove_prefix(lead);
  point -= static_cast<long>(lead);
  long kept = point + scale;
  if (kept > static_cast<long>(most)) return false;
  if (kept <= 0) {
    out->clear();
    *cut = true;
    return true;
  }
  auto k = static_cast<size_t>(kept);
  if (k >= digits.size()) {
    out->assign(digits.data(), digits.size());
    out->append(k - digits.size(), '0');
    *cut = false;
  } else {
    out->assign(digits.data(), k);
    *cut = !AllZeros(digits.substr(k));
  }
  return true;
}

}  // namespace

size_t DecimalTextLength(long precision, long scale) {
  long whole = std::max(precision - scale, 1L);
  return static_cast<size_t>(1 + whole + (scale > 0 ? 1 + scale : 0));
}

DecimalStatus DecimalColumnText(std::string_view field, std::string* out) {
  if (field == "NaN" || field == "Infinity" || field == "-Infinity") {
    out->assign(field.data(), field.size());
    return DecimalStatus::kExact;
  }
  if (field.size() <= kMaxDecimalText && IsPlainDecimal(field)) {
    out->assign(field.data(), field.size());
    return DecimalStatus::kExact;
  }
  Number n;
  if (!ParseNumber(field, &n)) return DecimalStatus::kInvalid;
  // The whole part: the digits before the point, without leading zeros.
  std::string_view digits = n.digits;
  long point = n.point;
  while (!digits.empty() && digits.front() == '0' && point > 0) {
    digits.remove_prefix(1);
    --point;
  }
  size_t sign = n.negative ? 1 : 0;
  if (point > static_cast<long>(kMaxDecimalText - sign)) {
    return DecimalStatus::kOutOfRange;
  }
  std::string whole, fraction;
  if (point > 0) {
    auto p = static_cast<size_t>(point);
    whole.assign(digits.substr(0, p));
    whole.append(p > digits.size() ? p - digits.size() : 0, '0');
    if (p < digits.size()) fraction.assign(digits.substr(p));
  } else {
    whole = "0";
    // Zeros between the point and the digits, as many as can matter.
    auto zeros = static_cast<size_t>(
        std::min<long>(-point, static_cast<long>(kMaxDecimalText)));
    fraction.assign(zeros, '0');
    fraction.append(digits);
  }
  DecimalStatus status = DecimalStatus::kExact;
  size_t room = kMaxDecimalText - sign - whole.size();
  if (!fraction.empty() && fraction.size() + 1 > room) {
    size_t keep = room > 1 ? room - 1 : 0;
    if (!AllZeros(std::string_view(fraction).substr(keep))) {
      status = DecimalStatus::kFractionCut;
    }
    fraction.resize(keep);
  }
  bool zero = AllZeros(whole) && AllZeros(fraction);
  out->clear();
  if (n.negative && !zero) out->push_back('-');
  out->append(whole);
  if (!fraction.empty()) out->append(".").append(fraction);
  return status;
}

DecimalStatus TextToNumeric(std::string_view text, SQLSMALLINT precision,
                            SQLSMALLINT scale, SQL_NUMERIC_STRUCT* out) {
  Number n;
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
    return DecimalStatus::kOutOfRange;
  }
  if (!ParseNumber(text, &n)) return DecimalStatus::kInvalid;
  std::string digits;
  bool cut = false;
  if (!ScaledDigits(n, scale, static_cast<size_t>(precision), &digits, &cut)) {
    return DecimalStatus::kOutOfRange;
  }
  unsigned __int128 value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  std::memset(out, 0, sizeof *out);
  out->precision = static_cast<SQLCHAR>(precision);
  out->scale = static_cast<SQLSCHAR>(scale);
  out->sign = n.negative && value != 0 ? 0 : 1;
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    out->val[i] = static_cast<SQLCHAR>(value & 0xff);
    value >>= 8;
  }
  return cut ? DecimalStatus::kFractionCut : DecimalStatus::kExact;
}

DecimalStatus NumericToText(const SQL_NUMERIC_STRUCT& value,
                            SQLSMALLINT precision, SQLSMALLINT scale,
                            std::string* out) {
  unsigned __int128 v = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i)
    v = (v << 8) | value.val[i];
  std::string digits;
  while (v != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  if (digits.size() > static_cast<size_t>(precision)) {
    return DecimalStatus::kOutOfRange;
  }
  bool zero = digits.empty();
  if (zero) digits = "0";
  if (scale > 0) {
    auto s = static_cast<size_t>(scale);
    if (digits.size() <= s) digits.insert(0, s + 1 - digits.size(), '0');
    digits.insert(digits.size() - s, ".");
  } else if (scale < 0 && !zero) {
    digits.append(static_cast<size_t>(-scale), '0');
  }
  out->clear();
  if (value.sign == 0 && !zero) out->push_back('-');
  out->append(digits);
  return DecimalStatus::kExact;
}

}  // namespace lm::driver
