// The one wipe of secrets: every byte overwritten, the string left empty in
// its own buffer.
#include "common/wipe.h"

#include <gtest/gtest.h>

#include <string>

namespace lm::test {
namespace {

TEST(Wipe, WipeStringZeroesEveryByteInPlaceAndEmptiesTheText) {
  for (const std::string& secret :
       {std::string("pw"), std::string(100, 's'), std::string("a\0b", 3)}) {
    SCOPED_TRACE(secret.size());
    std::string text = secret;
    const char* buffer = text.data();
    const size_t size = text.size();
    WipeString(&text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), buffer);
    EXPECT_EQ(std::string(buffer, size), std::string(size, '\0'));
  }
}

TEST(Wipe, WipeBytesZeroesOnlyTheBytesGivenAndTakesNothing) {
  char bytes[] = "secret!";
  WipeBytes(bytes + 1, 3);
  EXPECT_EQ(std::string(bytes, 7), std::string("s\0\0\0et!", 7));
  WipeBytes(nullptr, 0);
  WipeBytes(bytes, 0);
  EXPECT_EQ(bytes[0], 's');
}

}  // namespace
}  // namespace lm::test
