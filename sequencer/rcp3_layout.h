// The RCP 3.0 song file (G36, G18) as it lies on disk, by the names rcp2smf
// reads it by: a 0xC98-byte header, then tracks of a 46-byte track header
// and 6-byte events. Numbers are little-endian and 16 bits wide where v2
// (common/rcp_layout.h) has a byte; the fields v2 shares keep its names.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/rcp_layout.h"
#include "common/recomposer_song.h"

namespace rcp2smf {

using th02::RCP3_SIGNATURE;
inline constexpr std::size_t RCP3_TITLE_AT = 0x020;
inline constexpr std::size_t RCP3_TITLE_SIZE = 128;
// The memo: 12 lines of 30 bytes.
inline constexpr std::size_t RCP3_MEMO_AT = 0x0A0;
inline constexpr std::size_t RCP3_MEMO_LINES = 12;
inline constexpr std::size_t RCP3_MEMO_LINE_SIZE = 30;
inline constexpr std::size_t RCP3_TRACK_COUNT_AT = 0x208;  // 16 bits
inline constexpr std::size_t RCP3_TIMEBASE_AT = 0x20A;     // 16 bits
inline constexpr std::size_t RCP3_TEMPO_AT = 0x20C;        // 16 bits
inline constexpr std::size_t RCP3_BEAT_NUMERATOR_AT = 0x20E;
inline constexpr std::size_t RCP3_BEAT_DENOMINATOR_AT = 0x20F;
inline constexpr std::size_t RCP3_KEY_AT = 0x210;
inline constexpr std::size_t RCP3_PLAY_BIAS_AT = 0x211;
// Names of the control files: GSD for port A, GSD for port B, CM6.
inline constexpr std::size_t RCP3_CONTROL_FILES_AT = 0x298;
inline constexpr std::size_t RCP3_CONTROL_FILE_SIZE = 16;
// 128 rhythm notes of 16 bytes, laid out as in v2.
inline constexpr std::size_t RCP3_RHYTHM_TABLE_AT = 0x318;
inline constexpr std::size_t RCP3_RHYTHM_NOTES = 128;
// 8 user exclusives of 48 bytes: a 23-byte name, then 25 bytes of message.
inline constexpr std::size_t RCP3_USER_EXCLUSIVE_AT = 0xB18;
inline constexpr std::size_t RCP3_USER_EXCLUSIVE_NAME_SIZE = 23;
inline constexpr std::size_t RCP3_USER_EXCLUSIVE_DATA_SIZE = 25;
inline constexpr std::size_t RCP3_HEADER_SIZE = 0xC98;

// The track header: every field of v2's two bytes later, behind a 32-bit size
// that counts the whole track, this header included.
inline constexpr std::size_t RCP3_TRACK_SIZE_AT = 0;
inline constexpr std::size_t RCP3_TRACK_NUMBER_AT = 4;
inline constexpr std::size_t RCP3_TRACK_RHYTHM_AT = 5;
inline constexpr std::size_t RCP3_TRACK_CHANNEL_AT = 6;
inline constexpr std::size_t RCP3_TRACK_KEY_SHIFT_AT = 7;
inline constexpr std::size_t RCP3_TRACK_STEP_SHIFT_AT = 8;
inline constexpr std::size_t RCP3_TRACK_MODE_AT = 9;
inline constexpr std::size_t RCP3_TRACK_COMMENT_AT = 10;
inline constexpr std::size_t RCP3_TRACK_HEADER_SIZE = 46;
// What follows the last track in files of the Windows sequencer.
inline constexpr std::string_view RCP3_FOOTER_SIGNATURE = "RCFW";

// An event: the note number or command code, the velocity or second
// parameter, the 16-bit step, the 16-bit gate or first parameter.
inline constexpr std::size_t RCP3_EVENT_SIZE = 6;
// A same-measure event's target counts events from the track's first, plus this.
inline constexpr std::size_t RCP3_JUMP_TARGET_BIAS = 0x30;

static_assert(RCP3_MEMO_AT + RCP3_MEMO_LINES * RCP3_MEMO_LINE_SIZE == RCP3_TRACK_COUNT_AT);
static_assert(RCP3_TITLE_AT + RCP3_TITLE_SIZE == RCP3_MEMO_AT);
static_assert(RCP3_RHYTHM_TABLE_AT + RCP3_RHYTHM_NOTES * th02::rcp_layout::RCP_RHYTHM_NOTE_SIZE ==
              RCP3_USER_EXCLUSIVE_AT);
static_assert(RCP3_USER_EXCLUSIVE_NAME_SIZE + RCP3_USER_EXCLUSIVE_DATA_SIZE ==
              th02::rcp_layout::RCP_USER_EXCLUSIVE_ENTRY_SIZE);
static_assert(RCP3_USER_EXCLUSIVE_AT +
                  th02::rcp_layout::RCP_USER_EXCLUSIVES * th02::rcp_layout::RCP_USER_EXCLUSIVE_ENTRY_SIZE ==
              RCP3_HEADER_SIZE);
static_assert(RCP3_TRACK_COMMENT_AT + th02::rcp_layout::RCP_TRACK_COMMENT_SIZE == RCP3_TRACK_HEADER_SIZE);

}  // namespace rcp2smf
