/*
 * Counts two timers down in output samples, keeping what is left until each next overflow rather
 * than an elapsed count. A control write starts or stops them and clears flags; advancing then
 * subtracts samples and raises the flags that the stored control bits permit.
 */
#include "fm_timers.h"

namespace chips::fm {

namespace {

// Runs one timer on; a period re-read at each overflow takes a new value
// written meanwhile. Gives the number of overflows.
std::uint32_t advance(timer_state& timer, std::uint32_t samples, std::uint32_t period) {
  if (!timer.running)
    return 0;
  std::uint32_t overflows = 0;
  // An exact hit counts as an overflow, so a running timer never rests at 0. With 3 remaining,
  // period 5 and 10 samples, it overflows twice and leaves 3.
  while (samples >= timer.remaining) {
    samples -= timer.remaining;
    timer.remaining = period;
    ++overflows;
  }
  timer.remaining -= samples;
  return overflows;
}

}  // namespace

std::uint32_t timer_a_period(const timers_state& timers) { return 1024u - (timers.value_a & 0x3ff); }

std::uint32_t timer_b_period(const timers_state& timers) { return 16u * (256u - timers.value_b); }

void write_timer_control(timers_state& timers, std::uint8_t value, std::uint64_t sample_count) {
  timers.control = value & 0x0f;
  if (value & 0x10)
    timers.status &= static_cast<std::uint8_t>(~STATUS_TIMER_A);
  if (value & 0x20)
    timers.status &= static_cast<std::uint8_t>(~STATUS_TIMER_B);

  // Rewriting the run bit while the timer runs keeps its count, so clearing a flag doesn't disturb
  // the timing.
  if ((value & 1) && !timers.a.running) {
    timers.a.running = true;
    timers.a.remaining = timer_a_period(timers);
  } else if (!(value & 1)) {
    timers.a.running = false;
  }
  if ((value & 2) && !timers.b.running) {
    timers.b.running = true;
    // With NB 255 and sample_count 21, this gives 16 - 5 = 11, putting the overflow at sample 32,
    // a multiple of 16.
    timers.b.remaining = timer_b_period(timers) - static_cast<std::uint32_t>(sample_count & 15);
    if (timers.b.remaining == 0)
      timers.b.remaining = 16;
  } else if (!(value & 2)) {
    timers.b.running = false;
  }
}

std::uint32_t samples_to_timer_a(const timers_state& timers) { return timers.a.running ? timers.a.remaining : 0; }

std::uint32_t advance_timers(timers_state& timers, std::uint32_t samples) {
  const std::uint32_t overflows_a = advance(timers.a, samples, timer_a_period(timers));
  const std::uint32_t overflows_b = advance(timers.b, samples, timer_b_period(timers));
  if (overflows_a != 0 && (timers.control & 4))
    timers.status |= STATUS_TIMER_A;
  if (overflows_b != 0 && (timers.control & 8))
    timers.status |= STATUS_TIMER_B;
  return overflows_a;
}

}  // namespace chips::fm
