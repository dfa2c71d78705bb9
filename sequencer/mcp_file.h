// Reading an MCP song file, the format of Recomposer 1.0 (RCM-PC98): a
// 256-byte header and ten tracks of 4-byte events [code, step, p1, p2]
// back to back, each ending with an FE event. Track 0 defines rhythm
// patterns, tracks 1 to 8 are melody tracks, track 9 plays the patterns.
// Its commands are numbered apart from RCP's; read_mcp_events turns them,
// and the rhythm track's patterns, into the events the executor plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/recomposer_song.h"
#include "rcp_file.h"
#include "track_events.h"

namespace rcp2smf {

using th02::MCP_HEADER_SIZE;
inline constexpr std::size_t MCP_TITLE_AT = 0x02;
inline constexpr std::size_t MCP_TITLE_SIZE = 30;
inline constexpr std::size_t MCP_TIMEBASE_AT = 0x20;  // 8 bits
inline constexpr std::size_t MCP_TEMPO_AT = 0x21;     // 8 bits
inline constexpr std::size_t MCP_BEAT_NUMERATOR_AT = 0x22;
inline constexpr std::size_t MCP_BEAT_DENOMINATOR_AT = 0x23;
inline constexpr std::size_t MCP_KEY_AT = 0x24;
// Per played track (melody tracks 1 to 8, then the rhythm track): its
// channel, signed, 0-15 or negative for none.
inline constexpr std::size_t MCP_CHANNELS_AT = 0x40;
// Per played track: a 16-byte memo.
inline constexpr std::size_t MCP_MEMOS_AT = 0x70;
inline constexpr std::size_t MCP_MEMO_SIZE = 16;
inline constexpr std::size_t MCP_EVENTS_AT = MCP_HEADER_SIZE;
inline constexpr std::size_t MCP_EVENT_SIZE = 4;

inline constexpr std::size_t MCP_MELODY_TRACKS = 8;
inline constexpr std::size_t MCP_PLAYED_TRACKS = MCP_MELODY_TRACKS + 1;
// A rhythm pattern: 16 shots, then a measure end.
inline constexpr std::size_t MCP_PATTERN_SHOTS = 16;
inline constexpr std::size_t MCP_PATTERN_EVENTS = MCP_PATTERN_SHOTS + 1;
// A shot holds a 2-bit level for each of 12 instruments.
inline constexpr std::size_t MCP_RHYTHM_SLOTS = 12;

static_assert(MCP_MEMOS_AT + MCP_PLAYED_TRACKS * MCP_MEMO_SIZE <= MCP_HEADER_SIZE);
static_assert(MCP_MEMO_SIZE <= th02::rcp_layout::RCP_TRACK_COMMENT_SIZE);

using th02::has_mcp_signature;

// Reads the header and locates the nine played tracks (melody tracks 1 to
// 8, then the rhythm track with the patterns it plays). Returns false, with
// diag.error set, when the file cannot be read as an MCP song. The file
// must outlive the song.
bool read_mcp(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag);

// Decodes an MCP track into RCP's event numbering, the rhythm track with
// its patterns laid out as notes. No more than `max_events` events are
// made: a rhythm track of more costs more than a song may execute.
void read_mcp_events(const rcp_track& track, track_events& out, std::size_t max_events);

}  // namespace rcp2smf
