// libFuzzer target: any bytes as a VGM, or as a PMD song when they look
// like one, through reading, the driver's log and its VGM, measuring and
// rendering. A render that starts must give a WAV of exactly the planned
// size; one that does not must say why. The first byte chooses the output
// rate, the loops and the board, so that mutations of the rest never lose
// them; the song and the render are capped at a few seconds of sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pmd_song.h"
#include "render.h"
#include "song_log.h"
#include "wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint32_t RATES[] = {8'000, 44'100, 48'000, 192'000};
  pmd2wav::render_options options;
  options.rate = RATES[data[0] & 3];
  options.loops = 1 + (data[0] >> 2 & 3);
  options.fade_seconds = data[0] >> 4 & 1;
  options.max_seconds = 2;
  std::vector<std::uint8_t> file(data + 1, data + size);
  pmd2wav::diagnostics diag;
  if (pmd::looks_like_pmd_song(file)) {
    pmd::song song;
    std::string error;
    if (!pmd::read_song(file, song, error)) return 0;
    pmd2wav::song_log log;
    const pmd::board board = data[0] & 0x20 ? pmd::board::pc98_26k : pmd::board::pc98_86;
    if (!pmd2wav::log_song(song, board, options.max_seconds, log, diag)) {
      if (diag.error.empty()) std::abort();
      return 0;
    }
    if (log.end_clock > std::uint64_t(options.max_seconds) * log.clock) {
      std::fprintf(stderr, "the song's log runs past its time limit\n");
      std::abort();
    }
    file = pmd2wav::song_vgm(log, data[0] & 0x40 ? std::optional<std::size_t>(pmd::PART_K) : std::nullopt);
  }
  pmd2wav::vgm_render render;
  if (!pmd2wav::start_render(file, options, nullptr, render, diag)) {
    if (!diag.error.empty() && pmd::looks_like_pmd_song(std::span(data + 1, size - 1))) {
      std::fprintf(stderr, "a PMD song's own VGM was refused: %s\n", diag.error.c_str());
      std::abort();
    }
    if (diag.error.empty()) {
      std::fprintf(stderr, "refused without a message\n");
      std::abort();
    }
    return 0;
  }
  std::uint64_t written = 0;
  pmd2wav::wav_pieces wav(render, diag);
  for (auto piece = pmd2wav::next_wav_piece(wav); !piece.empty(); piece = pmd2wav::next_wav_piece(wav)) {
    written += piece.size();
  }
  if (written != pmd2wav::wav_size(render.plan.frames) || render.plan.frames > 2u * options.rate + 1) {
    std::fprintf(stderr, "the WAV's size is not the planned one\n");
    std::abort();
  }
  return 0;
}
