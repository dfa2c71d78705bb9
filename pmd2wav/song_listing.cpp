#include "song_listing.h"

#include <cstdio>

namespace pmd2wav {
namespace {

std::string seconds_text(std::uint64_t samples) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / VGM_SAMPLE_RATE);
  return text;
}

std::string board_text(pmd::board board) {
  const pmd::board_names names = pmd::names_of(board);
  return std::string(names.name) + " (" + std::string(names.driver) + ", " + std::string(names.chip) + " at " +
         std::to_string(pmd::master_clock(board)) + " Hz)";
}

std::string loop_text(const song_conversion& song) {
  const vgm_timing& timing = song.timing;
  if (timing.loop_at) {
    return "from " + seconds_text(*timing.loop_at) + ", " + seconds_text(timing.loop_samples) + " long (ticks " +
           std::to_string(*song.log.loop1_tick) + " to " + std::to_string(*song.log.loop2_tick) + ")";
  }
  return std::string("none; the song ") + (song.log.capped ? "is cut at the time limit" : "ends") + " at " +
         seconds_text(timing.total_samples);
}

std::string length_text(const song_conversion& song, const render_options& options) {
  std::string text = seconds_text(song.plan.total_samples);
  if (song.timing.loop_at) {
    text += " (" + std::to_string(options.loops) + (options.loops == 1 ? " loop" : " loops") + ", " +
            std::to_string(options.fade_seconds) + " s fade)";
  }
  if (song.plan.capped) text += ", cut at " + std::to_string(options.max_seconds) + " s";
  return text;
}

}  // namespace

std::string song_listing(const song_conversion& song, const song_settings& settings) {
  std::string text = "title: " + song.log.title + "\n";
  text += "board: " + board_text(settings.board) + "\n";
  text += "parts:";
  for (const part_use& part : song.log.parts) text += " " + part.name;
  text += "\n";
  text += "loop: " + loop_text(song) + "\n";
  text += "length: " + length_text(song, settings.render) + "\n";
  return text;
}

}  // namespace pmd2wav
