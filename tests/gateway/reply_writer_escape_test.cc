// The reply writer's escaping of attribute values (AppendAttributeValue),
// which copies runs of bytes at once, held to the escaping one byte at a
// time in its vector form and its portable form (the tests of
// EscapeEquality, tests/support/escape_equality.h).
#include <gtest/gtest.h>

#include "gateway/reply_writer.h"
#include "tests/support/escape_equality.h"
#include "tests/support/plain_escaping.h"

namespace lm::gateway {
namespace {

using test::EscapeEquality;

INSTANTIATE_TEST_SUITE_P(ReplyAttribute, EscapeEquality,
                         ::testing::Values(test::EscapeForms{
                             "attribute value", AppendAttributeValue,
                             AppendAttributeValuePortable,
                             test::AppendAttributeValuePlain}));

}  // namespace
}  // namespace lm::gateway
