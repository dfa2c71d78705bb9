#include "vgm_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vgm_builder.h"

namespace pmd2wav {
namespace {

using testing::build_vgm;

struct header_case {
  const char* name;
  std::string description;
  std::string error;  // a part of the message; empty when read
};

TEST(VgmHeader, RefusesWhatIsNotPlayedAndReadsTheRest) {
  const std::vector<header_case> cases = {
      {"YM2203", "ym2203 3993600\nend", ""},
      {"YM2608", "ym2608 7987200\nend", ""},
      {"version 1.50", "version 150\nym2203 3993600\nend", "version 1.50"},
      {"version 1.01", "version 101\nym2203 3993600\nend", "version 1.01"},
      {"no clock", "end", "neither a YM2203 nor a YM2608 clock"},
      {"clock too low", "ym2203 999999\nend", "999999 Hz"},
      {"clock too high", "ym2608 16000001\nend", "16000001 Hz"},
      {"lowest clock", "ym2203 1000000\nend", ""},
      {"highest clock", "ym2608 16000000\nend", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vgm_header header;
    diagnostics diag;
    const bool read = read_vgm_header(build_vgm(c.description), header, diag);
    EXPECT_EQ(read, c.error.empty()) << diag.error;
    if (!c.error.empty()) {
      EXPECT_NE(diag.error.find(c.error), std::string::npos) << diag.error;
    }
  }
}

TEST(VgmHeader, ChipClockFlagsAndOffsets) {
  auto file = build_vgm("ym2608 7987200\nwait 10\nend");
  file[0x4B] |= 0x40;  // a second YM2608
  vgm_header header;
  diagnostics diag;
  ASSERT_TRUE(read_vgm_header(file, header, diag)) << diag.error;
  EXPECT_EQ(header.chip, chips::chip_type::ym2608);
  EXPECT_EQ(header.clock, 7'987'200u);
  EXPECT_TRUE(header.second_chip);
  EXPECT_EQ(header.data_start, 0x100u);
  EXPECT_EQ(header.data_end, file.size());
  EXPECT_FALSE(header.loop_start);

  // Both clocks: the YM2608 is played.
  auto both = build_vgm("ym2203 3993600\nym2608 7987200\nend");
  ASSERT_TRUE(read_vgm_header(both, header, diag));
  EXPECT_EQ(header.chip, chips::chip_type::ym2608);
  EXPECT_TRUE(header.both_chips);
}

TEST(VgmHeader, ShortHeaderReadsOverlappedFieldsAsZero) {
  // Data at 0x40: the clock fields at 0x44 and 0x48 are data, not clocks.
  auto file = build_vgm("ym2203 3993600\nend");
  file[0x34] = 0x0C;  // data at 0x40
  vgm_header header;
  diagnostics diag;
  EXPECT_FALSE(read_vgm_header(file, header, diag));
  EXPECT_NE(diag.error.find("neither"), std::string::npos);
  // A data offset of zero means 0x40 too.
  file[0x34] = 0;
  EXPECT_FALSE(read_vgm_header(file, header, diag));
}

TEST(VgmHeader, OffsetsPastTheEnd) {
  vgm_header header;
  diagnostics diag;
  auto file = build_vgm("ym2203 3993600\nwait 100\nend");
  auto far_data = file;
  far_data[0x34] = 0xFF;
  far_data[0x35] = 0x10;
  EXPECT_FALSE(read_vgm_header(far_data, header, diag));
  EXPECT_NE(diag.error.find("data offset"), std::string::npos) << diag.error;

  auto far_loop = file;
  far_loop[0x1C] = 0xFF;
  far_loop[0x1D] = 0x10;
  EXPECT_FALSE(read_vgm_header(far_loop, header, diag));
  EXPECT_NE(diag.error.find("loop offset"), std::string::npos) << diag.error;

  auto loop_in_header = file;
  loop_in_header[0x1C] = 0x10;
  EXPECT_FALSE(read_vgm_header(loop_in_header, header, diag));

  // An end-of-file offset beyond the file: a warning, the data to the end.
  auto cut = file;
  cut[0x04] = 0xFF;
  cut[0x05] = 0x10;
  diagnostics warned;
  ASSERT_TRUE(read_vgm_header(cut, header, warned));
  EXPECT_EQ(header.data_end, cut.size());
  ASSERT_EQ(warned.warnings.size(), 1u);
  EXPECT_NE(warned.warnings[0].find("cut short"), std::string::npos);

  EXPECT_FALSE(read_vgm_header(std::vector<std::uint8_t>(file.begin(), file.begin() + 0x30), header, diag));
  EXPECT_FALSE(read_vgm_header(std::vector<std::uint8_t>{'V', 'g', 'x', ' '}, header, diag));
}

// The data offset, relative to its field at 0x34, against the header's 64
// bytes and the file's end.
TEST(VgmHeader, DataOffsetInsideTheHeaderOrPastTheEnd) {
  const auto file = build_vgm("ym2203 3993600\nwait 100\nend");
  const std::uint32_t to_end = static_cast<std::uint32_t>(file.size() - 0x34);
  struct offset_case {
    std::uint32_t offset;
    std::string error;  // a part of the message; empty when read
  };
  const std::vector<offset_case> cases = {
      {0x01, "data offset (0x35) inside its header"},
      {0x04, "data offset (0x38) inside its header"},
      {0x0B, "data offset (0x3F) inside its header"},
      {0x0C, "neither a YM2203 nor a YM2608 clock"},  // data at 0x40 over the clocks
      {0xCC, ""},
      {to_end, ""},  // no data at all
      {to_end + 1, "past the end of the file"},
      {0xFFFFFFFF, "data offset (0x100000033) past the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto changed = file;
    for (std::size_t i = 0; i < 4; ++i) changed[0x34 + i] = static_cast<std::uint8_t>(c.offset >> (8 * i));
    vgm_header header;
    diagnostics diag;
    const bool read = read_vgm_header(changed, header, diag);
    EXPECT_EQ(read, c.error.empty()) << diag.error;
    if (read) {
      EXPECT_EQ(header.data_start, 0x34u + c.offset);
    } else {
      EXPECT_NE(diag.error.find(c.error), std::string::npos) << diag.error;
    }
  }
}

struct command_case {
  std::vector<std::uint8_t> bytes;
  vgm_op op;
  std::size_t size;
  std::uint32_t wait;
};

TEST(VgmCommand, LengthsAndWaitsByRange) {
  const std::vector<command_case> cases = {
      {{0x55, 0x28, 0xF0}, vgm_op::write, 3, 0},
      {{0x56, 0x28, 0xF0}, vgm_op::other_chip, 3, 0},  // YM2608 port 0 on a YM2203
      {{0xA5, 0x28, 0xF0}, vgm_op::second_chip, 3, 0},
      {{0xA6, 0x28, 0xF0}, vgm_op::other_chip, 3, 0},
      {{0x61, 0x34, 0x12}, vgm_op::wait, 3, 0x1234},
      {{0x62}, vgm_op::wait, 1, 735},
      {{0x63}, vgm_op::wait, 1, 882},
      {{0x70}, vgm_op::wait, 1, 1},
      {{0x7F}, vgm_op::wait, 1, 16},
      {{0x80}, vgm_op::other_chip, 1, 0},
      {{0x8F}, vgm_op::other_chip, 1, 15},
      {{0x66}, vgm_op::end, 1, 0},
      {{0x67, 0x66, 0x00, 0x03, 0x00, 0x00, 0x00, 1, 2, 3}, vgm_op::data_block, 10, 0},
      {{0x67, 0x66, 0x00, 0x03, 0x00, 0x00, 0x80, 1, 2, 3}, vgm_op::data_block, 10, 0},  // bit 31 not size
      {{0x30, 0}, vgm_op::other_chip, 2, 0},
      {{0x3F, 0}, vgm_op::other_chip, 2, 0},
      {{0x40, 0, 0}, vgm_op::other_chip, 3, 0},
      {{0x4E, 0, 0}, vgm_op::other_chip, 3, 0},
      {{0x4F, 0}, vgm_op::other_chip, 2, 0},
      {{0x50, 0}, vgm_op::other_chip, 2, 0},
      {{0x51, 0, 0}, vgm_op::other_chip, 3, 0},
      {{0x5F, 0, 0}, vgm_op::other_chip, 3, 0},
      {{0x68, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, vgm_op::other_chip, 12, 0},
      {{0x90, 0, 0, 0, 0}, vgm_op::other_chip, 5, 0},
      {{0x92, 0, 0, 0, 0, 0}, vgm_op::other_chip, 6, 0},
      {{0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, vgm_op::other_chip, 11, 0},
      {{0x94, 0}, vgm_op::other_chip, 2, 0},
      {{0xA0, 0, 0}, vgm_op::other_chip, 3, 0},
      {{0xBF, 0, 0}, vgm_op::other_chip, 3, 0},
      {{0xC0, 0, 0, 0}, vgm_op::other_chip, 4, 0},
      {{0xDF, 0, 0, 0}, vgm_op::other_chip, 4, 0},
      {{0xE0, 0, 0, 0, 0}, vgm_op::other_chip, 5, 0},
      {{0xFF, 0, 0, 0, 0}, vgm_op::other_chip, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex_offset(c.bytes[0]));
    vgm_command command;
    ASSERT_EQ(decode_vgm_command(c.bytes, 0, c.bytes.size(), chips::chip_type::ym2203, command), vgm_decoded::ok);
    EXPECT_EQ(command.op, c.op);
    EXPECT_EQ(command.size, c.size);
    EXPECT_EQ(command.wait, c.wait);
    // One byte short of the command.
    EXPECT_EQ(decode_vgm_command(c.bytes, 0, c.bytes.size() - 1 + (c.size == 1), chips::chip_type::ym2203, command),
              c.size == 1 ? vgm_decoded::ok : vgm_decoded::cut_short);
  }
  for (std::uint8_t code : {0x00, 0x2F, 0x60, 0x64, 0x65, 0x69, 0x6F, 0x96, 0x9F}) {
    const std::vector<std::uint8_t> bytes = {code, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    vgm_command command;
    EXPECT_EQ(decode_vgm_command(bytes, 0, bytes.size(), chips::chip_type::ym2203, command), vgm_decoded::unknown)
        << hex_offset(code);
  }
}

TEST(VgmCommand, PortsOfTheYm2608) {
  const std::vector<std::uint8_t> bytes = {0x56, 0x10, 0x3F, 0x57, 0xB4, 0xC0, 0x55, 0, 0, 0xA7, 0, 0};
  vgm_command command;
  ASSERT_EQ(decode_vgm_command(bytes, 0, bytes.size(), chips::chip_type::ym2608, command), vgm_decoded::ok);
  EXPECT_EQ(command.op, vgm_op::write);
  EXPECT_EQ(command.port, 0);
  EXPECT_EQ(command.address, 0x10);
  EXPECT_EQ(command.value, 0x3F);
  ASSERT_EQ(decode_vgm_command(bytes, 3, bytes.size(), chips::chip_type::ym2608, command), vgm_decoded::ok);
  EXPECT_EQ(command.port, 1);
  EXPECT_EQ(command.address, 0xB4);
  ASSERT_EQ(decode_vgm_command(bytes, 6, bytes.size(), chips::chip_type::ym2608, command), vgm_decoded::ok);
  EXPECT_EQ(command.op, vgm_op::other_chip);
  ASSERT_EQ(decode_vgm_command(bytes, 9, bytes.size(), chips::chip_type::ym2608, command), vgm_decoded::ok);
  EXPECT_EQ(command.op, vgm_op::second_chip);
}

bool measure(const std::vector<std::uint8_t>& file, vgm_timing& timing, diagnostics& diag) {
  vgm_header header;
  if (!read_vgm_header(file, header, diag)) return false;
  return measure_vgm(file, header, timing, diag);
}

TEST(VgmTiming, WaitsAndLoop) {
  vgm_timing timing;
  diagnostics diag;
  ASSERT_TRUE(measure(build_vgm("ym2203 3993600\nwait 1000\nloop\nwrite 0 28 00\nbytes 62 63 7F 8F\nwait 70000\nend\n"
                                "wait 5"),
                      timing, diag))
      << diag.error;
  EXPECT_EQ(timing.total_samples, 1000u + 735 + 882 + 16 + 15 + 70000);
  ASSERT_TRUE(timing.loop_at);
  EXPECT_EQ(*timing.loop_at, 1000u);
  EXPECT_EQ(timing.loop_samples, timing.total_samples - 1000);
  // The YM2612 write of 8Fh, skipped once with a warning.
  ASSERT_EQ(diag.warnings.size(), 1u);
  EXPECT_NE(diag.warnings[0].find("0x8F"), std::string::npos);
}

TEST(VgmTiming, BadAndOddData) {
  struct timing_case {
    const char* name;
    std::string description;
    std::string error;    // a part of it, or empty
    std::string warning;  // a part of the first warning, or empty
    std::uint64_t total;
    bool loop;
  };
  const std::vector<timing_case> cases = {
      {"loop without waits", "ym2203 3993600\nwait 100\nloop\nwrite 0 28 00\nend", "", "loop without waits", 100, false},
      {"loop at the end", "ym2203 3993600\nwait 100\nloop\nend", "", "loop without waits", 100, false},
      {"no end", "ym2203 3993600\nwait 100", "", "no end command", 100, false},
      {"cut inside a command", "ym2203 3993600\nwait 100\nbytes 61 10", "", "cut short", 100, false},
      {"unknown command", "ym2203 3993600\nwait 100\nbytes 2F\nend", "unknown command 0x2F", "", 0, false},
      {"second chip", "ym2203 3993600\nbytes A5 28 00 A5 28 00\nwait 1\nend", "", "second YM2203", 1, false},
      {"other chips once each", "ym2608 7987200\nbytes 52 28 00 52 28 00 55 00 00\nwait 1\nend", "", "0x52", 1, false},
      {"data block skipped", "ym2608 7987200\nbytes 67 66 81 02 00 00 00 AA BB\nwait 7\nend", "", "", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vgm_timing timing;
    diagnostics diag;
    const bool measured = measure(build_vgm(c.description), timing, diag);
    ASSERT_EQ(measured, c.error.empty()) << diag.error;
    if (!measured) {
      EXPECT_NE(diag.error.find(c.error), std::string::npos) << diag.error;
      continue;
    }
    EXPECT_EQ(timing.total_samples, c.total);
    EXPECT_EQ(timing.loop_at.has_value(), c.loop);
    if (c.warning.empty()) {
      EXPECT_TRUE(diag.warnings.empty());
    } else {
      ASSERT_FALSE(diag.warnings.empty());
      EXPECT_NE(diag.warnings[0].find(c.warning), std::string::npos) << diag.warnings[0];
    }
  }
  // Two other chips' commands: one warning for each.
  vgm_timing timing;
  diagnostics diag;
  ASSERT_TRUE(measure(build_vgm("ym2608 7987200\nbytes 52 28 00 52 28 00 55 00 00\nwait 1\nend"), timing, diag));
  EXPECT_EQ(diag.warnings.size(), 2u);
}

TEST(VgmTiming, LoopInsideACommandOrPastTheEnd) {
  auto file = build_vgm("ym2203 3993600\nwait 100\nloop\nwait 100\nend\nwait 5");
  vgm_timing timing;
  diagnostics diag;
  auto inside = file;
  inside[0x1C] += 1;  // the second byte of the loop's wait
  EXPECT_FALSE(measure(inside, timing, diag));
  EXPECT_NE(diag.error.find("inside the command"), std::string::npos) << diag.error;
  auto past = file;
  past[0x1C] += 4;  // after the end command, on the last wait
  EXPECT_FALSE(measure(past, timing, diag));
  EXPECT_NE(diag.error.find("past the end of its commands"), std::string::npos) << diag.error;
}

}  // namespace
}  // namespace pmd2wav
