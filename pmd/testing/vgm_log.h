// A reader of the chip writes in a VGM log (YM2203/YM2608 commands, waits,
// data blocks): enough to compare a driver's writes with a recorded run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pmd::testing {

struct vgm_write {
  std::uint64_t sample = 0;  // at 44,100 Hz
  std::uint8_t port = 0, address = 0, value = 0;
};

bool read_vgm_writes(std::span<const std::uint8_t> file, std::vector<vgm_write>& writes,
                     std::string& error);

}  // namespace pmd::testing
