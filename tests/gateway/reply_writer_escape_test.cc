// The reply writer's escaping of attribute values (AppendAttributeValue),
// which copies runs of bytes at once, held to the escaping one byte at a
// time in its vector form and its portable form (the texts are
// tests/support/escape_equality.h's).
#include <gtest/gtest.h>

#include "gateway/reply_writer.h"
#include "tests/support/escape_equality.h"
#include "tests/support/plain_escaping.h"

namespace lm::gateway {
namespace {

const test::EscapeForms kAttribute = {"attribute value", AppendAttributeValue,
                                      AppendAttributeValuePortable,
                                      test::AppendAttributeValuePlain};

TEST(AttributeEscapeEquality, EveryByteValueAtEveryPositionOfTheBlocks) {
  test::ExpectSameOnEveryByteValueAtEveryPositionOfTheBlocks(kAttribute);
}

TEST(AttributeEscapeEquality, EveryPairOfByteValues) {
  test::ExpectSameOnEveryPairOfByteValues(kAttribute);
}

TEST(AttributeEscapeEquality, EveryClassOfUtf8SequenceAcrossTheBlockEdges) {
  test::ExpectSameOnEveryClassOfUtf8SequenceAcrossTheBlockEdges(kAttribute);
}

TEST(AttributeEscapeEquality, RandomTextsOfMixedBytes) {
  test::ExpectSameOnRandomTextsOfMixedBytes(kAttribute);
}

TEST(AttributeEscapeEquality, LongValuesOfPlainEscapeHeavyAndNonAsciiText) {
  test::ExpectSameOnLongTextsOfPlainEscapeHeavyAndNonAsciiText(kAttribute);
}

TEST(AttributeEscapeEquality, EveryFileOfTheFuzzCorpus) {
  test::ExpectSameOnEveryFileOfTheFuzzCorpus(kAttribute);
}

}  // namespace
}  // namespace lm::gateway
