// The RCP file image: a 1414-byte header (signature, title, memo, tempo and
// play bias, fixed timebase and beat, rhythm note table, user exclusive
// table) followed by 18 tracks, each a 44-byte track header, its events and
// the closing events FD FD FD FD and FE FE FE FE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rcpconv {

inline constexpr std::string_view RCP_SIGNATURE = "RCM-PC98V2.0(C)COME ON MUSIC\r\n";

inline constexpr std::size_t RCP_TITLE = 0x020;
inline constexpr std::size_t RCP_TITLE_SIZE = 64;
inline constexpr std::size_t RCP_MEMO = 0x060;
inline constexpr std::size_t RCP_MEMO_SIZE = 336;
inline constexpr std::size_t RCP_TIMEBASE = 0x1C0;
inline constexpr std::size_t RCP_TEMPO = 0x1C1;
inline constexpr std::size_t RCP_PLAY_BIAS = 0x1C5;
inline constexpr std::size_t RCP_TRACK_COUNT_FIELD = 0x1E6;
inline constexpr std::size_t RCP_RHYTHM_TABLE = 0x206;
inline constexpr std::size_t RCP_EXCLUSIVE_TABLE = 0x406;
inline constexpr std::size_t RCP_HEADER_SIZE = 0x586;
// The image of a song whose 18 tracks are all empty.
inline constexpr std::size_t RCP_EMPTY_IMAGE_SIZE = RCP_HEADER_SIZE + 18 * 52;

// An upper bound of the length of the image of `mmd`, which must hold the
// MMD header: every event takes at least one stream byte, and no track holds
// more than RCP_MAX_TRACK_EVENTS. An image buffer of this size never grows.
std::size_t rcp_image_size_bound(std::span<const std::uint8_t> mmd);

// Builds the RCP image of the MMD song `mmd` from the start of `image` and
// returns its length, or -1 when the song cannot be converted whole: a
// header or title cut off by the end of the image, a stream that runs past
// it, a track of more than 16370 events, or no memory to grow `image`.
//
// `image` grows as needed; it must be zero-filled, since the image leaves
// two reserved header areas and nothing else unwritten. It may end up
// longer than the returned length. Only OPT_TITLE and OPT_MEMO of
// `option_flags` are looked at.
std::ptrdiff_t convert_mmd_to_rcp(std::span<const std::uint8_t> mmd,
                                  std::vector<std::uint8_t>& image,
                                  unsigned option_flags);

}  // namespace rcpconv
