#include "driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "command_line.h"
#include "messages.h"
#include "mmd.h"
#include "options.h"
#include "rcp_image.h"

namespace rcpconv {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// A zero-filled byte block, or nothing when the memory cannot be had.
std::optional<std::vector<std::uint8_t>> allocate_block(std::size_t size) {
  try {
    return std::vector<std::uint8_t>(size);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::nullopt;
}

struct file_closer {
  std::FILE* file;
  ~file_closer() {
    if (file) std::fclose(file);
  }
};

bool is_directory(std::FILE* file) {
#ifdef _WIN32
  (void)file;  // opening a directory fails there already
  return false;
#else
  struct stat status {};
  return fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

// The size of an open file, measured by seeking to its end: 64-bit also
// where `long` is 32 bits wide (Windows).
std::optional<std::uint64_t> file_size(std::FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
  const long long size = _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
  const off_t size = ftello(file);
#endif
  if (size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// The whole input file.
struct input_image {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

enum class read_failure { none, unreadable, out_of_memory };

// Reads the whole file into `image` with one read of its size.
read_failure read_whole_file(const std::string& path, input_image& image) {
  file_closer input{std::fopen(path.c_str(), "rb")};
  if (!input.file || is_directory(input.file)) return read_failure::unreadable;
  const std::optional<std::uint64_t> size = file_size(input.file);
  if (!size || *size > SIZE_MAX) return read_failure::unreadable;
  image.size = static_cast<std::size_t>(*size);
  // Sized by the file alone, so the one allocation that is likely to fail.
  image.bytes.reset(new (std::nothrow) std::uint8_t[image.size]);
  if (!image.bytes) return read_failure::out_of_memory;
  if (std::fseek(input.file, 0, SEEK_SET) != 0) return read_failure::unreadable;
  if (std::fread(image.bytes.get(), 1, image.size, input.file) != image.size) {
    return read_failure::unreadable;
  }
  return read_failure::none;
}

// Writes the image whole; false when any part of writing or closing fails.
bool write_whole_file(const std::string& path, std::span<const std::uint8_t> image) {
  std::FILE* output = std::fopen(path.c_str(), "wb");
  if (!output) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), output) == image.size();
  // The flush is checked on its own: some C runtimes (Windows' msvcrt)
  // return 0 from fclose even when its flush failed, on a full disk say.
  const bool flushed = std::fflush(output) == 0;
  const bool closed = std::fclose(output) == 0;
  return written && flushed && closed;
}

int fail_with(message which) {
  print_message(which);
  return EXIT_FAILED;
}

int run(std::span<const std::string_view> args) {
  command_line line = read_command_line(args);
  if (line.input_path.empty()) return EXIT_FAILED;
  if (line.output_path.empty()) line.output_path = default_output_name(line.input_path);

  input_image input;
  switch (read_whole_file(line.input_path, input)) {
    case read_failure::none: break;
    case read_failure::unreadable: return fail_with(message::file_not_found);
    case read_failure::out_of_memory: return fail_with(message::out_of_memory);
  }
  const std::span<const std::uint8_t> mmd = input.view();

  if ((line.option_flags & OPT_CHECK_MMD) && !looks_like_mmd(mmd)) {
    return fail_with(message::not_mmd);
  }

  // 2 x input size + 4096 bytes, or more where the image may be longer: one
  // block that the conversion never has to grow.
  if (mmd.size() > (SIZE_MAX - 4096) / 2) return fail_with(message::out_of_memory);
  const std::size_t bound = has_mmd_header(mmd) ? rcp_image_size_bound(mmd) : 0;
  auto image = allocate_block(std::max(2 * mmd.size() + 4096, bound));
  if (!image) return fail_with(message::out_of_memory);

  const std::ptrdiff_t length =
      convert_mmd_to_rcp(mmd, *image, line.option_flags & OPT_CONVERSION_MASK);
  if (length == -1) return fail_with(message::conversion_failed);

  const std::span<const std::uint8_t> rcp(image->data(), static_cast<std::size_t>(length));
  return write_whole_file(line.output_path, rcp) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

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
