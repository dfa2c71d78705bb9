#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/file_identity.h"
#include "common/io_text.h"
#include "diagnostics.h"
#include "mcp_file.h"
#include "rcp_file.h"

namespace rcp2smf {

std::filesystem::path default_output_path(const std::filesystem::path& input) {
  std::filesystem::path output = input;
  output.replace_extension(".mid");
  return output;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return th02::is_same_file(a.string(), b.string());
}

bool has_mcp_extension(const std::filesystem::path& path) {
  return th02::equal_ignoring_ascii_case(path.extension().string(), ".mcp");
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

std::string check_error_text(const th02::io_error& error) {
  return "cannot check whether it holds a song: " + th02::io_reason(error);
}

bool output_may_be_written(const std::string& input, const std::filesystem::path& output, std::string& problem) {
  if (input != "-" && same_file(input, output)) {
    problem = "is the input file; give another output name";
    return false;
  }
  // A second song named where the output belongs, say.
  bool holds_song = false;
  th02::io_error error;
  if (!check_existing_output(output, holds_song, error)) {
    problem = check_error_text(error);
    return false;
  }
  if (holds_song) {
    problem = "is an RCP song; give another output name";
    return false;
  }
  return true;
}

}  // namespace rcp2smf
