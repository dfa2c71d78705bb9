// Writes the rhythm fuzz target's seeds: a small WAV file of each sample
// form it reads, and a ROM image, each after the byte that chooses its
// reader.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/little_endian.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using th02::append_u16le;
using th02::append_u32le;

void put_text(bytes& out, const char* text) {
  for (; *text != 0; ++text) out.push_back(static_cast<std::uint8_t>(*text));
}

// RIFF WAVE, PCM, with `frames` frames of a ramp.
bytes wav(unsigned channels, unsigned bits, std::uint32_t rate, unsigned frames) {
  const unsigned block = channels * bits / 8;
  bytes data;
  for (unsigned i = 0; i < frames * channels; ++i) {
    if (bits == 16) {
      append_u16le(data, static_cast<std::uint16_t>(i * 977));
    } else {
      data.push_back(static_cast<std::uint8_t>(i * 13));
    }
  }
  bytes out;
  put_text(out, "RIFF");
  append_u32le(out, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
  put_text(out, "WAVEfmt ");
  append_u32le(out, 16);
  append_u16le(out, 1);
  append_u16le(out, static_cast<std::uint16_t>(channels));
  append_u32le(out, rate);
  append_u32le(out, rate * block);
  append_u16le(out, static_cast<std::uint16_t>(block));
  append_u16le(out, static_cast<std::uint16_t>(bits));
  put_text(out, "data");
  append_u32le(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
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
