#include "rcp_file.h"

#include <algorithm>
#include <string_view>

#include "common/hex.h"
#include "common/little_endian.h"
#include "control_names.h"
#include "mcp_file.h"

namespace rcp2smf {

using namespace th02::rcp_layout;

namespace {

bool starts_with(std::span<const std::uint8_t> file, std::string_view text) {
  return file.size() >= text.size() &&
         std::equal(text.begin(), text.end(), file.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Track count byte: 0 in older files means 18.
bool read_track_count(std::uint8_t byte, std::size_t& count) {
  if (byte == 0 || byte == 18) {
    count = 18;
    return true;
  }
  if (byte == 36) {
    count = 36;
    return true;
  }
  return false;
}

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return th02::read_u16le(bytes.subspan(at).first<2>());
}

// Control files of the sequencer (CM6, GSD, MTD) begin so; RCP 3.0 songs
// begin so too, and are told apart first.
constexpr std::string_view CONTROL_FILE_SIGNATURE = "COME ON MUSIC";

// Where a track header keeps the fields both formats have.
struct track_header_fields {
  std::size_t channel_at, key_shift_at, step_shift_at, mode_at, comment_at;
};
constexpr track_header_fields V2_TRACK_FIELDS{RCP_TRACK_CHANNEL_AT, RCP_TRACK_KEY_SHIFT_AT, RCP_TRACK_STEP_SHIFT_AT,
                                              RCP_TRACK_MODE_AT, RCP_TRACK_COMMENT_AT};
constexpr track_header_fields RCP3_TRACK_FIELDS{RCP3_TRACK_CHANNEL_AT, RCP3_TRACK_KEY_SHIFT_AT,
                                                RCP3_TRACK_STEP_SHIFT_AT, RCP3_TRACK_MODE_AT, RCP3_TRACK_COMMENT_AT};

// The header fields of `track`, whose bytes hold at least a track header.
void read_track_header(const track_header_fields& at, rcp_track& track) {
  track.channel = track.bytes[at.channel_at];
  track.key_shift = track.bytes[at.key_shift_at];
  track.step_shift = static_cast<std::int8_t>(track.bytes[at.step_shift_at]);
  track.mode = track.bytes[at.mode_at];
  track.comment = track.bytes.subspan(at.comment_at, RCP_TRACK_COMMENT_SIZE);
}

bool starts_with_two_zero_bytes(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 0 && file[1] == 0;
}

// What a file that is no song is said to be.
std::string not_a_song(std::span<const std::uint8_t> file) {
  if (starts_with(file, CONTROL_FILE_SIGNATURE)) {
    return "a control file of the sequencer (CM6, GSD or MTD), not a song";
  }
  std::string error = "not an RCP file (no RCM-PC98V2.0, RCP3.0 or MCP signature)";
  if (starts_with_two_zero_bytes(file)) error += "; an MCP song without one is read from a name ending in .MCP";
  return error;
}

// The RCP 3.0 header: 16-bit count, timebase and tempo, a 128-byte title,
// 30-byte memo lines, user exclusives of a 23-byte name and 25 data bytes.
// Where the fields that both headers have stand, and how wide the text
// fields are.
struct header_fields {
  std::size_t title_at, title_size;
  std::size_t memo_at, memo_line_size;
  std::size_t beat_numerator_at, beat_denominator_at, key_at, play_bias_at;
  std::size_t user_exclusive_at, user_exclusive_name_size, user_exclusive_data_size;
};

constexpr header_fields RCP_FIELDS{RCP_TITLE_AT,          RCP_TITLE_SIZE,
                                   RCP_MEMO_AT,           RCP_MEMO_LINE_SIZE,
                                   RCP_BEAT_NUMERATOR_AT, RCP_BEAT_DENOMINATOR_AT,
                                   RCP_KEY_AT,            RCP_PLAY_BIAS_AT,
                                   RCP_USER_EXCLUSIVE_AT, RCP_USER_EXCLUSIVE_NAME_SIZE,
                                   RCP_USER_EXCLUSIVE_DATA_SIZE};
constexpr header_fields RCP3_FIELDS{RCP3_TITLE_AT,          RCP3_TITLE_SIZE,
                                    RCP3_MEMO_AT,           RCP3_MEMO_LINE_SIZE,
                                    RCP3_BEAT_NUMERATOR_AT, RCP3_BEAT_DENOMINATOR_AT,
                                    RCP3_KEY_AT,            RCP3_PLAY_BIAS_AT,
                                    RCP3_USER_EXCLUSIVE_AT, RCP3_USER_EXCLUSIVE_NAME_SIZE,
                                    RCP3_USER_EXCLUSIVE_DATA_SIZE};
static_assert(RCP3_MEMO_LINES == RCP_MEMO_LINES);

// Beat, key, play bias, title, memo and the user exclusives' data (each
// entry a name followed by its message data), read the same way from both
// headers once the file is known to hold the whole header.
void read_header_fields(std::span<const std::uint8_t> file, const header_fields& at, rcp_song& song,
                        diagnostics& diag) {
  song.beat_numerator = file[at.beat_numerator_at];
  song.beat_denominator = file[at.beat_denominator_at];
  song.key = file[at.key_at];
  check_beat_and_key(song, diag);
  song.play_bias = static_cast<std::int8_t>(file[at.play_bias_at]);
  song.title = file.subspan(at.title_at, at.title_size);
  for (std::size_t line = 0; line < RCP_MEMO_LINES; ++line) {
    song.memo[line] = file.subspan(at.memo_at + line * at.memo_line_size, at.memo_line_size);
  }
  const std::size_t entry_size = at.user_exclusive_name_size + at.user_exclusive_data_size;
  for (std::size_t entry = 0; entry < RCP_USER_EXCLUSIVES; ++entry) {
    song.user_exclusive_name[entry] =
        file.subspan(at.user_exclusive_at + entry * entry_size, at.user_exclusive_name_size);
    song.user_exclusive[entry] = file.subspan(
        at.user_exclusive_at + entry * entry_size + at.user_exclusive_name_size, at.user_exclusive_data_size);
  }
}

bool read_rcp3_header(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag) {
  if (file.size() < RCP3_HEADER_SIZE) {
    diag.error = "file ends inside the RCP 3.0 header (" + std::to_string(file.size()) + " of " +
                 std::to_string(RCP3_HEADER_SIZE) + " bytes)";
    return false;
  }
  song.format = rcp_format::rcp3;
  if (!set_timebase(u16_at(file, RCP3_TIMEBASE_AT), song, diag)) return false;
  song.tempo = u16_at(file, RCP3_TEMPO_AT);
  check_tempo(song, diag);
  read_header_fields(file, RCP3_FIELDS, song, diag);
  return true;
}

bool read_header(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag) {
  if (starts_with(file, RCP3_SIGNATURE)) return read_rcp3_header(file, song, diag);
  if (!starts_with(file, RCP_SIGNATURE)) {
    diag.error = not_a_song(file);
    return false;
  }
  if (file.size() < RCP_HEADER_SIZE) {
    diag.error = "file ends inside the RCP header (" + std::to_string(file.size()) + " of " +
                 std::to_string(RCP_HEADER_SIZE) + " bytes)";
    return false;
  }
  if (!set_timebase(file[RCP_TIMEBASE_AT] | file[RCP_TIMEBASE_HIGH_AT] << 8, song, diag)) return false;
  song.tempo = file[RCP_TEMPO_AT];
  check_tempo(song, diag);
  read_header_fields(file, RCP_FIELDS, song, diag);
  return true;
}

}  // namespace

void check_tempo(rcp_song& song, diagnostics& diag) {
  if (song.tempo == 0) {
    diag.warnings.push_back("header tempo 0; 120 used");
    song.tempo = 120;
  }
  if (song.tempo < 4) {
    diag.warnings.push_back("header tempo " + std::to_string(song.tempo) +
                            " below 4 BPM; the slowest SMF tempo used");
  }
}

void check_beat_and_key(const rcp_song& song, diagnostics& diag) {
  if (!has_time_signature(song)) {
    diag.warnings.push_back("time signature " + std::to_string(song.beat_numerator) + "/" +
                            std::to_string(song.beat_denominator) + " not written");
  }
  if (song.key >= 0x20) {
    diag.warnings.push_back("header key signature code " + th02::hex(song.key) + " ignored");
  }
}

bool set_timebase(unsigned timebase, rcp_song& song, diagnostics& diag) {
  if (timebase == 0 || timebase > 0x7FFF) {
    diag.error = "timebase " + std::to_string(timebase) + " is not supported (1 to 32767)";
    return false;
  }
  song.timebase = static_cast<std::uint16_t>(timebase);
  return true;
}

std::span<const std::uint8_t> trimmed_text(std::span<const std::uint8_t> field) {
  std::size_t size = field.size();
  while (size > 0 && (field[size - 1] == ' ' || field[size - 1] == 0)) --size;
  std::size_t start = 0;
  while (start < size && field[start] == ' ') ++start;
  return field.subspan(start, size - start);
}

// The RCP 3.0 track chain: each track begins where the one before ends, by
// its 32-bit size. It ends at the count, at a footer, at a size shorter
// than a track header or past the end of the file, or at the file's end.
void read_rcp3_tracks(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag) {
  std::size_t count = u16_at(file, RCP3_TRACK_COUNT_AT);
  if (count == 0) count = 18;
  if (count > RCP3_MAX_TRACKS) {
    diag.warnings.push_back("track count " + std::to_string(count) + "; the first " +
                            std::to_string(RCP3_MAX_TRACKS) + " read");
    count = RCP3_MAX_TRACKS;
  }
  std::size_t at = RCP3_HEADER_SIZE;
  for (std::size_t index = 0; index < count; ++index) {
    auto rest = file.subspan(at);
    if (starts_with(rest, RCP3_FOOTER_SIGNATURE)) break;
    std::string name = "track " + std::to_string(index + 1);
    if (rest.size() < RCP3_TRACK_HEADER_SIZE) {
      diag.warnings.push_back("file holds " + std::to_string(index) + " of " + std::to_string(count) +
                              " tracks");
      break;
    }
    std::uint32_t size = th02::read_u32le(rest.subspan<RCP3_TRACK_SIZE_AT, 4>());
    if (size < RCP3_TRACK_HEADER_SIZE) {
      diag.warnings.push_back(name + ": size " + std::to_string(size) +
                              " is smaller than a track header; it and later tracks are ignored");
      break;
    }
    if (size > rest.size()) {
      diag.warnings.push_back(name + ": size " + std::to_string(size) + " runs past the end of the file (" +
                              std::to_string(rest.size()) + " bytes left); it and later tracks are ignored");
      break;
    }
    rcp_track track;
    track.index = index;
    track.format = rcp_format::rcp3;
    track.bytes = rest.first(size);
    read_track_header(RCP3_TRACK_FIELDS, track);
    song.tracks.push_back(track);
    at += size;
  }
}

// read_rcp but for the control files' names.
static bool read_header_and_tracks(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag, bool named_mcp) {
  song = rcp_song{};
  if (has_mcp_signature(file) || (named_mcp && starts_with_two_zero_bytes(file))) {
    return read_mcp(file, song, diag);
  }
  if (!read_header(file, song, diag)) return false;
  if (song.format == rcp_format::rcp3) {
    read_rcp3_tracks(file, song, diag);
    return true;
  }
  std::size_t count = 0;
  std::uint8_t count_byte = file[RCP_TRACK_COUNT_AT];
  if (!read_track_count(count_byte, count)) {
    diag.error = "track count " + std::to_string(count_byte) + " is not supported (18 or 36)";
    return false;
  }
  std::size_t at = RCP_HEADER_SIZE;
  for (std::size_t index = 0; index < count; ++index) {
    std::size_t left = file.size() - at;
    if (left < RCP_TRACK_HEADER_SIZE) {
      // A file cut inside a track's data has already said so through that
      // track; only a file that ends between tracks is reported here.
      bool previous_cut = !song.tracks.empty() && song.tracks.back().cut_short;
      if (!previous_cut) {
        diag.warnings.push_back("file holds " + std::to_string(index) + " of " +
                                std::to_string(count) + " tracks");
      }
      break;
    }
    std::size_t size = th02::read_u16le(file.subspan(at).first<2>());
    if (size < RCP_TRACK_HEADER_SIZE) {
      diag.warnings.push_back("track " + std::to_string(index + 1) + ": size " +
                              std::to_string(size) +
                              " is smaller than a track header; it and later tracks are ignored");
      break;
    }
    rcp_track track;
    track.index = index;
    track.cut_short = size > left;
    track.bytes = file.subspan(at, std::min(size, left));
    read_track_header(V2_TRACK_FIELDS, track);
    song.tracks.push_back(track);
    at += track.bytes.size();
  }
  return true;
}

bool read_rcp(std::span<const std::uint8_t> file, rcp_song& song, diagnostics& diag, bool named_mcp) {
  if (!read_header_and_tracks(file, song, diag, named_mcp)) return false;
  song.control_names = control_names(file, song.format);
  return true;
}

}  // namespace rcp2smf
