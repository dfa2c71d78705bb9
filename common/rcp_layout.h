// The RCP song file (RCM-PC98 V2.0) as it lies on disk: a 0x586-byte header,
// then the tracks back to back, each a 44-byte track header followed by
// 4-byte events. Header offsets count from the start of the file, track
// header offsets from the track's first byte (its size field); numbers are
// little-endian, text fields Shift-JIS padded with spaces.
//
// rcpconv writes this layout and rcp2smf reads it, by these names; what each
// of them puts into a field or makes of it stays with the program.
#pragma once

#include <cstddef>
#include <string_view>

namespace th02::rcp_layout {

// The signature field: the text, CR LF and two zero bytes. Readers know a
// file by the text.
inline constexpr std::size_t RCP_SIGNATURE_AT = 0x000;
inline constexpr std::size_t RCP_SIGNATURE_SIZE = 32;
inline constexpr std::string_view RCP_SIGNATURE = "RCM-PC98V2.0(C)COME ON MUSIC";
inline constexpr std::string_view RCP_SIGNATURE_LINE_END = "\r\n";

inline constexpr std::size_t RCP_TITLE_AT = 0x020;
inline constexpr std::size_t RCP_TITLE_SIZE = 64;
// The memo: 12 lines of 28 bytes.
inline constexpr std::size_t RCP_MEMO_AT = 0x060;
inline constexpr std::size_t RCP_MEMO_LINES = 12;
inline constexpr std::size_t RCP_MEMO_LINE_SIZE = 28;
inline constexpr std::size_t RCP_MEMO_SIZE = RCP_MEMO_LINES * RCP_MEMO_LINE_SIZE;
// 16 bytes of no known use, 0x40 each in the files of the sequencer.
inline constexpr std::size_t RCP_UNNAMED_AT = 0x1B0;
inline constexpr std::size_t RCP_UNNAMED_SIZE = 16;

inline constexpr std::size_t RCP_TIMEBASE_AT = 0x1C0;  // low byte of the ticks per quarter note
inline constexpr std::size_t RCP_TEMPO_AT = 0x1C1;
inline constexpr std::size_t RCP_BEAT_NUMERATOR_AT = 0x1C2;
inline constexpr std::size_t RCP_BEAT_DENOMINATOR_AT = 0x1C3;
inline constexpr std::size_t RCP_KEY_AT = 0x1C4;
inline constexpr std::size_t RCP_PLAY_BIAS_AT = 0x1C5;
// The names of the CM6 and GSD control files.
inline constexpr std::size_t RCP_CONTROL_FILES_AT = 0x1C6;
inline constexpr std::size_t RCP_CONTROL_FILES_SIZE = 32;
inline constexpr std::size_t RCP_TRACK_COUNT_AT = 0x1E6;
inline constexpr std::size_t RCP_TIMEBASE_HIGH_AT = 0x1E7;  // high byte of the ticks per quarter note
inline constexpr std::size_t RCP_RESERVED_AT = 0x1E8;
inline constexpr std::size_t RCP_RESERVED_SIZE = 30;

// 32 rhythm notes of 16 bytes: a 14-byte name, the note number, the gate type.
inline constexpr std::size_t RCP_RHYTHM_TABLE_AT = 0x206;
inline constexpr std::size_t RCP_RHYTHM_NOTES = 32;
inline constexpr std::size_t RCP_RHYTHM_NOTE_SIZE = 16;
inline constexpr std::size_t RCP_RHYTHM_NAME_SIZE = 14;
inline constexpr std::size_t RCP_RHYTHM_KEY_AT = 14;
inline constexpr std::size_t RCP_RHYTHM_GATE_TYPE_AT = 15;

// 8 user exclusives of 48 bytes: a 24-byte name, then 24 bytes of message.
inline constexpr std::size_t RCP_USER_EXCLUSIVE_AT = 0x406;
inline constexpr std::size_t RCP_USER_EXCLUSIVES = 8;
inline constexpr std::size_t RCP_USER_EXCLUSIVE_ENTRY_SIZE = 48;
inline constexpr std::size_t RCP_USER_EXCLUSIVE_NAME_SIZE = 24;
inline constexpr std::size_t RCP_USER_EXCLUSIVE_DATA_SIZE = 24;

inline constexpr std::size_t RCP_HEADER_SIZE = 0x586;

// The track header. The size (16 bits) counts the whole track, this
// header included.
inline constexpr std::size_t RCP_TRACK_SIZE_AT = 0;
inline constexpr std::size_t RCP_TRACK_NUMBER_AT = 2;
inline constexpr std::size_t RCP_TRACK_RHYTHM_AT = 3;
inline constexpr std::size_t RCP_TRACK_CHANNEL_AT = 4;
inline constexpr std::size_t RCP_TRACK_KEY_SHIFT_AT = 5;
inline constexpr std::size_t RCP_TRACK_STEP_SHIFT_AT = 6;
inline constexpr std::size_t RCP_TRACK_MODE_AT = 7;
inline constexpr std::size_t RCP_TRACK_COMMENT_AT = 8;
inline constexpr std::size_t RCP_TRACK_COMMENT_SIZE = 36;
inline constexpr std::size_t RCP_TRACK_HEADER_SIZE = 44;

// An event: a note number or command code, then the step, the gate or first
// parameter, the velocity or second parameter.
inline constexpr std::size_t RCP_EVENT_SIZE = 4;

// Each field ends where the next begins.
static_assert(RCP_SIGNATURE.size() + RCP_SIGNATURE_LINE_END.size() <= RCP_SIGNATURE_SIZE);
static_assert(RCP_SIGNATURE_AT + RCP_SIGNATURE_SIZE == RCP_TITLE_AT);
static_assert(RCP_TITLE_AT + RCP_TITLE_SIZE == RCP_MEMO_AT);
static_assert(RCP_MEMO_AT + RCP_MEMO_SIZE == RCP_UNNAMED_AT);
static_assert(RCP_UNNAMED_AT + RCP_UNNAMED_SIZE == RCP_TIMEBASE_AT);
static_assert(RCP_PLAY_BIAS_AT + 1 == RCP_CONTROL_FILES_AT);
static_assert(RCP_CONTROL_FILES_AT + RCP_CONTROL_FILES_SIZE == RCP_TRACK_COUNT_AT);
static_assert(RCP_TIMEBASE_HIGH_AT + 1 == RCP_RESERVED_AT);
static_assert(RCP_RESERVED_AT + RCP_RESERVED_SIZE == RCP_RHYTHM_TABLE_AT);
static_assert(RCP_RHYTHM_TABLE_AT + RCP_RHYTHM_NOTES * RCP_RHYTHM_NOTE_SIZE == RCP_USER_EXCLUSIVE_AT);
static_assert(RCP_USER_EXCLUSIVE_NAME_SIZE + RCP_USER_EXCLUSIVE_DATA_SIZE == RCP_USER_EXCLUSIVE_ENTRY_SIZE);
static_assert(RCP_USER_EXCLUSIVE_AT + RCP_USER_EXCLUSIVES * RCP_USER_EXCLUSIVE_ENTRY_SIZE == RCP_HEADER_SIZE);
static_assert(RCP_TRACK_COMMENT_AT + RCP_TRACK_COMMENT_SIZE == RCP_TRACK_HEADER_SIZE);

}  // namespace th02::rcp_layout
