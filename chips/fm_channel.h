// The FM unit's four-operator channels: each operator's register settings
// turned into its phase step and envelope rates, and the channel's output,
// its operators joined by one of the eight algorithms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fm_envelope.h"
#include "fm_phase.h"

namespace chips::fm {

// One operator. The channels keep theirs in slot order: slot 1 (registers
// +0), slot 2 (+8), slot 3 (+4), slot 4 (+C).
struct fm_operator {
  // From the registers.
  envelope_params eg_params;
  block_fnum frequency = 0;   // the channel's, or its own in channel 3's special mode
  std::int32_t detune = 0;    // phase step offset
  std::uint32_t multiple2 = 1;
  bool am_on = false;
  // State.
  envelope_state eg;
  std::uint32_t phase = 0;  // 20 bits used
  std::uint32_t step = 0;   // phase step without pitch modulation
  bool key = false;         // keyed by register 28h
  bool csm_key = false;     // keyed by a CSM Timer A overflow
};

struct fm_channel {
  std::array<fm_operator, 4> op;
  std::int32_t feedback[2] = {0, 0};  // slot 1's last two outputs
  std::uint8_t algorithm = 0;
  std::uint8_t feedback_level = 0;
  bool left = true;
  bool right = true;
  std::uint8_t ams = 0;
  std::uint8_t pms = 0;
};

// An operator's registers (30h-90h, each at the operator's offset) and its
// frequency set into its cache: phase step, detune, key-scaled rates.
struct operator_registers {
  std::uint8_t dt_mul = 0;
  std::uint8_t tl = 0;
  std::uint8_t ks_ar = 0;
  std::uint8_t am_dr = 0;
  std::uint8_t sr = 0;
  std::uint8_t sl_rr = 0;
  std::uint8_t ssg_eg = 0;
};
void configure_operator(fm_operator& op, const operator_registers& regs, block_fnum frequency, bool has_am);

// Key on/off of one operator by its two sources (28h and CSM).
void set_key(fm_operator& op, bool key, bool csm_key);

// What every channel of one stretch of output samples shares.
struct render_context {
  std::uint32_t first_eg_clock = 0;  // index of the first sample with an envelope clock
  std::uint32_t eg_count = 0;        // envelope clocks before this stretch
  bool lfo_on = false;
  const std::uint8_t* am_level = nullptr;  // per sample, 0-63
  const std::int8_t* pm_level = nullptr;   // per sample, -7 to 7
  std::uint32_t carrier_shift = 0;         // 0 on the YM2203, 1 on the YM2608
};

// The most output samples render_channels() takes at once.
inline constexpr std::size_t MAX_STRETCH = 128;

// Runs the channels for `samples` (at most MAX_STRETCH) output samples,
// adding each one's output to `left` and `right` where it is routed (a
// channel whose bit in `muted` is set to neither: its state still advances).
// The context's LFO arrays hold `samples` values.
void render_channels(std::span<fm_channel> channels, unsigned muted, const render_context& context,
                     std::int32_t* left, std::int32_t* right, std::size_t samples);

}  // namespace chips::fm
