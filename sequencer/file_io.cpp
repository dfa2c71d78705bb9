#include "file_io.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "mcp_file.h"
#include "rcp_file.h"

namespace rcp2smf {

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".mid");
  return output;
}

bool check_existing_output(const std::filesystem::path& path, bool& holds_song, th02::io_error& error,
                           head_reader read) {
  holds_song = false;
  std::error_code status;
  if (!std::filesystem::is_regular_file(path, status)) return true;
  std::vector<std::uint8_t> head;
  if (!read(path.string(), MCP_HEADER_SIZE, head, error)) return false;
  holds_song = looks_like_rcp_song(head, has_mcp_extension(path));
  return true;
}

th02::output_rules output_rules() {
  const th02::song_finder find_song = [](const std::filesystem::path& path, bool& holds_song, th02::io_error& error) {
    return check_existing_output(path, holds_song, error);
  };
  return {find_song, "is an RCP song; give another output name", th02::input_identity::any_file};
}

}  // namespace rcp2smf
