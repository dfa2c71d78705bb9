#include "vgm_log.h"

namespace pmd::testing {

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at] | f[at + 1] << 8 | f[at + 2] << 16) |
         static_cast<std::uint32_t>(f[at + 3]) << 24;
}

}  // namespace

bool read_vgm_writes(std::span<const std::uint8_t> file, std::vector<vgm_write>& writes,
                     std::string& error) {
  if (file.size() < 0x40 || file[0] != 'V' || file[1] != 'g' || file[2] != 'm' || file[3] != ' ') {
    error = "not a VGM file";
    return false;
  }
  std::size_t at = 0x34 + u32_at(file, 0x34);
  std::uint64_t sample = 0;
  while (at < file.size()) {
    const std::uint8_t command = file[at];
    if ((command == 0x55 || command == 0x56 || command == 0x57) && at + 2 < file.size()) {
      writes.push_back({sample, static_cast<std::uint8_t>(command == 0x57), file[at + 1], file[at + 2]});
      at += 3;
    } else if (command == 0x61 && at + 2 < file.size()) {
      sample += static_cast<std::uint64_t>(file[at + 1] | file[at + 2] << 8);
      at += 3;
    } else if (command == 0x62) {
      sample += 735;
      ++at;
    } else if (command == 0x63) {
      sample += 882;
      ++at;
    } else if (command >= 0x70 && command <= 0x7f) {
      sample += command - 0x6fu;
      ++at;
    } else if (command == 0x66) {
      return true;
    } else if (command == 0x67 && at + 6 < file.size()) {
      at += 7 + u32_at(file, at + 3);
    } else {
      error = "unknown VGM command at " + std::to_string(at);
      return false;
    }
  }
  error = "no end of data";
  return false;
}

}  // namespace pmd::testing
