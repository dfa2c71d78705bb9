// VGM files (version 1.51 and later) of one YM2203 or YM2608: the header's
// chip, clock, data and loop, the commands one by one, and the timing of
// the whole file measured by walking its waits. The file's layout is
// common/vgm_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/vgm_layout.h"
#include "diagnostics.h"
#include "opn_chip.h"

namespace pmd2wav {

// The largest VGM read (also the bound of a .vgz unpacked).
inline constexpr std::size_t VGM_MAX_FILE_SIZE = std::size_t{64} << 20;
using th02::vgm_layout::VGM_SAMPLE_RATE;

// Clocks accepted, in Hz.
inline constexpr std::uint32_t VGM_MIN_CLOCK = 1'000'000;
inline constexpr std::uint32_t VGM_MAX_CLOCK = 16'000'000;

struct vgm_header {
  std::uint32_t version = 0;  // binary-coded decimal: 0x151 for 1.51
  chips::chip_type chip = chips::chip_type::ym2203;
  std::uint32_t clock = 0;  // Hz, without the flag bits
  bool second_chip = false;  // bit 30 of the clock: a second chip of the kind
  bool both_chips = false;   // a YM2203 clock beside the YM2608's, which is played
  std::size_t data_start = 0;  // file offset of the first command
  std::size_t data_end = 0;    // one past the last byte of the data
  std::optional<std::size_t> loop_start;  // file offset of the loop's first command
};

// Reads and checks the header. Refused: no "Vgm " signature, a version
// before 1.51, neither a YM2203 nor a YM2608 clock, a clock outside
// 1-16 MHz, a data offset past the end of the file, a loop offset outside
// the data. An end-of-file offset past the file's end is a warning: the
// file is cut short and its data taken up to the end.
bool read_vgm_header(std::span<const std::uint8_t> file, vgm_header& header, diagnostics& diag);

enum class vgm_op {
  write,         // a register write of the chip played
  wait,          // time only
  end,           // VGM_END
  data_block,    // VGM_DATA_BLOCK, skipped by its length
  second_chip,   // a write to the second chip of the kind, skipped
  other_chip,    // any other chip's command, skipped
};

struct vgm_command {
  vgm_op op = vgm_op::wait;
  std::uint8_t code = 0;  // the command byte
  int port = 0;           // for write: 0, or 1 for the YM2608's port 1
  std::uint8_t address = 0;
  std::uint8_t value = 0;
  std::uint32_t wait = 0;  // samples to wait after the command (44,100 Hz)
  std::size_t size = 0;    // bytes the command takes
};

enum class vgm_decoded {
  ok,
  cut_short,  // the command does not fit before the end of the data
  unknown,    // a command byte of no known length
};

// Decodes the command at `at`, which must lie before `end`.
vgm_decoded decode_vgm_command(std::span<const std::uint8_t> file, std::size_t at, std::size_t end,
                               chips::chip_type chip, vgm_command& command);

struct vgm_timing {
  std::uint64_t total_samples = 0;  // all the waits of the data
  // The loop: where it begins in samples, and its length (the samples
  // from there to the end). None without a loop offset, or when the loop
  // holds no waits (a warning).
  std::optional<std::uint64_t> loop_at;
  std::uint64_t loop_samples = 0;
  std::size_t commands_end = 0;  // file offset where playing stops: the end command, or where the data stops
};

// Walks every command once from the data's start: sums the waits, finds
// the loop's start among the commands (refused when it falls inside one)
// and where the data ends. A file cut short (a command that does not fit,
// no end command) is played up to there, with a warning; the second chip's
// and other chips' commands are skipped with one warning each; an unknown
// command byte is refused.
bool measure_vgm(std::span<const std::uint8_t> file, const vgm_header& header, vgm_timing& timing,
                 diagnostics& diag);

// "0x1234" for messages.
std::string hex_offset(std::size_t offset);

}  // namespace pmd2wav
