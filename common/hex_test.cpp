#include "common/hex.h"

#include <gtest/gtest.h>

namespace th02 {
namespace {

TEST(Hex, TwoDigitsForAByteFourAbove) {
  EXPECT_EQ(hex(0x00), "00");
  EXPECT_EQ(hex(0xAF), "AF");
  EXPECT_EQ(hex(0xFF), "FF");
  EXPECT_EQ(hex(0x100), "0100");
  EXPECT_EQ(hex(0xBEEF), "BEEF");
  EXPECT_EQ(hex(0x12345), "2345");  // the low four
}

}  // namespace
}  // namespace th02
