// The VGM file as it lies on disk, as far as the YM2203 and YM2608 need it
// (their clocks came with version 1.51): a header of 40h bytes or more,
// then the commands up to the end command, then a GD3 tag of the song's
// names. Header fields that give an offset count it from the field's own
// position; numbers are little-endian. A VGM counts time in samples at
// 44,100 Hz.
//
// pmd2wav writes this layout and reads it, and the tests read it, by these
// names; what each of them puts into a field or makes of it stays with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace th02::vgm_layout {

inline constexpr std::uint32_t VGM_SAMPLE_RATE = 44'100;

// The header.
inline constexpr std::string_view VGM_SIGNATURE = "Vgm ";
inline constexpr std::size_t VGM_EOF_OFFSET_AT = 0x04;
inline constexpr std::size_t VGM_VERSION_AT = 0x08;  // binary-coded decimal: 0x151 for 1.51
inline constexpr std::size_t VGM_GD3_OFFSET_AT = 0x14;
inline constexpr std::size_t VGM_TOTAL_SAMPLES_AT = 0x18;
inline constexpr std::size_t VGM_LOOP_OFFSET_AT = 0x1C;
inline constexpr std::size_t VGM_LOOP_SAMPLES_AT = 0x20;
inline constexpr std::size_t VGM_DATA_OFFSET_AT = 0x34;
inline constexpr std::size_t VGM_YM2203_CLOCK_AT = 0x44;
inline constexpr std::size_t VGM_YM2608_CLOCK_AT = 0x48;
// The smallest header, and where the data begins when the data offset is
// 0 (as before version 1.50, which has no data offset).
inline constexpr std::size_t VGM_MIN_HEADER_SIZE = 0x40;
inline constexpr std::uint32_t VGM_DATA_OFFSET_VERSION = 0x150;
// The first version with the YM2203 and YM2608 clock fields.
inline constexpr std::uint32_t VGM_OPN_CLOCKS_VERSION = 0x151;
// Bit 30 of a clock: two chips of the kind. Bit 31 is a variant flag for
// some chips; neither is part of the clock.
inline constexpr std::uint32_t VGM_SECOND_CHIP_FLAG = 1u << 30;
inline constexpr std::uint32_t VGM_CLOCK_MASK = 0x3FFF'FFFF;

// The commands: a byte, then its operands. 51h-5Fh write a register of one
// chip each (address, value), A0h-BFh of more chips and of a second chip
// of a kind.
inline constexpr std::uint8_t VGM_WRITES_FIRST = 0x51;
inline constexpr std::uint8_t VGM_WRITES_LAST = 0x5F;
inline constexpr std::uint8_t VGM_MORE_WRITES_FIRST = 0xA0;
inline constexpr std::uint8_t VGM_MORE_WRITES_LAST = 0xBF;
inline constexpr std::uint8_t VGM_YM2203_WRITE = 0x55;        // address, value
inline constexpr std::uint8_t VGM_YM2608_PORT0_WRITE = 0x56;  // address, value
inline constexpr std::uint8_t VGM_YM2608_PORT1_WRITE = 0x57;  // address, value
// The writes of a second chip of the kind (the clock's flag).
inline constexpr std::uint8_t VGM_SECOND_YM2203_WRITE = 0xA5;
inline constexpr std::uint8_t VGM_SECOND_YM2608_PORT0_WRITE = 0xA6;
inline constexpr std::uint8_t VGM_SECOND_YM2608_PORT1_WRITE = 0xA7;
inline constexpr std::uint8_t VGM_WAIT = 0x61;  // samples (16 bits), up to VGM_MAX_WAIT
inline constexpr std::uint32_t VGM_MAX_WAIT = 0xFFFF;
inline constexpr std::uint8_t VGM_WAIT_60TH = 0x62;  // 1/60 s
inline constexpr std::uint32_t VGM_WAIT_60TH_SAMPLES = 735;
inline constexpr std::uint8_t VGM_WAIT_50TH = 0x63;  // 1/50 s
inline constexpr std::uint32_t VGM_WAIT_50TH_SAMPLES = 882;
inline constexpr std::uint8_t VGM_END = 0x66;
// 67 66 tt ss ss ss ss, then the block: its type and its size (bit 31 a
// flag).
inline constexpr std::uint8_t VGM_DATA_BLOCK = 0x67;
inline constexpr std::uint8_t VGM_DATA_BLOCK_MARK = 0x66;
inline constexpr std::size_t VGM_DATA_BLOCK_SIZE_AT = 3;
inline constexpr std::size_t VGM_DATA_BLOCK_HEADER_SIZE = 7;
inline constexpr std::uint32_t VGM_DATA_BLOCK_SIZE_MASK = 0x7FFF'FFFF;
// 70h-7Fh: waits of 1-16 samples, the low nibble plus one.
inline constexpr std::uint8_t VGM_SHORT_WAIT = 0x70;
inline constexpr std::uint8_t VGM_SHORT_WAIT_LAST = 0x7F;
inline constexpr std::uint32_t VGM_SHORT_WAIT_MAX = 16;
// 80h-8Fh: a YM2612 DAC write, then a wait of the low nibble's samples.
inline constexpr std::uint8_t VGM_DAC_WAIT = 0x80;
inline constexpr std::uint8_t VGM_DAC_WAIT_LAST = 0x8F;

// The bytes the command `code` takes, as the format fixes them by its
// range, or 0 for a command of no fixed length (the data block, whose
// length is in it, and the codes the format leaves unused).
constexpr std::size_t vgm_command_size(std::uint8_t code) {
  if (code >= 0x30 && code <= 0x3F) return 2;
  if (code >= 0x40 && code <= 0x4E) return 3;
  if (code == 0x4F || code == 0x50) return 2;
  if (code >= VGM_WRITES_FIRST && code <= VGM_WRITES_LAST) return 3;
  if (code == VGM_WAIT) return 3;
  if (code == VGM_WAIT_60TH || code == VGM_WAIT_50TH || code == VGM_END) return 1;
  if (code == 0x68) return 12;  // a PCM RAM write
  if (code >= VGM_SHORT_WAIT && code <= VGM_DAC_WAIT_LAST) return 1;
  switch (code) {
    case 0x90: case 0x91: case 0x95: return 5;  // the DAC stream's commands
    case 0x92: return 6;
    case 0x93: return 11;
    case 0x94: return 2;
    default: break;
  }
  if (code >= VGM_MORE_WRITES_FIRST && code <= VGM_MORE_WRITES_LAST) return 3;
  if (code >= 0xC0 && code <= 0xDF) return 4;
  if (code >= 0xE0) return 5;
  return 0;
}

// The GD3 tag: its signature, version and the size of its text, then
// VGM_GD3_FIELDS strings of UTF-16LE, each ended by a zero unit: the
// track's name in English and in Japanese, the game's, the system's, the
// author's (each in both), the release date, who made the VGM, and notes.
inline constexpr std::string_view VGM_GD3_SIGNATURE = "Gd3 ";
inline constexpr std::uint32_t VGM_GD3_VERSION = 0x100;
inline constexpr std::size_t VGM_GD3_HEADER_SIZE = 12;
inline constexpr std::size_t VGM_GD3_FIELDS = 11;

}  // namespace th02::vgm_layout
