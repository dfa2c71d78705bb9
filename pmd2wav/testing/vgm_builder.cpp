#include "vgm_builder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/little_endian.h"
#include "common/vgm_layout.h"

namespace pmd2wav::testing {

using namespace th02::vgm_layout;

namespace {

constexpr std::size_t HEADER_SIZE = 0x100;
constexpr std::uint32_t DEFAULT_VERSION = 0x171;

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  th02::write_u32le(std::span(bytes).subspan(at).first<4>(), value);
}

unsigned hex(const std::string& text) { return static_cast<unsigned>(std::stoul(text, nullptr, 16)); }

}  // namespace

std::vector<std::uint8_t> build_vgm(std::string_view description) {
  std::vector<std::uint8_t> bytes(HEADER_SIZE, 0);
  std::copy(VGM_SIGNATURE.begin(), VGM_SIGNATURE.end(), bytes.begin());
  std::uint32_t version = DEFAULT_VERSION;
  bool opna = false;
  std::uint64_t samples = 0;
  std::optional<std::size_t> loop;
  std::uint64_t loop_samples_at = 0;
  std::istringstream lines{std::string(description)};
  std::string line;
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "ym2203" || word == "ym2608") {
      std::uint32_t clock = 0;
      words >> clock;
      opna = word == "ym2608";
      put32(bytes, opna ? VGM_YM2608_CLOCK_AT : VGM_YM2203_CLOCK_AT, clock);
    } else if (word == "version") {
      std::string digits;
      words >> digits;
      version = hex(digits);
    } else if (word == "write") {
      std::string port, address, value;
      words >> port >> address >> value;
      bytes.push_back(static_cast<std::uint8_t>(opna ? VGM_YM2608_PORT0_WRITE + hex(port) : VGM_YM2203_WRITE));
      bytes.push_back(static_cast<std::uint8_t>(hex(address)));
      bytes.push_back(static_cast<std::uint8_t>(hex(value)));
    } else if (word == "wait") {
      std::uint64_t count = 0;
      words >> count;
      samples += count;
      while (count > 0) {
        const auto part = static_cast<std::uint16_t>(count > VGM_MAX_WAIT ? VGM_MAX_WAIT : count);
        bytes.push_back(VGM_WAIT);
        th02::append_u16le(bytes, part);
        count -= part;
      }
    } else if (word == "loop") {
      loop = bytes.size();
      loop_samples_at = samples;
    } else if (word == "end") {
      bytes.push_back(VGM_END);
    } else if (word == "bytes") {
      std::string value;
      while (words >> value) bytes.push_back(static_cast<std::uint8_t>(hex(value)));
    } else {
      throw std::invalid_argument("unknown VGM description line: " + line);
    }
  }
  put32(bytes, VGM_EOF_OFFSET_AT, static_cast<std::uint32_t>(bytes.size() - VGM_EOF_OFFSET_AT));
  put32(bytes, VGM_VERSION_AT, version);
  put32(bytes, VGM_TOTAL_SAMPLES_AT, static_cast<std::uint32_t>(samples));
  if (loop) {
    put32(bytes, VGM_LOOP_OFFSET_AT, static_cast<std::uint32_t>(*loop - VGM_LOOP_OFFSET_AT));
    put32(bytes, VGM_LOOP_SAMPLES_AT, static_cast<std::uint32_t>(samples - loop_samples_at));
  }
  put32(bytes, VGM_DATA_OFFSET_AT, static_cast<std::uint32_t>(HEADER_SIZE - VGM_DATA_OFFSET_AT));
  return bytes;
}

std::string sine_tone_lines(int block, int fnumber) {
  char text[1024];
  const int high = (block << 3) | (fnumber >> 8);
  std::snprintf(text, sizeof text,
                "write 0 B0 07\n"  // algorithm 7, no feedback
                "write 0 B4 C0\n"  // both outputs (YM2608)
                // operators 1-3 silent, operator 4 at full level
                "write 0 40 7F\nwrite 0 44 7F\nwrite 0 48 7F\nwrite 0 4C 00\n"
                // multiple 1, no detune
                "write 0 30 01\nwrite 0 34 01\nwrite 0 38 01\nwrite 0 3C 01\n"
                // fastest attack, no decay, full sustain, fastest release
                "write 0 50 1F\nwrite 0 54 1F\nwrite 0 58 1F\nwrite 0 5C 1F\n"
                "write 0 60 00\nwrite 0 64 00\nwrite 0 68 00\nwrite 0 6C 00\n"
                "write 0 70 00\nwrite 0 74 00\nwrite 0 78 00\nwrite 0 7C 00\n"
                "write 0 80 0F\nwrite 0 84 0F\nwrite 0 88 0F\nwrite 0 8C 0F\n"
                "write 0 A4 %02X\nwrite 0 A0 %02X\n"
                "write 0 28 F0\n",
                high, fnumber & 0xFF);
  return text;
}

std::string ssg_tone_lines(int period) {
  char text[256];
  std::snprintf(text, sizeof text,
                "write 0 00 %02X\nwrite 0 01 %02X\n"
                "write 0 07 3E\n"  // tone A only
                "write 0 08 0F\n",
                period & 0xFF, (period >> 8) & 0x0F);
  return text;
}

}  // namespace pmd2wav::testing
