#include "song_memory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace rcp2smf {
namespace {

bool read_input(const std::string& input, std::size_t max_size, std::vector<std::uint8_t>& file,
                th02::io_error& error) {
  if (input != "-") return th02::read_file(input, max_size, file, error);
  th02::use_binary_mode(stdin);
  return th02::read_stream(stdin, max_size, file, error);
}

// A regular file of at most SMALL_INPUT bytes, by its size now.
bool small_file(const std::string& input) {
  if (input == "-") return false;
  std::error_code error;
  const std::filesystem::path path(input);
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size <= SMALL_INPUT;
}

// True when the conversion stopped at one of `small`'s budgets, not at one
// of `options`'.
bool outgrew(const conversion& result, const play_options& small, const play_options& options) {
  switch (result.diag.budget) {
    case budget_reached::events:
      return small.max_events < options.max_events;
    case budget_reached::smf_bytes:
      return small.max_smf_bytes < options.max_smf_bytes;
    case budget_reached::none:
      break;
  }
  return false;
}

}  // namespace

bool song_memory::read_song(std::vector<std::uint8_t>& file, th02::io_error& error) {
  // Bytes past the largest RCP song are never looked at.
  if (lease_.budget() == nullptr) return read_input(input_, RCP_MAX_FILE_SIZE, file, error);
  if (small_file(input_)) {
    lease_.hold(SMALL_ROOM);
    // One byte more tells a file that has grown since.
    if (!read_input(input_, SMALL_INPUT + 1, file, error)) return false;
    if (file.size() <= SMALL_INPUT) {
      small_ = true;
      return true;
    }
    file = {};
  }
  lease_.hold(LARGE_ROOM);
  return read_input(input_, RCP_MAX_FILE_SIZE, file, error);
}

bool song_memory::convert(std::span<const std::uint8_t> file, std::string_view name, const song_settings& settings,
                          const control_finder* finder, conversion& result) {
  if (!small_) return convert_song_bytes(file, name, settings, finder, result);
  small_ = false;
  song_settings small = settings;
  small.play.max_smf_bytes = std::min(settings.play.max_smf_bytes, SMALL_SMF);
  small.play.max_events = std::min(settings.play.max_events, SMALL_EVENTS);
  if (convert_song_bytes(file, name, small, finder, result)) return true;
  if (!outgrew(result, small.play, settings.play)) return false;
  result = {};
  lease_.hold(LARGE_ROOM);
  return convert_song_bytes(file, name, settings, finder, result);
}

bool write_smf(const conversion& converted, bool to_standard_output, const std::filesystem::path& output,
               const th02::output_turn& turn, th02::io_error& error) {
  std::vector<std::uint8_t> joined;
  std::vector<std::span<const std::uint8_t>> pieces;
  if (smf_size(converted) <= JOINED_SMF_SIZE) {
    joined = joined_smf(converted);
    pieces.emplace_back(joined);
  } else {
    pieces = smf_pieces(converted);
  }
  if (!to_standard_output) return th02::replace_output(output, pieces, turn, error);
  th02::use_binary_mode(stdout);
  return th02::write_stream(stdout, pieces, error);
}

}  // namespace rcp2smf
