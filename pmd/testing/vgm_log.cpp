#include "vgm_log.h"

#include <algorithm>

#include "common/little_endian.h"
#include "common/vgm_layout.h"

namespace pmd::testing {

using namespace th02::vgm_layout;

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> f, std::size_t at) {
  return th02::read_u32le(f.subspan(at).first<4>());
}

bool is_write(std::uint8_t command) {
  return command == VGM_YM2203_WRITE || command == VGM_YM2608_PORT0_WRITE || command == VGM_YM2608_PORT1_WRITE;
}

}  // namespace

bool read_vgm_writes(std::span<const std::uint8_t> file, std::vector<vgm_write>& writes,
                     std::string& error) {
  if (file.size() < VGM_MIN_HEADER_SIZE ||
      !std::equal(VGM_SIGNATURE.begin(), VGM_SIGNATURE.end(), file.begin())) {
    error = "not a VGM file";
    return false;
  }
  std::size_t at = VGM_DATA_OFFSET_AT + u32_at(file, VGM_DATA_OFFSET_AT);
  std::uint64_t sample = 0;
  while (at < file.size()) {
    const std::uint8_t command = file[at];
    if (is_write(command) && at + 2 < file.size()) {
      writes.push_back({sample, static_cast<std::uint8_t>(command == VGM_YM2608_PORT1_WRITE), file[at + 1],
                        file[at + 2]});
      at += 3;
    } else if (command == VGM_WAIT && at + 2 < file.size()) {
      sample += th02::read_u16le(file.subspan(at + 1).first<2>());
      at += 3;
    } else if (command == VGM_WAIT_60TH) {
      sample += VGM_WAIT_60TH_SAMPLES;
      ++at;
    } else if (command == VGM_WAIT_50TH) {
      sample += VGM_WAIT_50TH_SAMPLES;
      ++at;
    } else if (command >= VGM_SHORT_WAIT && command <= VGM_SHORT_WAIT_LAST) {
      sample += (command & 0x0fu) + 1;
      ++at;
    } else if (command == VGM_END) {
      return true;
    } else if (command == VGM_DATA_BLOCK && at + VGM_DATA_BLOCK_HEADER_SIZE - 1 < file.size()) {
      at += VGM_DATA_BLOCK_HEADER_SIZE + u32_at(file, at + VGM_DATA_BLOCK_SIZE_AT);
    } else {
      error = "unknown VGM command at " + std::to_string(at);
      return false;
    }
  }
  error = "no end of data";
  return false;
}

}  // namespace pmd::testing
