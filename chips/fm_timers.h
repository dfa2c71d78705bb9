// The FM unit's two timers (registers 24h-27h). Both count output samples:
// Timer A's period is 1024 - NA samples, Timer B's 16 * (256 - NB), that is
// 72 (YM2203) or 144 (YM2608) master clocks for each of Timer A's counts
// and 16 times that for Timer B's, at the default prescaler. Their overflow
// sets a status flag when enabled; nothing else here depends on them except
// the CSM key-on of channel 3.
#pragma once

#include <cstdint>

namespace chips::fm {

struct timer_state {
  bool running = false;
  std::uint32_t remaining = 0;  // samples to the next overflow while running
};

struct timers_state {
  std::uint16_t value_a = 0;  // NA, 10 bits
  std::uint8_t value_b = 0;   // NB
  std::uint8_t control = 0;   // the last write to 27h, bits 0-3
  std::uint8_t status = 0;    // bit 0 Timer A overflowed, bit 1 Timer B
  timer_state a;
  timer_state b;
};

inline constexpr std::uint8_t STATUS_TIMER_A = 1;
inline constexpr std::uint8_t STATUS_TIMER_B = 2;

std::uint32_t timer_a_period(const timers_state& timers);
std::uint32_t timer_b_period(const timers_state& timers);

// A write to 27h's timer bits: bit 0/1 run Timer A/B (a stopped timer
// starts on a full period; Timer B's 16-sample prescaler runs free, so its
// first period is shortened by `sample_count` mod 16), bits 2/3 let their
// overflow set its flag, bits 4/5 clear the flags.
void write_timer_control(timers_state& timers, std::uint8_t value, std::uint64_t sample_count);

// Samples until Timer A next overflows (0 when it is stopped).
std::uint32_t samples_to_timer_a(const timers_state& timers);

// Advances both timers by `samples`; gives the number of Timer A overflows.
std::uint32_t advance_timers(timers_state& timers, std::uint32_t samples);

}  // namespace chips::fm
