// libFuzzer target: any bytes as a VGM through reading, measuring and
// rendering. A render that starts must give a WAV of exactly the planned
// size; one that does not must say why. The first byte chooses the output
// rate and the loops, so that mutations of the rest never lose them; the
// render is capped at a few seconds of sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "render.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint32_t RATES[] = {8'000, 44'100, 48'000, 192'000};
  pmd2wav::render_options options;
  options.rate = RATES[data[0] & 3];
  options.loops = 1 + (data[0] >> 2 & 3);
  options.fade_seconds = data[0] >> 4 & 1;
  options.max_seconds = 2;
  const std::vector<std::uint8_t> file(data + 1, data + size);
  pmd2wav::vgm_render render;
  pmd2wav::diagnostics diag;
  if (!pmd2wav::start_render(file, options, std::nullopt, render, diag)) {
    if (diag.error.empty()) {
      std::fprintf(stderr, "refused without a message\n");
      std::abort();
    }
    return 0;
  }
  std::uint64_t written = 0;
  for (auto piece = pmd2wav::next_wav_bytes(render, diag); !piece.empty(); piece = pmd2wav::next_wav_bytes(render, diag)) {
    written += piece.size();
  }
  if (written != pmd2wav::wav_size(render) || render.plan.frames > 2u * options.rate + 1) {
    std::fprintf(stderr, "the WAV's size is not the planned one\n");
    std::abort();
  }
  return 0;
}
