// Writes the rhythm fuzz target's seeds: a small WAV file of each sample
// form it reads, and a ROM image, each after the byte that chooses its
// reader.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wav_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using namespace pmd2wav::testing;

// RIFF WAVE, PCM, with `frames` frames of a ramp.
bytes wav(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate, unsigned frames) {
  const unsigned count = frames * channels;
  if (bits == 16) {
    std::vector<std::int16_t> ramp;
    for (unsigned i = 0; i < count; ++i) ramp.push_back(static_cast<std::int16_t>(i * 977));
    return pcm16_wav(channels, rate, ramp);
  }
  wav_chunk data{"data", {}, {}};
  for (unsigned i = 0; i < count; ++i) data.body.push_back(static_cast<std::uint8_t>(i * 13));
  return wav_file({fmt_chunk(1, channels, rate, bits), data});
}

void write(const std::filesystem::path& path, std::uint8_t reader, const bytes& content) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(reader));
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  write(dir / "mono16.wav", 0, wav(1, 16, 44100, 200));
  write(dir / "stereo8.wav", 0, wav(2, 8, 22050, 100));
  bytes rom(8192);
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  write(dir / "rom.bin", 1, rom);
  return 0;
}
