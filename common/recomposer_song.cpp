#include "common/recomposer_song.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/rcp_layout.h"

namespace th02 {
namespace {

bool starts_with(std::span<const std::uint8_t> file, std::string_view text) {
  return file.size() >= text.size() &&
         std::equal(text.begin(), text.end(), file.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

bool starts_with_two_zero_bytes(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 0 && file[1] == 0;
}

}  // namespace

bool has_mcp_signature(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'M' && (file[1] == '1' || file[1] == 'C');
}

bool has_mcp_extension(const std::filesystem::path& path) {
  return equal_ignoring_ascii_case(path.extension().string(), ".mcp");
}

bool looks_like_rcp_song(std::span<const std::uint8_t> head, bool named_mcp) {
  if (starts_with(head, rcp_layout::RCP_SIGNATURE) || starts_with(head, RCP3_SIGNATURE)) return true;
  if (head.size() < MCP_HEADER_SIZE) return false;
  return has_mcp_signature(head) || (named_mcp && starts_with_two_zero_bytes(head));
}

}  // namespace th02
