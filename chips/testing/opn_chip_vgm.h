// For the chip model's tests and benchmark only: plays the YM2203/YM2608
// writes of a VGM log into the model. Reads are bounded by the log's size;
// a command this does not know ends the log.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/vgm_layout.h"
#include "opn_chip.h"
#include "opn_chip_state.h"

namespace chips::testing {

struct vgm_log {
  std::vector<std::uint8_t> bytes;
  std::size_t data = 0;  // the first command
  chip_type type = chip_type::ym2608;
  std::uint32_t clock = 0;
};

// The 32-bit field at `at`, or 0 past the end of the log.
inline std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 4 > bytes.size())
    return 0;
  return th02::read_u32le(bytes.subspan(at).first<4>());
}

// False when the file is not a VGM log of a YM2203 or YM2608.
inline bool load_vgm(const std::string& path, vgm_log& log) {
  using namespace th02::vgm_layout;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  log.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::span<const std::uint8_t> b(log.bytes);
  if (b.size() < VGM_MIN_HEADER_SIZE || !std::equal(VGM_SIGNATURE.begin(), VGM_SIGNATURE.end(), b.begin()))
    return false;
  const std::uint32_t version = read_le32(b, VGM_VERSION_AT);
  const std::uint32_t offset = version >= VGM_DATA_OFFSET_VERSION ? read_le32(b, VGM_DATA_OFFSET_AT) : 0;
  log.data = offset ? VGM_DATA_OFFSET_AT + static_cast<std::size_t>(offset) : VGM_MIN_HEADER_SIZE;
  const std::uint32_t opna = read_le32(b, VGM_YM2608_CLOCK_AT) & VGM_CLOCK_MASK;
  const std::uint32_t opn = read_le32(b, VGM_YM2203_CLOCK_AT) & VGM_CLOCK_MASK;
  if (opna) {
    log.type = chip_type::ym2608;
    log.clock = opna;
  } else if (opn) {
    log.type = chip_type::ym2203;
    log.clock = opn;
  } else {
    return false;
  }
  return log.data < b.size();
}

// Renders the log at the chip's own rate; calls `sink` with each stretch of
// samples. Stops after `max_seconds` of the log.
template <typename Sink>
void play_vgm(const vgm_log& log, opn_chip& chip, double max_seconds, Sink sink) {
  using namespace th02::vgm_layout;
  reset_chip(chip, log.type, log.clock);
  const std::span<const std::uint8_t> b(log.bytes);
  const double rate = output_rate(log.type, log.clock);
  const std::uint64_t max_waited = static_cast<std::uint64_t>(max_seconds * VGM_SAMPLE_RATE);
  std::uint64_t waited = 0;    // in VGM samples
  std::uint64_t rendered = 0;  // chip samples
  std::vector<chip_sample> buffer;
  auto wait = [&](std::uint32_t samples) {
    waited += samples;
    const auto target = static_cast<std::uint64_t>(static_cast<double>(waited) * rate / VGM_SAMPLE_RATE);
    if (target > rendered) {
      buffer.resize(static_cast<std::size_t>(target - rendered));
      render(chip, buffer);
      sink(std::span<const chip_sample>(buffer));
      rendered = target;
    }
  };
  std::size_t at = log.data;
  while (at < b.size() && waited < max_waited) {
    const std::uint8_t command = b[at];
    const std::size_t left = b.size() - at;
    if (command == VGM_END)
      break;
    if (command == VGM_DATA_BLOCK) {
      if (left < VGM_DATA_BLOCK_HEADER_SIZE)
        break;
      const std::uint32_t size = read_le32(b, at + VGM_DATA_BLOCK_SIZE_AT);
      if (size > left - VGM_DATA_BLOCK_HEADER_SIZE)
        break;
      at += VGM_DATA_BLOCK_HEADER_SIZE + size;
      continue;
    }
    const std::size_t size = vgm_command_size(command);
    if (size == 0 || size > left)
      break;
    if (command == VGM_YM2203_WRITE || command == VGM_YM2608_PORT0_WRITE || command == VGM_YM2608_PORT1_WRITE) {
      write_register(chip, command == VGM_YM2608_PORT1_WRITE ? 1 : 0, b[at + 1], b[at + 2]);
    } else if (command == VGM_WAIT) {
      wait(th02::read_u16le(b.subspan(at + 1).first<2>()));
    } else if (command == VGM_WAIT_60TH) {
      wait(VGM_WAIT_60TH_SAMPLES);
    } else if (command == VGM_WAIT_50TH) {
      wait(VGM_WAIT_50TH_SAMPLES);
    } else if (command >= VGM_SHORT_WAIT && command <= VGM_SHORT_WAIT_LAST) {
      wait((command & 15) + 1u);
    } else if (command >= VGM_DAC_WAIT && command <= VGM_DAC_WAIT_LAST) {
      wait(command & 15u);
    }
    at += size;
  }
}

}  // namespace chips::testing
