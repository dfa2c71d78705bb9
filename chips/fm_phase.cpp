#include "fm_phase.h"

namespace chips::fm {

std::uint32_t key_code(block_fnum frequency) {
  const std::uint32_t block = (frequency >> 11) & 7;
  const std::uint32_t f11 = (frequency >> 10) & 1;
  const std::uint32_t f10 = (frequency >> 9) & 1;
  const std::uint32_t f9 = (frequency >> 8) & 1;
  const std::uint32_t f8 = (frequency >> 7) & 1;
  const std::uint32_t low = (f11 & (f10 | f9 | f8)) | ((f11 ^ 1) & f10 & f9 & f8);
  return (block << 2) | (f11 << 1) | low;
}

std::uint32_t phase_step(block_fnum frequency, std::int32_t pm_adjust, std::int32_t detune,
                         std::uint32_t multiple2) {
  std::uint32_t fnum = (frequency & 0x7ff) << 1;
  if (pm_adjust != 0)
    fnum = static_cast<std::uint32_t>(static_cast<std::int32_t>(fnum) + pm_adjust) & 0xfff;
  const std::uint32_t block = (frequency >> 11) & 7;
  std::uint32_t step = (fnum << block) >> 2;
  step = static_cast<std::uint32_t>(static_cast<std::int32_t>(step) + detune) & 0x1ffff;
  return (step * multiple2) >> 1;
}

std::uint32_t lfo_divider(std::uint32_t rate) {
  constexpr std::uint32_t dividers[8] = {109, 78, 72, 68, 63, 45, 9, 6};
  return dividers[rate & 7];
}

void clock_lfo(lfo_state& lfo, bool enabled, std::uint32_t rate) {
  if (!enabled) {
    lfo.counter = 0;
    return;
  }
  // The low byte counts the samples of one step; at the divider it moves on
  // the wave's position (bits 8-14) and starts again from 2.
  const std::uint32_t sub = lfo.counter & 0xff;
  lfo.counter += 1;
  if (sub >= lfo_divider(rate))
    lfo.counter += 0x101 - sub;
  lfo.counter &= 0x7fff;
}

std::uint32_t lfo_am_level(const lfo_state& lfo) {
  const std::uint32_t position = (lfo.counter >> 8) & 0x7f;
  // The first half of the wave falls from 63, the second rises from 0.
  return (position & 0x40) ? (position & 0x3f) : (~position & 0x3f);
}

std::int32_t lfo_pm_level(const lfo_state& lfo) {
  const std::uint32_t position = (lfo.counter >> 10) & 0x1f;
  std::int32_t level = static_cast<std::int32_t>(position & 7);
  if (position & 8)
    level ^= 7;
  return (position & 16) ? -level : level;
}

std::int32_t pm_adjustment(block_fnum frequency, std::uint32_t pms, std::int32_t pm_level) {
  // Depth in quarters of the F-number's top 7 bits at each pitch position
  // 0-7, for PM sensitivity 1-5 (6 and 7 double and quadruple 5). The chip
  // forms each as a sum of at most two shifted copies of those bits, each
  // truncated, so that the product is rounded down piece by piece. Figures
  // from the YM3438 die analysis (Nuked-OPN2), which the YM2608 shares.
  constexpr std::uint8_t quarters[6][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 1, 2, 2},
      {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 2, 2, 2, 3, 4}, {0, 0, 2, 3, 4, 4, 5, 6},
  };
  pms &= 7;
  const std::int32_t magnitude = pm_level < 0 ? -pm_level : pm_level;
  const std::uint32_t depth = quarters[pms > 5 ? 5 : pms][magnitude & 7];
  const std::uint32_t top = (frequency >> 4) & 0x7f;
  std::int32_t adjust = 0;
  for (std::uint32_t bit = 0; bit < 3; ++bit)
    if (depth & (1u << bit))
      adjust += static_cast<std::int32_t>(top >> (2 - bit));
  if (pms > 5)
    adjust <<= pms - 5;
  adjust >>= 2;
  return pm_level < 0 ? -adjust : adjust;
}

}  // namespace chips::fm
