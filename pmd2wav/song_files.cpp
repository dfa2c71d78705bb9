#include "song_files.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>

#include "common/vgm_layout.h"

namespace pmd2wav {

bool looks_like_vgm(std::span<const std::uint8_t> head) {
  const std::string_view signature = th02::vgm_layout::VGM_SIGNATURE;
  return looks_like_gzip(head) ||
         (head.size() >= signature.size() && std::equal(signature.begin(), signature.end(), head.begin()));
}

bool looks_like_gzip(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B;
}

bool has_pmd_extension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::find(std::begin(PMD_EXTENSIONS), std::end(PMD_EXTENSIONS), extension) != std::end(PMD_EXTENSIONS);
}

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".wav");
  return output;
}

}  // namespace pmd2wav
