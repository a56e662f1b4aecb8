#include "design/biquad.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(Biquad, Placeholder) { EXPECT_EQ(AngularFrequency(1.0), 6.283184f); }

}  // namespace
}  // namespace kestrin
