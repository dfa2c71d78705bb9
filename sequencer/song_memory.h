// What converting one song holds of a collection's memory: room for the
// input as it is read, then for the conversion. A song's memory is mostly
// its SMF, which may take up to the SMF budget (play_options), so a song
// whose input is small is first converted within small budgets, holding
// little room; only a song that outgrows them is converted again, holding
// room for the largest SMF, so that few songs of that size are made at a
// time while small songs go on side by side. Without a budget (the one-file
// form) a song is read and converted once, as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/memory_budget.h"
#include "common/temporary_files.h"
#include "convert.h"
#include "driver.h"
#include "rcp_file.h"

namespace rcp2smf {

// What the workers of a collection hold at most, all together. Two songs of
// the largest SMF fit at a time, beside two small ones; a worker waiting
// for room may keep a small input (at most SMALL_INPUT) besides.
inline constexpr std::size_t COLLECTION_MEMORY = std::size_t{480} << 20;

// The largest SMF joined for writing (write_smf).
inline constexpr std::size_t JOINED_SMF_SIZE = std::size_t{4} << 20;

// An input up to this size is converted within the small budgets first.
inline constexpr std::size_t SMALL_INPUT = std::size_t{1} << 20;
// The small budgets: an SMF written in one piece (JOINED_SMF_SIZE), and a
// tenth of the song's events.
inline constexpr std::size_t SMALL_SMF = JOINED_SMF_SIZE;
inline constexpr std::uint64_t SMALL_EVENTS = 1'000'000;
// The room held for a small song: its input, its SMF, the SMF joined for
// writing and what the conversion keeps beside them.
inline constexpr std::size_t SMALL_ROOM = SMALL_INPUT + 2 * SMALL_SMF + (std::size_t{8} << 20);
// The room held for any other song: an input read from a pipe (its buffer
// grows to half as large again), the largest SMF, and the rest.
inline constexpr std::size_t LARGE_ROOM =
    RCP_MAX_FILE_SIZE * 3 / 2 + play_options{}.max_smf_bytes + (std::size_t{64} << 20);

class song_memory {
 public:
  // `input`: a path, or "-" for standard input.
  song_memory(th02::memory_lease& lease, const std::string& input) : lease_(lease), input_(input) {}

  // Reads the song, up to RCP_MAX_FILE_SIZE bytes, having held room for it.
  bool read_song(std::vector<std::uint8_t>& file, th02::io_error& error);

  // convert_song_bytes(), within the room held; converted again, holding
  // room for the largest SMF, when the small budgets were too small. The
  // result is that of the conversion within the settings' own budgets.
  bool convert(std::span<const std::uint8_t> file, std::string_view name, const song_settings& settings,
               const control_finder* finder, conversion& result);

 private:
  th02::memory_lease& lease_;
  const std::string& input_;
  bool small_ = false;  // read as a small song, not yet converted again
};

// Writes the SMF to standard output, or replaces `output` with it through
// the turn's slot (common/temporary_files.h). An SMF of up to
// JOINED_SMF_SIZE is joined into one piece first: a song's pieces are its
// tracks' starts and bodies, dozens of writes for a small file otherwise.
bool write_smf(const conversion& converted, bool to_standard_output, const std::filesystem::path& output,
               const th02::output_turn& turn, th02::io_error& error);

}  // namespace rcp2smf
