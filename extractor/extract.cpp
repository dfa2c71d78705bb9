#include "extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/file_io.h"
#include "common/file_position.h"
#include "common/output_file.h"

namespace varnox {

void unscramble_payload(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b ^= entry_mask;
}

bool expand_runs(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out, std::size_t& produced) {
  produced = 0;
  if (stored.empty() || out.empty()) return false;
  const std::uint8_t* s = stored.data();
  std::uint8_t* d = out.data();
  const std::size_t m = stored.size();
  const std::size_t n = out.size();
  d[0] = s[0];
  std::size_t i = 1;
  std::size_t o = 1;
  std::uint8_t last = s[0];
  // While a whole step fits, each one stores the literal and 16 copies of it
  // unconditionally (the next steps overwrite copies beyond the run), so
  // short runs cost no unpredictable branch.
  while (i + 1 < m && n - o > 257) {
    const std::uint8_t c = s[i];
    const bool run = c == last;
    const std::size_t copies = run ? s[i + 1] : 0;
    d[o] = c;
    std::memset(d + o + 1, c, 16);
    if (copies > 16) std::memset(d + o + 17, c, copies - 16);
    o += 1 + copies;
    i += 1 + (run ? 1 : 0);
    last = c;
  }
  bool complete = true;
  while (i < m && o < n) {
    const std::uint8_t c = s[i++];
    d[o++] = c;
    if (c == last) {
      if (i == m) {
        complete = false;  // the count byte is missing
        break;
      }
      const std::size_t copies = std::min<std::size_t>(s[i++], n - o);
      std::memset(d + o, c, copies);
      o += copies;
    }
    last = c;
  }
  produced = o;
  return complete && i == m;
}

namespace {

struct buffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  std::span<std::uint8_t> span() const { return {bytes.get(), size}; }
};

// Uninitialised memory of `size` bytes, or nothing with errno set when the
// heap or the caller's limit refuses it.
bool allocate(buffer& b, std::size_t size, std::uint64_t limit) {
  if (size > limit) {
    errno = ENOMEM;
    return false;
  }
  b.bytes.reset(new (std::nothrow) std::uint8_t[size]);
  if (!b.bytes) {
    errno = ENOMEM;
    return false;
  }
  b.size = size;
  return true;
}

// Writes `content` to the file `name` of the current directory and extends
// it with zero bytes to `size`. The file is opened in place and looked at
// before anything of it changes: the archive itself and anything but a
// regular file are refused untouched.
bool write_entry_file(std::FILE* archive, std::string_view name, std::span<const std::uint8_t> content,
                      std::uint64_t size, failure& error) {
  th02::output_file file;
  th02::io_error io;
  if (!th02::open_output_in_place(std::string(name), file, io)) {
    error = operation_failed(io);
    return false;
  }
  th02::file_identity archive_identity;
  if (file.identified && th02::identify_stream(archive, archive_identity) && archive_identity == file.identity) {
    error = found(finding::archive_overwritten);
    return false;
  }
  if (!file.regular) {
    error = found(finding::output_not_regular);
    return false;
  }
  // The zero tail after a code that ends early costs no disk blocks where
  // the file system has holes, and no time.
  const bool tail = content.size() < size;
  if (!th02::set_output_size(file, 0, io) || !th02::write_output(file, content, io) ||
      (tail && !th02::set_output_size(file, size, io)) || !th02::close_output(file, io)) {
    error = operation_failed(io);
    return false;
  }
  return true;
}

}  // namespace

bool extract_entry(std::FILE* archive, const directory_record& record, failure& error,
                   std::uint64_t memory_limit) {
  th02::io_error io;
  if (!th02::seek_to(archive, record.data_offset, io)) {
    error = operation_failed(io);
    return false;
  }
  buffer stored;
  if (!allocate(stored, record.stored_size, memory_limit)) {
    error = operation_failed("malloc", errno);
    return false;
  }
  if (std::fread(stored.bytes.get(), 1, stored.size, archive) != stored.size) {
    const int read_error = errno;
    error = std::feof(archive) ? found(finding::data_incomplete) : operation_failed("fread", read_error);
    return false;
  }
  unscramble_payload(stored.span());

  const std::string_view name = entry_name_text(record.name);
  if (record.stored_size >= record.extracted_size) {
    return write_entry_file(archive, name, stored.span().first(record.extracted_size), record.extracted_size,
                            error);
  }
  // The code cannot produce more than its longest expansion, so the output
  // buffer is no larger, whatever size the record states.
  const std::uint64_t capacity =
      std::min<std::uint64_t>(record.extracted_size, longest_expansion(record.stored_size));
  buffer expanded;
  if (!allocate(expanded, static_cast<std::size_t>(capacity), memory_limit - stored.size)) {
    error = operation_failed("malloc", errno);
    return false;
  }
  std::size_t produced = 0;
  if (!expand_runs(stored.span(), expanded.span(), produced)) {
    error = found(finding::uncompress_failed);
    return false;
  }
  stored = {};
  return write_entry_file(archive, name, expanded.span().first(produced), record.extracted_size, error);
}

}  // namespace varnox
