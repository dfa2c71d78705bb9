#include "common/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace th02 {
namespace {

TEST(LittleEndian, LowByteFirst) {
  const std::array<std::uint8_t, 6> bytes = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};
  EXPECT_EQ(read_u16le(std::span(bytes).first<2>()), 0x0201);
  EXPECT_EQ(read_u16le(std::span(bytes).subspan<4, 2>()), 0xFFFE);
  EXPECT_EQ(read_u32le(std::span(bytes).first<4>()), 0x04030201u);
  // The top byte is shifted as an unsigned value.
  EXPECT_EQ(read_u32le(std::span(bytes).subspan<2, 4>()), 0xFFFE0403u);
}

TEST(LittleEndian, WritesWhatItReads) {
  std::array<std::uint8_t, 8> bytes{};
  write_u16le(std::span(bytes).subspan<1, 2>(), 0xBEEF);
  write_u32le(std::span(bytes).subspan<4, 4>(), 0x89ABCDEFu);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0x00, 0xEF, 0xBE, 0x00, 0xEF, 0xCD, 0xAB, 0x89}));
  EXPECT_EQ(read_u16le(std::span(bytes).subspan<1, 2>()), 0xBEEF);
  EXPECT_EQ(read_u32le(std::span(bytes).subspan<4, 4>()), 0x89ABCDEFu);
}

TEST(LittleEndian, AppendsAtTheEnd) {
  std::vector<std::uint8_t> bytes = {0x55};
  append_u16le(bytes, 0xBEEF);
  append_u32le(bytes, 0x89ABCDEFu);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x55, 0xEF, 0xBE, 0xEF, 0xCD, 0xAB, 0x89}));
}

}  // namespace
}  // namespace th02
