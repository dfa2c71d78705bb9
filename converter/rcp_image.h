// The RCP file image that rcpconv writes: the header (signature, title,
// memo, tempo and play bias, fixed timebase and beat, rhythm note table,
// user exclusive table) followed by 18 tracks, each a 44-byte track header,
// its events and the closing events FD FD FD FD and FE FE FE FE. The layout
// is common's (common/rcp_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "messages.h"
#include "rcp_event.h"

namespace rcpconv {

// The image of a song whose 18 tracks are all empty.
inline constexpr std::size_t RCP_EMPTY_IMAGE_SIZE =
    th02::rcp_layout::RCP_HEADER_SIZE + 18 * (th02::rcp_layout::RCP_TRACK_HEADER_SIZE + RCP_TRACK_CLOSING_SIZE);

// An upper bound of the length of the image of `mmd`, which must hold the
// MMD header: every event takes at least one stream byte, and no track holds
// more than RCP_MAX_TRACK_EVENTS.
std::size_t rcp_image_size_bound(std::span<const std::uint8_t> mmd);

// Builds the RCP image of the MMD song `mmd` into `image`, which ends up
// exactly as long as the image; whatever it held before is overwritten.
// Only OPT_TITLE and OPT_MEMO of `option_flags` are looked at.
//
// False, with `failure` set, when the song cannot be converted whole (a
// header or title cut off by the end of the song, a stream that runs past
// it, a track of more than 16370 events: message::conversion_failed) or
// when there is no memory for the image (message::out_of_memory).
bool convert_mmd_to_rcp(std::span<const std::uint8_t> mmd, unsigned option_flags, std::vector<std::uint8_t>& image,
                        message& failure);

}  // namespace rcpconv
