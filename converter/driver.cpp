#include "driver.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "common/file_identity.h"
#include "common/file_io.h"
#include "messages.h"
#include "mmd.h"
#include "options.h"
#include "rcp_image.h"

namespace rcpconv {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

int fail_with(message which) {
  print_message(which);
  return EXIT_FAILED;
}

// Reads the song, up to MMD_READ_BOUND bytes: a longer one converts from
// that prefix as it would whole. Or says why not.
bool read_song(const std::string& path, std::vector<std::uint8_t>& mmd, message& failure) {
  th02::io_error error;
  if (!th02::read_file(path, MMD_READ_BOUND, mmd, error)) {
    failure = error.operation == th02::io_operation::allocate ? message::out_of_memory : message::file_not_found;
    return false;
  }
  return true;
}

// The test when the options ask for it, and the conversion.
bool convert_song(std::span<const std::uint8_t> mmd, unsigned option_flags, std::vector<std::uint8_t>& rcp,
                  message& failure) {
  if ((option_flags & OPT_CHECK_MMD) && !looks_like_mmd(mmd)) {
    failure = message::not_mmd;
    return false;
  }
  return convert_mmd_to_rcp(mmd, option_flags & OPT_CONVERSION_MASK, rcp, failure);
}

int run(std::span<const std::string_view> args) {
  command_line line = read_command_line(args);
  if (line.input_path.empty()) return EXIT_FAILED;
  const bool output_named = !line.output_path.empty();
  if (!output_named) line.output_path = default_output_name(line.input_path);

  std::vector<std::uint8_t> mmd;
  message failure{};
  if (!read_song(line.input_path, mmd, failure)) return fail_with(failure);

  // The name made from the input's may lead back to the input itself
  // ("rcpconv T.RCP", or a link): that file is never replaced unasked. An
  // output named on the command line is written whatever it is.
  if (!output_named && th02::is_same_file(line.input_path, line.output_path)) {
    return fail_with(message::output_is_input);
  }

  std::vector<std::uint8_t> rcp;
  if (!convert_song(mmd, line.option_flags, rcp, failure)) return fail_with(failure);

  // An output that cannot be written whole fails without a message.
  th02::io_error error;
  return th02::write_file(line.output_path, rcp, error) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

bool convert_mmd_bytes(std::span<const std::uint8_t> mmd, std::string_view option_letters,
                       std::vector<std::uint8_t>& rcp, message& failure) {
  unsigned option_flags = OPT_START;
  apply_option_letters(option_letters, option_flags);
  return convert_song(mmd.first(std::min(mmd.size(), MMD_READ_BOUND)), option_flags, rcp, failure);
}

int run_rcpconv(int argc, char** argv) {
  if (argc < 2) return EXIT_FAILED;
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return run(args);
  } catch (const std::bad_alloc&) {
    // Only the names of the command line are left to allocate here.
    return fail_with(message::out_of_memory);
  }
}

}  // namespace rcpconv
