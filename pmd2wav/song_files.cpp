#include "song_files.h"

#include <cctype>
#include <string>

namespace pmd2wav {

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
  return extension == ".M" || extension == ".M2" || extension == ".M26" || extension == ".M86";
}

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".wav");
  return output;
}

}  // namespace pmd2wav
