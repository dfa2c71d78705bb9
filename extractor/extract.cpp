#include "extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/file_io.h"
#include "common/file_position.h"

namespace varnox {

void unscramble_payload(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b ^= entry_mask;
}

bool expand_runs(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out) {
  if (stored.empty() || out.empty()) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return false;
  }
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
  std::memset(d + o, 0, n - o);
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

bool write_file(std::string_view name, std::span<const std::uint8_t> bytes, failure& error) {
  th02::io_error io;
  if (th02::write_file(std::string(name), bytes, io)) return true;
  error = operation_failed(io);
  return false;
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
    return write_file(name, stored.span().first(record.extracted_size), error);
  }
  buffer expanded;
  if (!allocate(expanded, record.extracted_size, memory_limit - stored.size)) {
    error = operation_failed("malloc", errno);
    return false;
  }
  if (!expand_runs(stored.span(), expanded.span())) {
    error = found(finding::uncompress_failed);
    return false;
  }
  stored = {};
  return write_file(name, expanded.span(), error);
}

}  // namespace varnox
