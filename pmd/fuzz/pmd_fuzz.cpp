// libFuzzer target: any bytes as a compiled PMD song, read and then played
// on both boards for a bounded number of ticks. A song that is read must
// play without reading or writing outside its buffers, each tick's writes
// at that tick's time and in time order.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pmd_driver.h"

namespace {

constexpr std::uint64_t TICKS_PER_RUN = 600;
// And at most this much song time: a song that stops Timer B while Timer A
// runs (its SSG drums, a fade) ticks no more, yet goes on.
constexpr std::uint64_t SECONDS_PER_RUN = 20;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void play(const pmd::song& s, pmd::board chip) {
  pmd::driver d;
  pmd::start_driver(d, s, chip);
  std::vector<pmd::register_write> writes;
  std::uint64_t last = 0;
  const std::uint64_t end = SECONDS_PER_RUN * pmd::master_clock(chip);
  while (d.ticks < TICKS_PER_RUN) {
    const std::optional<std::uint64_t> next = pmd::next_event(d);
    if (!next || *next > end) {
      break;  // the song stopped both timers, or plays on without ticking
    }
    writes.clear();
    pmd::run_driver(d, *next, writes);
    for (const auto& w : writes) {
      check(w.clock >= last && w.clock <= *next);
      check(chip == pmd::board::pc98_86 || w.port == 0);
      check(w.maker.part == pmd::BY_DRIVER || w.maker.part < pmd::DRIVER_PART_COUNT);
      last = w.clock;
    }
  }
  for (const auto& w : d.warnings) {
    check(!w.part.empty() && !w.message.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  pmd::song s;
  std::string error;
  const bool read = pmd::read_song(bytes, s, error);
  check(read || !error.empty());
  check(read || !pmd::looks_like_pmd_song(bytes));
  if (read) {
    play(s, pmd::board::pc98_86);
    play(s, pmd::board::pc98_26k);
  }
  return 0;
}
