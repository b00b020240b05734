#include "common/base64.h"

#include <array>
#include <cstdint>

namespace lm {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each character of the alphabet; 64 for every other byte.
constexpr std::array<uint8_t, 256> MakeValues() {
  std::array<uint8_t, 256> values{};
  for (auto& v : values) v = 64;
  for (uint8_t i = 0; i < 64; ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return values;
}
constexpr std::array<uint8_t, 256> kValues = MakeValues();

}  // namespace

void AppendBase64(std::string_view bytes, std::string* out) {
  const size_t at = out->size();
  out->resize(at + Base64Length(bytes.size()));
  char* o = out->data() + at;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const uint32_t group =
        (uint32_t{b[i]} << 16) | (uint32_t{b[i + 1]} << 8) | uint32_t{b[i + 2]};
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 63];
    o[2] = kAlphabet[(group >> 6) & 63];
    o[3] = kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  const uint32_t group =
      (uint32_t{b[i]} << 16) | (rest == 2 ? uint32_t{b[i + 1]} << 8 : 0);
  o[0] = kAlphabet[group >> 18];
  o[1] = kAlphabet[(group >> 12) & 63];
  o[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  o[3] = '=';
}

bool AppendBytesOfBase64(std::string_view text, std::string* out) {
  if (text.size() % 4 != 0) return false;
  const size_t at = out->size();
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  out->resize(at + text.size() / 4 * 3 - padding);
  char* o = out->data() + at;
  const auto fail = [&] {
    out->resize(at);
    return false;
  };
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const size_t whole = text.size() - (padding > 0 ? 4 : 0);
  for (size_t i = 0; i < whole; i += 4, o += 3) {
    const uint32_t a = kValues[t[i]], b = kValues[t[i + 1]],
                   c = kValues[t[i + 2]], d = kValues[t[i + 3]];
    if ((a | b | c | d) & 64) return fail();
    const uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<char>(group >> 16);
    o[1] = static_cast<char>((group >> 8) & 0xFF);
    o[2] = static_cast<char>(group & 0xFF);
  }
  if (padding == 0) return true;
  const size_t i = whole;
  const uint32_t a = kValues[t[i]], b = kValues[t[i + 1]];
  const uint32_t c = padding == 1 ? kValues[t[i + 2]] : 0;
  if ((a | b | c) & 64) return fail();
  const uint32_t group = (a << 18) | (b << 12) | (c << 6);
  // The bits below the last byte are zero in the one form of these bytes.
  if ((group & (padding == 1 ? 0xFFu : 0xFFFFu)) != 0) return fail();
  o[0] = static_cast<char>(group >> 16);
  if (padding == 1) o[1] = static_cast<char>((group >> 8) & 0xFF);
  return true;
}

}  // namespace lm
