// A PMD song played by the driver into a log of timed register writes, and
// that log written as a VGM (version 1.71) of the board's chip: the writes
// at their VGM samples, the song's loop, a GD3 tag with its title.
//
// The log holds the song from the start up to the end of its first loop
// (T2, where PMD's loop counter reaches 2), the loop from T1 (where it
// reaches 1); a song whose parts all end holds up to there and has no
// loop. A write made at master-clock time t lands at VGM sample
// floor(t * 44,100 / clock). Writes that touch only the timers are left
// out.
//
// Each write also says who made it, so that one part can be heard alone (a
// stem): the other parts' key-ons are taken away and their SSG volumes set
// to 0, everything else written as it was. On FM channel 3, whose slots
// its parts share, a slot is the part's that last keyed it on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "pmd_driver.h"
#include "pmd_song.h"

namespace pmd2wav {

// The most writes a log keeps: far beyond any real song's, and a bound on
// the memory a hostile one takes.
inline constexpr std::size_t MAX_LOGGED_WRITES = std::size_t{2} << 20;

struct logged_write {
  std::uint64_t clock = 0;
  std::uint8_t port = 0, address = 0, value = 0;
  pmd::write_maker maker{};  // an SSG drum's writes on SSG channel 3 are K's
  // A key write for FM channel 3: the slots each of pmd::channel3_parts
  // owned, and those that sound for each at the write's VGM sample (a
  // stem's key-ons on channel 3).
  std::array<std::uint8_t, 4> channel3_slots{};
  std::array<std::uint8_t, 4> channel3_keyed{};
};

// Whose a write is, one rule for the stems and the page's picture of the
// parts. The registers named here are on port 0.
inline constexpr std::uint8_t KEY_ON_REGISTER = 0x28;
inline constexpr std::uint8_t SSG_VOLUME_REGISTER = 0x08;  // + the SSG channel, 0-2
inline constexpr std::size_t SSG_DRUM_CHANNEL = 2;  // the SSG drums play on channel 3
inline constexpr std::uint8_t RHYTHM_KEY_REGISTER = 0x10;
inline constexpr int FM_CHANNEL3 = 2;  // in a key write's channel number

// The part whose notes a key write for `channel` (its low three bits)
// keys, off channel 3 (whose slots its parts share); none for channel 3 or
// a channel no part keys on `board`.
std::optional<std::size_t> part_keying_channel(pmd::board board, int channel);

// Whether the write sets an SSG channel's volume, and whose it is: the
// SSG part of the channel's (G-I), or K for an SSG drum's.
bool is_ssg_volume(const logged_write& w);
std::size_t ssg_volume_part(const logged_write& w);

// A write that keys one of the YM2608's rhythm sounds (K's).
bool rhythm_key_on(const logged_write& w);

// The name of each driver part's own file (a stem), by its index: A-K,
// then C1-C3 for the YM2608's extension parts of channel 3.
inline constexpr std::array<std::string_view, pmd::DRIVER_PART_COUNT> PART_FILE_NAMES = {
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "C1", "C2", "C3"};

// One part that plays: the driver's index of it and its name for a file
// ("A"-"K", "C1"-"C3" for the YM2608's extension parts).
struct part_use {
  std::size_t index = 0;
  std::string name;
};

struct song_log {
  pmd::board board = pmd::board::pc98_86;
  std::uint32_t clock = 0;
  std::vector<logged_write> writes;
  std::uint64_t end_clock = 0;  // where the log ends (T2, the end, or the cap)
  std::optional<std::uint64_t> loop_clock;  // T1, when the song loops
  std::optional<std::uint64_t> loop1_tick, loop2_tick;
  bool capped = false;  // the song went on past the time limit
  std::vector<part_use> parts;  // the parts that play, in the order A-K
  std::string title;  // UTF-8: the song's #Title, or else the name given
  std::string composer;
};

// Plays `song` on `board` up to its first loop's end, at most
// `max_seconds` of song time, every driver warning added to `diag`.
// False, with the reason, only when the song writes more than
// MAX_LOGGED_WRITES registers by then.
bool log_song(const pmd::song& song, pmd::board board, int max_seconds, song_log& log, diagnostics& diag);

// The VGM sample of a master-clock time.
std::uint64_t vgm_sample_at(std::uint64_t clock, std::uint32_t master_clock);

// The VGM of the log: the whole song, or with `stem` the driver's part of
// that index alone.
std::vector<std::uint8_t> song_vgm(const song_log& log, std::optional<std::size_t> stem = std::nullopt);

// The song's title in UTF-8: its memo's #Title decoded from Shift-JIS
// (bytes that decode to nothing become '?'), or `fallback` when it has
// none.
std::string song_title(const pmd::song& song, const std::string& fallback);
std::string memo_text(const std::string& memo, const std::string& fallback);

// The UTF-16 code units of UTF-8 text (a malformed byte becomes U+FFFD).
std::u16string utf16_of(const std::string& utf8);

}  // namespace pmd2wav
