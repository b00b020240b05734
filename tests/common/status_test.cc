// The outcome type of common/status.h.
#include "common/status.h"

#include <gtest/gtest.h>

namespace lm {
namespace {

TEST(Status, OkByDefaultAndAFailureKeepsItsMessage) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status::Ok().ok());
  EXPECT_EQ(Status().message(), "");
  const Status failed = Status::Failure("the file cannot be read");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "the file cannot be read");
  EXPECT_FALSE(Status::Failure("").ok()) << "a failure without words is one";
}

TEST(Status, APrefixGoesBeforeAFailuresMessageOnly) {
  EXPECT_EQ(Status::Failure("it belongs to bob").Prefixed("x is not run: "),
            Status::Failure("x is not run: it belongs to bob"));
  EXPECT_EQ(Status().Prefixed("x is not run: "), Status());
}

TEST(Status, EqualWhenBothOkOrBothFailedWithTheSameMessage) {
  EXPECT_EQ(Status(), Status::Ok());
  EXPECT_NE(Status(), Status::Failure(""));
  EXPECT_NE(Status::Failure("a"), Status::Failure("b"));
}

}  // namespace
}  // namespace lm
