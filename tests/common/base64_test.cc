// The base64 codec of binary values in rows that come in pieces.
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace lm {
namespace {

TEST(Base64, EncodesAndDecodesTheTableOfCases) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"\xff\xff\xff", "////"},
      {"\xfb\xef\xbe", "++++"},
      {"\\x41", "XHg0MQ=="},  // bytes that look like a hex form stay bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = "<";
    AppendBase64(c.bytes, &text);
    EXPECT_EQ(text, "<" + c.text);
    EXPECT_EQ(Base64Length(c.bytes.size()), c.text.size());
    std::string bytes = "<";
    ASSERT_TRUE(AppendBytesOfBase64(c.text, &bytes));
    EXPECT_EQ(bytes, "<" + c.bytes);
  }
}

TEST(Base64, EveryByteValueComesBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t cut = 0; cut < 4; ++cut) {
    const std::string bytes = all.substr(cut);
    std::string text, back;
    AppendBase64(bytes, &text);
    ASSERT_TRUE(AppendBytesOfBase64(text, &back));
    EXPECT_EQ(back, bytes);
  }
}

TEST(Base64, DamagedTextIsRefusedAndNothingAppended) {
  const char* damaged[] = {
      "Zg",        // not a multiple of four
      "Zg=",       // the same
      "Zm9v!A==",  // a character outside the alphabet
      "Zm9v\nZg==",
      "Zm9vYg==Zg==",  // padding before the last group
      "Z===",          // three padding characters
      "=Zg=",          // padding first
      "Zh==",          // padded bits not zero
      "Zm9=",          // the same, one byte of padding
      "Zm 9",          // a blank
      "Zm-_",          // the URL alphabet
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    std::string out = "kept";
    EXPECT_FALSE(AppendBytesOfBase64(text, &out));
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace lm
