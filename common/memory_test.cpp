#include "common/memory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace th02 {
namespace {

TEST(ResizeBytes, GrowsWithZerosOrLeavesTheBytesAsTheyWere) {
  std::vector<std::uint8_t> bytes = {7, 8};
  ASSERT_TRUE(resize_bytes(bytes, 5));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{7, 8, 0, 0, 0}));
  // More than any vector can hold (so no allocation is even tried).
  EXPECT_FALSE(resize_bytes(bytes, SIZE_MAX));
  EXPECT_EQ(bytes.size(), 5u);
  ASSERT_TRUE(resize_bytes(bytes, 1));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
}

}  // namespace
}  // namespace th02
