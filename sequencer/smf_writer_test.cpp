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
      {0x200000, "81 80 80 00"}, {SMF_MAX_DELTA, "FF FF FF 7F"},
  };
  for (auto [value, expected] : cases) {
    std::vector<std::uint8_t> out;
    append_vlq(out, value);
    EXPECT_EQ(hex_bytes(out), expected) << value;
  }
}

TEST(SmfWriter, EventsCarryDeltasFromThePreviousEvent) {
  track_writer track;
  const std::uint8_t note_on[] = {0x90, 0x3C, 0x64};
  const std::uint8_t note_off[] = {0x80, 0x3C, 0x00};
  const std::uint8_t sysex[] = {0x41, 0x10, 0xF7};
  const std::uint8_t name[] = {'A', 'b'};
  put_meta(track, 0, 0x03, name);
  put_channel(track, 0, note_on);
  put_channel(track, 200, note_off);
  put_sysex(track, 200, sysex);
  put_end_of_track(track, 300);
  EXPECT_EQ(hex_bytes(take_bytes(track)),
            "00 FF 03 02 41 62 00 90 3C 64 81 48 80 3C 00 00 F0 03 41 10 F7 64 FF 2F 00");
}

TEST(SmfWriter, HeaderAndChunks) {
  std::vector<std::vector<std::vector<std::uint8_t>>> tracks{
      {{0x00, 0xFF, 0x2F, 0x00}}, {{0x00, 0xC0, 0x05}, {}, {0x00, 0xFF, 0x2F, 0x00}}};
  std::vector<std::uint8_t> smf = build_smf(480, tracks);
  EXPECT_EQ(hex_bytes(smf),
            "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 "
            "4D 54 72 6B 00 00 00 04 00 FF 2F 00 "
            "4D 54 72 6B 00 00 00 07 00 C0 05 00 FF 2F 00");
}

}  // namespace
}  // namespace rcp2smf
