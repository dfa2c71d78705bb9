#include "mcp_file.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/hex.h"

namespace rcp2smf {
namespace {

using th02::hex;

constexpr std::uint8_t MCP_END = 0xFE;
constexpr std::uint8_t MCP_MEASURE_END = 0xFD;
constexpr std::uint8_t MCP_CMU800 = 0xF9;
constexpr std::uint8_t MCP_PROGRAM_CHANGE = 0xE0;
constexpr std::uint8_t MCP_LOOP_END = 0xFB;
constexpr std::size_t PATTERN_BYTES = MCP_PATTERN_EVENTS * MCP_EVENT_SIZE;
// A v2-width loop count of 255 is endless, as one of 0.
constexpr std::uint8_t MCP_ENDLESS_PASSES = 255;
// Program numbers 128-191 name the MT-32's user patches, sent as the
// program of their slot.
constexpr std::uint8_t MCP_USER_PATCHES_END = 192;

// The RCP command an MCP command is played as (notes and the Yamaha
// parameter commands C0-CF keep their codes). False for a code MCP does not
// define, and for the CMU-800 commands, which nothing here sends.
bool rcp_code(std::uint8_t code, std::uint8_t& rcp) {
  if (code < 0x80 || (code >= 0xC0 && code <= 0xCF)) {
    rcp = code;
    return true;
  }
  switch (code) {
    case 0xD0: rcp = CMD_CHANNEL; return true;
    case 0xE0: rcp = CMD_PROGRAM_CHANGE; return true;
    case 0xE1: rcp = CMD_KEY_PRESSURE; return true;
    case 0xE2: rcp = CMD_CONTROL_CHANGE; return true;
    case 0xE3: rcp = CMD_CHANNEL_PRESSURE; return true;
    case 0xE4: rcp = CMD_PITCH_BEND; return true;
    case 0xE6: rcp = CMD_ROLAND_DEVICE; return true;
    case 0xE7: rcp = CMD_ROLAND_BASE; return true;
    case 0xE8: rcp = CMD_ROLAND_PARAMETER; return true;
    case 0xFA: rcp = CMD_TEMPO; return true;
    case 0xFB: rcp = CMD_LOOP_END; return true;
    case 0xFC: rcp = CMD_LOOP_START; return true;
    case 0xFD: rcp = CMD_MEASURE_END; return true;
    case 0xFE: rcp = CMD_END; return true;
    default: return false;
  }
}

std::span<const std::uint8_t, MCP_EVENT_SIZE> event_at(std::span<const std::uint8_t> bytes, std::size_t index) {
  return bytes.subspan(index * MCP_EVENT_SIZE).first<MCP_EVENT_SIZE>();
}

std::size_t events_in(std::span<const std::uint8_t> bytes) { return bytes.size() / MCP_EVENT_SIZE; }

// A pattern is 16 shots closed by a measure end.
bool is_pattern(std::span<const std::uint8_t> pattern) {
  return pattern.size() == PATTERN_BYTES && pattern[MCP_PATTERN_SHOTS * MCP_EVENT_SIZE] == MCP_MEASURE_END;
}

std::size_t pattern_count(std::span<const std::uint8_t> patterns) { return patterns.size() / PATTERN_BYTES; }

std::span<const std::uint8_t> pattern_at(std::span<const std::uint8_t> patterns, std::size_t number) {
  return patterns.subspan((number - 1) * PATTERN_BYTES, PATTERN_BYTES);
}

// The pattern track: patterns of 17 events until an end event in place of
// the next pattern. (A shot's first byte may be FE, so the track is split
// only where a pattern would begin.) Returns where the track after it
// begins, or the file's end when the file ends first.
std::size_t find_patterns(std::span<const std::uint8_t> file, diagnostics& diag,
                          std::span<const std::uint8_t>& patterns) {
  std::size_t at = MCP_EVENTS_AT;
  bool warned = false;
  for (;;) {
    std::size_t left = file.size() - at;
    if (left >= MCP_EVENT_SIZE && file[at] == MCP_END) {
      patterns = file.subspan(MCP_EVENTS_AT, at - MCP_EVENTS_AT);
      return at + MCP_EVENT_SIZE;
    }
    if (left < PATTERN_BYTES) {
      patterns = file.subspan(MCP_EVENTS_AT, at - MCP_EVENTS_AT);
      diag.warnings.push_back("file ends inside the rhythm patterns");
      return file.size();
    }
    if (!warned && !is_pattern(file.subspan(at, PATTERN_BYTES))) {
      warned = true;
      diag.warnings.push_back("rhythm pattern " + std::to_string((at - MCP_EVENTS_AT) / PATTERN_BYTES + 1) +
                              " is not 16 shots and a measure end; played as 16 empty shots of no length");
    }
    at += PATTERN_BYTES;
  }
}

// The track from `at` up to and with its end event, or to the file's last
// whole event.
std::span<const std::uint8_t> find_track(std::span<const std::uint8_t> file, std::size_t at, bool& cut_short) {
  std::size_t end = at;
  while (file.size() - end >= MCP_EVENT_SIZE) {
    end += MCP_EVENT_SIZE;
    if (file[end - MCP_EVENT_SIZE] == MCP_END) {
      cut_short = false;
      return file.subspan(at, end - at);
    }
  }
  cut_short = true;
  return file.subspan(at, end - at);
}

// What the file's melody tracks hold that is not played.
void check_melody(const rcp_track& track, diagnostics& diag) {
  bool unknown = false, cmu800 = false;
  for (std::size_t i = 0; i < events_in(track.bytes); ++i) {
    std::uint8_t code = event_at(track.bytes, i)[0], rcp = 0;
    if (code == MCP_CMU800) {
      if (!cmu800) diag.warnings.push_back("track " + std::to_string(track.index + 1) + ": CMU-800 commands ignored");
      cmu800 = true;
    } else if (!rcp_code(code, rcp) && !unknown) {
      diag.warnings.push_back("track " + std::to_string(track.index + 1) + ": undefined MCP command " + hex(code) +
                              " ignored");
      unknown = true;
    }
  }
}

void check_rhythm(const rcp_track& track, diagnostics& diag) {
  std::size_t patterns = pattern_count(track.patterns);
  for (std::size_t i = 0; i < events_in(track.bytes); ++i) {
    std::uint8_t number = event_at(track.bytes, i)[0];
    if (number == MCP_END) break;
    if (number == 0 || number > patterns) {
      diag.warnings.push_back("track " + std::to_string(track.index + 1) + ": rhythm pattern " +
                              std::to_string(number) + " undefined; skipped");
      return;
    }
  }
}

// The track's channel byte from the header's signed channel: 0-15, or
// "off" (FF) for none.
std::uint8_t channel_of(std::size_t index, std::uint8_t stored, diagnostics& diag) {
  if (stored >= 0x80) return 0xFF;
  if (stored >= 16) {
    diag.warnings.push_back("track " + std::to_string(index + 1) + ": channel " + std::to_string(stored) +
                            " invalid; track is off");
    return 0xFF;
  }
  return stored;
}

void read_melody_events(const rcp_track& track, track_events& out) {
  std::size_t count = events_in(track.bytes);
  out.events.resize(count);
  std::uint16_t longest_gate = 0;
  for (std::size_t i = 0; i < count; ++i) {
    auto bytes = event_at(track.bytes, i);
    std::uint8_t code = 0;
    track_event event{CMD_CONTINUATION, 0, 0, 0, 0};  // a command that does nothing here
    if (bytes[0] == MCP_CMU800) {
      event = {CMD_KEY_SCAN, 0, bytes[1], 0, 0};  // it takes its step and sends nothing
    } else if (rcp_code(bytes[0], code)) {
      event = {code, bytes[3], bytes[1], bytes[2], 0};
      if (code < 0x80) longest_gate = std::max<std::uint16_t>(longest_gate, bytes[2]);
      if (bytes[0] == MCP_PROGRAM_CHANGE && bytes[2] >= 0x80 && bytes[2] < MCP_USER_PATCHES_END) {
        event.p1 = bytes[2] & 0x7F;
      }
      if (bytes[0] == MCP_LOOP_END && bytes[1] == MCP_ENDLESS_PASSES) event.step = 0;
    }
    out.events[i] = event;
  }
  out.longest_gate = longest_gate;
}

// The instrument of each level slot of a shot.
constexpr std::array<std::uint8_t, MCP_RHYTHM_SLOTS> RHYTHM_NOTES = {0,  36, 38, 41, 45, 48,
                                                                    37, 39, 42, 46, 49, 51};

// A slot's 2-bit level: slots 0-3 in the first byte, 4-7 in the second,
// 8-11 in the third, the lowest slot in the top bits.
unsigned level_of(std::span<const std::uint8_t, MCP_EVENT_SIZE> shot, std::size_t slot) {
  return (shot[slot / 4] >> (6 - 2 * (slot % 4))) & 3;
}

// A shot [levels, levels, levels, step]: for each slot with a level, a
// note of a tick at that level's velocity, all at once, then the step.
void lay_out_shot(std::span<const std::uint8_t, MCP_EVENT_SIZE> shot, std::span<const std::uint8_t, 3> velocity,
                  std::vector<track_event>& events) {
  std::size_t first = events.size();
  for (std::size_t slot = 0; slot < MCP_RHYTHM_SLOTS; ++slot) {
    unsigned level = level_of(shot, slot);
    if (level != 0) events.push_back({RHYTHM_NOTES[slot], velocity[level - 1], 0, 1, 0});
  }
  std::uint8_t step = shot[3];
  if (events.size() > first) {
    events.back().step = step;
  } else if (step != 0) {
    events.push_back({0, 0, step, 0, 0});
  }
}

// The events a shot is laid out as.
std::size_t shot_events(std::span<const std::uint8_t, MCP_EVENT_SIZE> shot) {
  std::size_t notes = 0;
  for (std::size_t slot = 0; slot < MCP_RHYTHM_SLOTS; ++slot) {
    notes += level_of(shot, slot) != 0;
  }
  return std::max<std::size_t>(notes, shot[3] != 0);
}

// The rhythm track: each event [pattern number from 1, velocities of
// levels 1 to 3] plays that pattern's shots and a measure end. The events
// are counted first, so that a long track takes the room it needs and no
// more.
void read_rhythm_events(const rcp_track& track, track_events& out, std::size_t max_events) {
  // Pattern numbers are one byte: the shots' events of each pattern one
  // can name, none for a pattern that is not one.
  std::array<std::size_t, 256> pattern_events{};
  std::size_t patterns = std::min<std::size_t>(pattern_count(track.patterns), pattern_events.size() - 1);
  for (std::size_t number = 1; number <= patterns; ++number) {
    auto pattern = pattern_at(track.patterns, number);
    if (!is_pattern(pattern)) continue;
    for (std::size_t shot = 0; shot < MCP_PATTERN_SHOTS; ++shot) {
      pattern_events[number] += shot_events(event_at(pattern, shot));
    }
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < events_in(track.bytes) && total < max_events; ++i) {
    std::uint8_t number = event_at(track.bytes, i)[0];
    total += number == MCP_END ? 1 : pattern_events[number] + 1;
    if (number == MCP_END) break;
  }
  std::vector<track_event>& events = out.events;
  events.clear();
  // The loop below stops where this one did: at most one pattern past
  // max_events.
  events.reserve(total);
  for (std::size_t i = 0; i < events_in(track.bytes) && events.size() < max_events; ++i) {
    auto bytes = event_at(track.bytes, i);
    if (bytes[0] == MCP_END) {
      events.push_back({CMD_END, 0, 0, 0, 0});
      break;
    }
    if (pattern_events[bytes[0]] != 0) {
      auto pattern = pattern_at(track.patterns, bytes[0]);
      for (std::size_t shot = 0; shot < MCP_PATTERN_SHOTS; ++shot) {
        lay_out_shot(event_at(pattern, shot), bytes.subspan<1, 3>(), events);
      }
    }
    events.push_back({CMD_MEASURE_END, 0, 0, 0, 0});
  }
  if (events.size() > max_events) events.resize(max_events);
  out.longest_gate = 1;
}

}  // namespace

bool read_mcp(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag) {
  if (file.size() < MCP_HEADER_SIZE) {
    diag.error = "file ends inside the MCP header (" + std::to_string(file.size()) + " of " +
                 std::to_string(MCP_HEADER_SIZE) + " bytes)";
    return false;
  }
  song.format = rcp_format::mcp;
  if (!set_timebase(file[MCP_TIMEBASE_AT], song, diag)) return false;
  song.tempo = file[MCP_TEMPO_AT];
  check_tempo(song, diag);
  song.beat_numerator = file[MCP_BEAT_NUMERATOR_AT];
  song.beat_denominator = file[MCP_BEAT_DENOMINATOR_AT];
  song.key = file[MCP_KEY_AT];
  check_beat_and_key(song, diag);
  song.title = file.subspan(MCP_TITLE_AT, MCP_TITLE_SIZE);

  std::span<const std::uint8_t> patterns;
  std::size_t at = find_patterns(file, diag, patterns);
  for (std::size_t index = 0; index < MCP_PLAYED_TRACKS; ++index) {
    if (file.size() - at < MCP_EVENT_SIZE) {
      bool previous_cut = !song.tracks.empty() && song.tracks.back().cut_short;
      if (!previous_cut) {
        diag.warnings.push_back("file holds " + std::to_string(index) + " of " +
                                std::to_string(MCP_PLAYED_TRACKS) + " tracks");
      }
      break;
    }
    rcp_track track;
    track.index = index;
    track.format = rcp_format::mcp;
    track.bytes = find_track(file, at, track.cut_short);
    track.channel = channel_of(index, file[MCP_CHANNELS_AT + index], diag);
    track.comment = file.subspan(MCP_MEMOS_AT + index * MCP_MEMO_SIZE, MCP_MEMO_SIZE);
    if (index == MCP_MELODY_TRACKS) {
      track.rhythm = true;
      track.key_shift = 0x80;  // neither shifted nor biased
      track.patterns = patterns;
      check_rhythm(track, diag);
    } else {
      check_melody(track, diag);
    }
    song.tracks.push_back(track);
    at += track.bytes.size();
  }
  return true;
}

void read_mcp_events(const rcp_track& track, track_events& out, std::size_t max_events) {
  out.bytes = track.bytes;
  out.carried = 0;
  out.gate_end_holds = true;
  if (track.rhythm) {
    read_rhythm_events(track, out, max_events);
  } else {
    read_melody_events(track, out);
  }
}

}  // namespace rcp2smf
