#include "song_files.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace pmd2wav {
namespace {

constexpr std::uint8_t TOWNS_TARGET = 0xFF;
constexpr std::uint8_t MAX_TARGET = 0x0F;
constexpr std::size_t PART_OFFSETS = 11;
// The offsets of the parts and of the rhythm patterns' table, as words
// from byte 1.
constexpr std::size_t HEADER_WORDS = PART_OFFSETS + 1;
constexpr std::uint16_t SHORT_HEADER = 0x18;
constexpr std::uint16_t LONG_HEADER = 0x1A;

}  // namespace

bool looks_like_vgm(std::span<const std::uint8_t> head) {
  return looks_like_gzip(head) ||
         (head.size() >= 4 && head[0] == 'V' && head[1] == 'g' && head[2] == 'm' && head[3] == ' ');
}

bool looks_like_gzip(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B;
}

bool has_pmd_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::find(std::begin(PMD_EXTENSIONS), std::end(PMD_EXTENSIONS), extension) != std::end(PMD_EXTENSIONS);
}

bool looks_like_pmd_song(std::span<const std::uint8_t> file, std::uint64_t size) {
  if (file.size() < 1 + 2 * HEADER_WORDS) return false;
  if (file[0] > MAX_TARGET && file[0] != TOWNS_TARGET) return false;
  auto word = [&](std::size_t i) { return static_cast<std::uint16_t>(file[1 + 2 * i] | file[2 + 2 * i] << 8); };
  const std::uint16_t first = word(0);
  if (first != SHORT_HEADER && first != LONG_HEADER) return false;
  for (std::size_t i = 0; i < HEADER_WORDS; ++i) {
    if (std::uint64_t{word(i)} + 1 >= size) return false;
  }
  return true;
}

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".wav");
  return output;
}

}  // namespace pmd2wav
