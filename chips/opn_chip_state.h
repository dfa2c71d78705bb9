// The whole state of a YM2203 or YM2608 model: plain data, copyable (a copy
// renders on exactly as the original would).
#pragma once

#include <array>
#include <cstdint>

#include "fm_channel.h"
#include "fm_phase.h"
#include "fm_timers.h"
#include "opn_chip.h"
#include "rhythm.h"
#include "ssg.h"

namespace chips {

// The FM unit: six channels' worth of state (the YM2203 uses the first
// three) and what the channels share.
struct fm_state {
  // The last value written to each register of each port, as the operator
  // settings are gathered from them.
  std::array<std::array<std::uint8_t, 256>, 2> regs{};
  std::array<fm::fm_channel, 6> channels{};
  std::array<fm::block_fnum, 6> frequency{};  // A0h-A2h with A4h-A6h, by channel
  // Channel 3's own frequencies for slots 3, 1 and 2 in its special mode
  // (A8h-AAh with ACh-AEh).
  std::array<fm::block_fnum, 3> special_frequency{};
  // The block/F-number high byte waiting for its low byte, by port: A4h-A6h,
  // and ACh-AEh (port 0 only).
  std::array<std::uint8_t, 2> frequency_latch{};
  std::uint8_t special_latch = 0;
  std::uint8_t mode = 0;  // 27h bits 6-7: channel 3 normal (0), special (1), CSM (2)
  bool six_channels = false;  // 29h bit 7 (YM2608)
  bool csm_keyed = false;     // channel 3's CSM key-on lasts one sample
  fm::timers_state timers;
  fm::lfo_state lfo;
  bool lfo_on = false;
  std::uint8_t lfo_rate = 0;
  // The prescaler chosen by 2Dh-2Fh (6, 3 or 2). Recorded only: the model
  // always runs at the default (FM / 6, SSG / 4) that the boards' drivers
  // use, so that output_rate() holds for the whole run.
  std::uint8_t prescaler = 6;
  std::uint32_t eg_subclock = 0;  // output samples since the last envelope clock, 0-2
  std::uint32_t eg_count = 0;     // envelope clocks since reset
  std::uint64_t sample_count = 0; // output samples since reset
};

struct opn_chip {
  chip_type type = chip_type::ym2608;
  std::uint32_t clock = YM2608_CLOCK;
  fm_state fm;
  ssg_state ssg;
  rhythm_state rhythm;
  std::shared_ptr<const rhythm_sounds> sounds;  // none: the rhythm unit is silent
  bool rhythm_silent = false;  // a rhythm key-on found no sound to play
};

}  // namespace chips
