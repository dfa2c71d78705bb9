// For the chip model's tests and benchmark only: plays the YM2203/YM2608
// writes of a VGM log into the model. Reads are bounded by the log's size;
// a command this does not know ends the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "opn_chip.h"
#include "opn_chip_state.h"

namespace chips::testing {

struct vgm_log {
  std::vector<std::uint8_t> bytes;
  std::size_t data = 0;  // the first command
  chip_type type = chip_type::ym2608;
  std::uint32_t clock = 0;
};

inline std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at + 4 > bytes.size())
    return 0;
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// False when the file is not a VGM log of a YM2203 or YM2608.
inline bool load_vgm(const std::string& path, vgm_log& log) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  log.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::span<const std::uint8_t> b(log.bytes);
  if (b.size() < 0x40 || b[0] != 'V' || b[1] != 'g' || b[2] != 'm' || b[3] != ' ')
    return false;
  const std::uint32_t version = read_le32(b, 8);
  const std::uint32_t offset = version >= 0x150 ? read_le32(b, 0x34) : 0;
  log.data = offset ? 0x34 + static_cast<std::size_t>(offset) : 0x40;
  const std::uint32_t opna = read_le32(b, 0x48) & 0x3fffffff;
  const std::uint32_t opn = read_le32(b, 0x44) & 0x3fffffff;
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
  reset_chip(chip, log.type, log.clock);
  const std::span<const std::uint8_t> b(log.bytes);
  const double rate = output_rate(log.type, log.clock);
  const std::uint64_t max_waited = static_cast<std::uint64_t>(max_seconds * 44100);
  std::uint64_t waited = 0;    // in 44,100 Hz samples
  std::uint64_t rendered = 0;  // chip samples
  std::vector<chip_sample> buffer;
  auto wait = [&](std::uint32_t samples) {
    waited += samples;
    const auto target = static_cast<std::uint64_t>(static_cast<double>(waited) * rate / 44100.0);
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
    auto operands = [&](std::size_t n) { return at + 1 + n <= b.size(); };
    if (command == 0x66)
      break;
    if ((command == 0x55 || command == 0x56 || command == 0x57) && operands(2)) {
      write_register(chip, command == 0x57 ? 1 : 0, b[at + 1], b[at + 2]);
      at += 3;
    } else if (command == 0x61 && operands(2)) {
      wait(b[at + 1] | (b[at + 2] << 8));
      at += 3;
    } else if (command == 0x62) {
      wait(735);
      at += 1;
    } else if (command == 0x63) {
      wait(882);
      at += 1;
    } else if ((command & 0xf0) == 0x70) {
      wait((command & 15) + 1u);
      at += 1;
    } else if (command == 0x67 && operands(6)) {
      const std::uint32_t size = read_le32(b, at + 3);
      if (size > b.size() - (at + 7))
        break;
      at += 7 + size;
    } else if (command >= 0x30 && command <= 0x3f && operands(1)) {
      at += 2;
    } else if (((command >= 0x40 && command <= 0x5f) || (command >= 0xa0 && command <= 0xbf)) && operands(2)) {
      at += 3;
    } else if (command >= 0xc0 && command <= 0xdf && operands(3)) {
      at += 4;
    } else if (command >= 0xe0 && operands(4)) {
      at += 5;
    } else {
      break;
    }
  }
}

}  // namespace chips::testing
