// Writes the rhythm fuzz target's seeds: a small WAV file of each sample
// form it reads, and a ROM image, each after the byte that chooses its
// reader.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Low byte first, the order RIFF uses for its numbers; bits above 15 are dropped.
void put_u16(bytes& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(bytes& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

// The terminating zero is left out, since chunk names take exactly four bytes.
void put_text(bytes& out, const char* text) {
  for (; *text != 0; ++text) out.push_back(static_cast<std::uint8_t>(*text));
}

// RIFF WAVE, PCM, with `frames` frames of a ramp.
bytes wav(unsigned channels, unsigned bits, std::uint32_t rate, unsigned frames) {
  const unsigned block = channels * bits / 8;
  bytes data;
  // Counts single samples, not frames, so a stereo ramp runs on from left to right within each
  // frame.
  for (unsigned i = 0; i < frames * channels; ++i) {
    if (bits == 16) {
      put_u16(data, (i * 977) & 0xFFFF);
    } else {
      data.push_back(static_cast<std::uint8_t>(i * 13));
    }
  }
  bytes out;
  put_text(out, "RIFF");
  // The RIFF size covers all that follows this field: "WAVE", the fmt header and its 16-byte body,
  // the data header, and the samples. For 200 mono 16-bit frames that is 36 + 400 = 436.
  put_u32(out, static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
  put_text(out, "WAVEfmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * block);
  put_u16(out, block);
  put_u16(out, bits);
  put_text(out, "data");
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The reader byte comes first, so the content proper starts at offset 1 of the file.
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
  // Needed before the writes, because opening an output stream doesn't create missing directories.
  std::filesystem::create_directories(dir);
  write(dir / "mono16.wav", 0, wav(1, 16, 44100, 200));
  write(dir / "stereo8.wav", 0, wav(2, 8, 22050, 100));
  bytes rom(8192);
  // i * 7 alone would repeat every 256 bytes; adding i >> 8 makes each such page differ, so rom[0]
  // is 0 and rom[256] is 1.
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  write(dir / "rom.bin", 1, rom);
  return 0;
}
