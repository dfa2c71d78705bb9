#include "song_pipeline.h"

#include <filesystem>
#include <string>

#include "common/little_endian.h"
#include "common/vgm_layout.h"
#include "pmd_song.h"

namespace pmd2wav {

std::optional<std::uint64_t> loop_start_sample(const song_log& log) {
  if (!log.loop_clock) return std::nullopt;
  return vgm_sample_at(*log.loop_clock, log.clock);
}

std::uint64_t end_sample(const song_log& log) { return vgm_sample_at(log.end_clock, log.clock); }

vgm_timing log_timing(const song_log& log, std::span<const std::uint8_t> vgm) {
  vgm_timing timing;
  timing.total_samples = end_sample(log);
  // A loop without waits plays once, as measure_vgm takes it.
  const std::optional<std::uint64_t> loop_start = loop_start_sample(log);
  if (loop_start && *loop_start < timing.total_samples) {
    timing.loop_at = loop_start;
    timing.loop_samples = timing.total_samples - *loop_start;
  }
  // song_vgm puts the GD3 tag right after the end command.
  using th02::vgm_layout::VGM_GD3_OFFSET_AT;
  timing.commands_end = VGM_GD3_OFFSET_AT + th02::read_u32le(vgm.subspan(VGM_GD3_OFFSET_AT).first<4>()) - 1;
  return timing;
}

bool convert_song_bytes(std::span<const std::uint8_t> song, std::string_view name, const song_settings& settings,
                        song_conversion& out) {
  out = song_conversion{};
  pmd::song read;
  if (!pmd::read_song(song, read, out.diag.error)) return false;
  out.log.title = std::filesystem::path(std::string(name)).filename().string();
  if (!log_song(read, settings.board, settings.render.max_seconds, out.log, out.diag)) return false;
  out.title = song_title(read, {});
  out.vgm = song_vgm(out.log);
  out.timing = log_timing(out.log, out.vgm);
  out.plan = plan_render(out.timing, settings.render);
  return true;
}

}  // namespace pmd2wav
