/*
 * Reads fields at fixed positions in an MMD image. The title search and the plausibility rule both
 * test for the 81-byte minimum first, so track entries can then be read without bounds tests, and
 * the title's end gives the position that track 0's offset must follow.
 */
#include "mmd.h"

#include <algorithm>

#include "common/little_endian.h"

namespace rcpconv {

bool has_mmd_header(std::span<const std::uint8_t> mmd) {
  return mmd.size() >= MMD_MIN_SIZE;
}

mmd_track_entry read_track_entry(std::span<const std::uint8_t> mmd, std::size_t track) {
  // Track 17 begins at 2 + 4 * 17 = 70 and ends at byte 73, well inside the 81-byte minimum.
  const std::size_t entry = MMD_TRACK_TABLE + MMD_TRACK_ENTRY_SIZE * track;
  return mmd_track_entry{
      .stream_offset = th02::read_u16le(mmd.subspan(entry).first<2>()),
      .key_shift = mmd[entry + 2],
      .channel = mmd[entry + 3],
  };
}

bool find_title_end(std::span<const std::uint8_t> mmd, std::size_t& title_end) {
  if (!has_mmd_header(mmd)) return false;
  const auto title = mmd.subspan(MMD_TITLE);
  const auto zero = std::find(title.begin(), title.end(), std::uint8_t{0});
  if (zero == title.end()) return false;
  title_end = MMD_TITLE + static_cast<std::size_t>(zero - title.begin());
  return true;
}

bool looks_like_mmd(std::span<const std::uint8_t> mmd) {
  if (!has_mmd_header(mmd)) return false;
  std::uint16_t previous = 0;
  for (std::size_t track = 0; track < MMD_TRACK_COUNT; ++track) {
    const std::uint16_t offset = read_track_entry(mmd, track).stream_offset;
    if (offset < previous) return false;
    previous = offset;
  }
  std::size_t title_end = 0;
  return find_title_end(mmd, title_end) && read_track_entry(mmd, 0).stream_offset == title_end + 1;
}

}  // namespace rcpconv
