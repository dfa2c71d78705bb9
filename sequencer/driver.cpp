/*
 * Parses a song's bytes, loads the control files its header names and hands both to the
 * conversion, in that order because the names come from the parse. The parse reports into
 * diagnostics of its own, so that its warnings can be appended after the lookup's.
 */
#include "driver.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "file_io.h"

namespace rcp2smf {

bool convert_song_bytes(std::span<const std::uint8_t> song, std::string_view name, const song_settings& settings,
                        const control_finder* finder, conversion& out) {
  out = conversion{};
  const std::span<const std::uint8_t> read = song.first(std::min(song.size(), RCP_MAX_FILE_SIZE));
  play_options options = settings.play;
  options.input_named_mcp = !name.empty() && has_mcp_extension(std::filesystem::path(std::string(name)));
  rcp_song parsed;
  diagnostics header;
  try {
    if (!read_rcp(read, parsed, header, options.input_named_mcp)) {
      out.diag = std::move(header);
      return false;
    }
  } catch (const std::bad_alloc&) {
    // Only the error is reported here: warnings the parse had gathered in `header` are dropped,
    // while an ordinary failure above passes them on.
    out.diag.error = NOT_ENOUGH_MEMORY;
    return false;
  }
  loaded_controls controls;
  if (settings.control) load_control_files(parsed.control_names, finder, controls);
  controls.files.reset = settings.reset;
  out.diag.warnings = std::move(controls.warnings);
  out.diag.warnings.insert(out.diag.warnings.end(), std::make_move_iterator(header.warnings.begin()),
                           std::make_move_iterator(header.warnings.end()));
  return convert_read_song(parsed, options, controls.files, out);
}

}  // namespace rcp2smf
