// What a run of pmd2wav does with one PMD song between having its bytes and
// writing its files, for any front end: the program (its WAV, VGM and stems,
// and --list) and the page make a song alike. The song is read, played by
// the driver into its log on the board chosen, the log written as a VGM,
// and the VGM's render planned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "pmd_driver.h"
#include "render.h"
#include "song_log.h"
#include "vgm_file.h"

namespace pmd2wav {

struct song_settings {
  pmd::board board = pmd::board::pc98_86;
  render_options render;  // the render planned; its max_seconds bounds the log too
};

// A PMD song made ready to render or list.
struct song_conversion {
  // The driver's writes, the parts in use (log.parts, A-K) and the title
  // the VGM takes (log.title: the #Title, or else the input's file name).
  song_log log;
  std::vector<std::uint8_t> vgm;  // song_vgm(log): the file `pmd2wav SONG OUT.vgm` writes
  vgm_timing timing;              // the VGM's, as measure_vgm would read it
  render_plan plan;               // plan_render(timing, settings.render)
  std::string title;              // the song's own #Title (UTF-8), empty when it has none
  diagnostics diag;               // the driver's warnings, and the error when it failed
};

// Makes the song of `song`'s bytes ready. `name` is the input's name (empty
// for standard input), whose file name titles a song without a #Title.
// False, with out.diag.error, when the bytes are no PMD song that can be
// read (no warnings then) or when the song writes more than
// MAX_LOGGED_WRITES registers (after the driver's warnings). Memory running
// out throws std::bad_alloc, as it does in the steps it takes.
bool convert_song_bytes(std::span<const std::uint8_t> song, std::string_view name, const song_settings& settings,
                        song_conversion& out);

// The log's times in VGM samples: where its loop starts (none when the
// song has no loop) and where it ends.
std::optional<std::uint64_t> loop_start_sample(const song_log& log);
std::uint64_t end_sample(const song_log& log);

// The timing of `vgm`, the log's VGM (song_vgm), from the log's own times:
// what measure_vgm reads from the file.
vgm_timing log_timing(const song_log& log, std::span<const std::uint8_t> vgm);

}  // namespace pmd2wav
