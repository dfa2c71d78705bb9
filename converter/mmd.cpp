#include "mmd.h"

#include <algorithm>

#include "bytes.h"

namespace rcpconv {

bool has_mmd_header(std::span<const std::uint8_t> mmd) {
  return mmd.size() >= MMD_MIN_SIZE;
}

mmd_track_entry read_track_entry(std::span<const std::uint8_t> mmd, std::size_t track) {
  const std::size_t entry = MMD_TRACK_TABLE + MMD_TRACK_ENTRY_SIZE * track;
  return mmd_track_entry{
      .stream_offset = read_u16le(mmd, entry),
      .key_shift = read_u8(mmd, entry + 2),
      .channel = read_u8(mmd, entry + 3),
  };
}

std::optional<std::size_t> find_title_end(std::span<const std::uint8_t> mmd) {
  if (!has_mmd_header(mmd)) return std::nullopt;
  const auto title = mmd.subspan(MMD_TITLE);
  const auto zero = std::find(title.begin(), title.end(), std::uint8_t{0});
  if (zero == title.end()) return std::nullopt;
  return MMD_TITLE + static_cast<std::size_t>(zero - title.begin());
}

bool looks_like_mmd(std::span<const std::uint8_t> mmd) {
  if (!has_mmd_header(mmd)) return false;
  std::uint16_t previous = 0;
  for (std::size_t track = 0; track < MMD_TRACK_COUNT; ++track) {
    const std::uint16_t offset = read_track_entry(mmd, track).stream_offset;
    if (offset < previous) return false;
    previous = offset;
  }
  const auto title_end = find_title_end(mmd);
  return title_end && read_track_entry(mmd, 0).stream_offset == *title_end + 1;
}

}  // namespace rcpconv
