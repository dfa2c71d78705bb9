#include "smf_writer.h"

#include <gtest/gtest.h>

#include "smf_reader.h"

namespace rcp2smf {
namespace {

using testing::hex_bytes;

TEST(SmfWriter, VariableLengthQuantities) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "00"},           {0x40, "40"},          {0x7F, "7F"},          {0x80, "81 00"},
      {0x2000, "C0 00"},   {0x3FFF, "FF 7F"},     {0x4000, "81 80 00"},  {0x1FFFFF, "FF FF 7F"},
      {0x200000, "81 80 80 00"}, {SMF_MAX_DELTA, "FF FF FF 7F"}, {0x10000000, "81 80 80 80 00"},
  };
  for (auto [value, expected] : cases) {
    std::vector<std::uint8_t> out{0xAA};
    append_vlq(out, value);
    EXPECT_EQ(hex_bytes(out), std::string("AA ") + expected) << value;
  }
}

TEST(SmfWriter, ReadsVariableLengthQuantities) {
  struct case_t {
    std::vector<std::uint8_t> bytes;
    bool read;
    std::uint32_t value;
    std::size_t end;
  };
  const case_t cases[] = {
      {{0x00, 0x55}, true, 0, 1},
      {{0x81, 0x00}, true, 0x80, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF, 4},
      {{0x81}, false, 0, 0},                          // ends inside it
      {{0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},  // longer than four bytes
      {{}, false, 0, 0},
  };
  for (const case_t& c : cases) {
    std::size_t at = 0;
    std::uint32_t value = 0;
    EXPECT_EQ(read_vlq(c.bytes, at, value), c.read) << hex_bytes(c.bytes);
    if (c.read) {
      EXPECT_EQ(value, c.value) << hex_bytes(c.bytes);
      EXPECT_EQ(at, c.end) << hex_bytes(c.bytes);
    }
  }
}

TEST(SmfWriter, EventsAfterTheirDeltas) {
  std::vector<std::uint8_t> track;
  const std::uint8_t sysex[] = {0x41, 0x10, 0xF7};
  const std::uint8_t name[] = {'A', 'b'};
  append_meta(track, 0, 0x03, name);
  append_channel_message(track, 0, 0x90, 0x3C, 0x64);
  append_channel_message(track, 200, 0x80, 0x3C, 0x00);
  append_channel_message(track, 0, 0xC5, 0x07, 0x99);  // one data byte: the second is left out
  append_channel_message(track, 1, 0xDF, 0x10, 0x99);
  append_channel_message(track, 0, 0xEF, 0x00, 0x40);
  append_sysex(track, 0, sysex);
  append_end_of_track(track, 100);
  EXPECT_EQ(hex_bytes(track),
            "00 FF 03 02 41 62 00 90 3C 64 81 48 80 3C 00 00 C5 07 01 DF 10 00 EF 00 40 00 F0 03 41 10 F7 "
            "64 FF 2F 00");
}

TEST(SmfWriter, HeaderAndChunks) {
  std::vector<std::uint8_t> smf;
  append_smf_header(smf, 480, 2);
  append_chunk_header(smf, 4);
  append_chunk_header(smf, 0x01020304);
  EXPECT_EQ(hex_bytes(smf),
            "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 "
            "4D 54 72 6B 00 00 00 04 "
            "4D 54 72 6B 01 02 03 04");
}

}  // namespace
}  // namespace rcp2smf
