#include "extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "file_position.h"
#include "report.h"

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

bool write_file(const char* name, std::span<const std::uint8_t> bytes, std::FILE* out, std::FILE* err) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    report_error(out, err, "fopen", errno);
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    report_error(out, err, "fwrite", errno);
    std::fclose(file);
    return false;
  }
  // The buffered bytes are flushed before the close, and the flush is
  // checked on its own: some C runtimes (Windows' msvcrt) return 0 from
  // fclose even when its flush failed, on a full disk say.
  const bool flushed = std::fflush(file) == 0;
  const int flush_error = errno;
  if (std::fclose(file) != 0 || !flushed) {
    report_error(out, err, "fclose", flushed ? errno : flush_error);
    return false;
  }
  return true;
}

}  // namespace

bool extract_entry(std::FILE* archive, const directory_record& record, std::FILE* out,
                   std::FILE* err, std::uint64_t memory_limit) {
  const std::string_view name = entry_name_text(record.name);
  std::fputs("Extracting ", out);
  std::fwrite(name.data(), 1, name.size(), out);
  std::fputs("...\n", out);

  if (!seek_to(archive, record.data_offset)) {
    report_error(out, err, "fseek", errno);
    return false;
  }
  buffer stored;
  if (!allocate(stored, record.stored_size, memory_limit)) {
    report_error(out, err, "malloc", errno);
    return false;
  }
  if (std::fread(stored.bytes.get(), 1, stored.size, archive) != stored.size) {
    const int error = errno;
    if (std::feof(archive)) {
      report_message(out, err, "VARNO: Data seems incomplete\n");
    } else {
      report_error(out, err, "fread", error);
    }
    return false;
  }
  unscramble_payload(stored.span());

  const std::string file_name(name);
  if (record.stored_size >= record.extracted_size) {
    return write_file(file_name.c_str(), stored.span().first(record.extracted_size), out, err);
  }
  buffer expanded;
  if (!allocate(expanded, record.extracted_size, memory_limit - stored.size)) {
    report_error(out, err, "malloc", errno);
    return false;
  }
  if (!expand_runs(stored.span(), expanded.span())) {
    report_message(out, err, "VARNO: Failed to uncompress data");
    return false;
  }
  stored = {};
  return write_file(file_name.c_str(), expanded.span(), out, err);
}

}  // namespace varnox
