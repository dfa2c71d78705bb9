// libFuzzer target over the rhythm sounds a user hands the program: any
// bytes read as a WAV file (first byte even) or as the chip's ROM image
// (odd), and a sound that decodes played by the rhythm unit for a while.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "opn_chip.h"
#include "opn_chip_state.h"
#include "rhythm_files.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Keys every sound on and renders a tenth of a second of the chip.
void play(const chips::rhythm_sounds& sounds) {
  chips::opn_chip chip;
  chips::reset_chip(chip, chips::chip_type::ym2608, chips::YM2608_CLOCK);
  chips::set_rhythm_sounds(chip, std::make_shared<const chips::rhythm_sounds>(sounds));
  chips::write_register(chip, 0, 0x11, 0x3F);
  for (std::uint8_t address = 0x18; address <= 0x1D; ++address) chips::write_register(chip, 0, address, 0xDF);
  chips::write_register(chip, 0, 0x10, 0x3F);
  std::vector<chips::chip_sample> out(5547);
  chips::render(chip, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  chips::rhythm_sounds sounds;
  std::string error;
  if ((data[0] & 1) == 0) {
    std::vector<std::int16_t> pcm;
    double rate = 0;
    if (!pmd2wav::decode_rhythm_wav(file, pcm, rate, error)) {
      if (error.empty()) fail("a WAV refused without a reason");
      return 0;
    }
    if (!(rate > 0)) fail("a WAV read with no rate");
    for (std::size_t i = 0; i < sounds.pcm.size(); ++i) {
      sounds.pcm[i] = pcm;
      sounds.rate[i] = rate;
    }
  } else if (!pmd2wav::decode_rhythm_rom(file, sounds, error)) {
    if (error.empty()) fail("a ROM refused without a reason");
    return 0;
  }
  play(sounds);
  return 0;
}
