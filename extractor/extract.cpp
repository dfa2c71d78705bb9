#include "extract.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace varnox {

void unscramble_payload(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b ^= entry_mask;
}

namespace {

// The count of bytes from s[from] up to s[end - 1] that each differ from the
// byte before them, stopping at the first that does not: a span of literals
// with no count byte among them. Eight bytes at a time: a zero byte of the
// XOR of s[j..j+7] and s[j-1..j+6] is the first equal neighbour.
std::size_t literal_span(const std::uint8_t* s, std::size_t from, std::size_t end) {
  std::size_t j = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t HIGHS = 0x8080808080808080;
    while (end - j >= 8) {
      std::uint64_t here;
      std::uint64_t before;
      std::memcpy(&here, s + j, 8);
      std::memcpy(&before, s + j - 1, 8);
      const std::uint64_t x = here ^ before;
      // The lowest flagged byte is the first zero byte of x; flags above it
      // may be false, and are not looked at.
      const std::uint64_t zero = (x - ONES) & ~x & HIGHS;
      if (zero != 0) return j + static_cast<std::size_t>(std::countr_zero(zero)) / 8 - from;
      j += 8;
    }
  }
  while (j < end && s[j] != s[j - 1]) ++j;
  return j - from;
}

}  // namespace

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
  // While a whole step fits: a span of literals is copied at once; any other
  // step stores its literal and 16 copies of it unconditionally (the next
  // steps overwrite copies beyond the run), so short runs cost no
  // unpredictable branch.
  while (i + 1 < m && n - o > 257) {
    const std::uint8_t c = s[i];
    if (c != last && s[i + 1] != c) {
      // Two literals or more, up to the next byte that equals the one before
      // it: copied as they stand, leaving room for one more whole step.
      const std::size_t count = 1 + literal_span(s, i + 1, std::min(m, i + (n - o - 257)));
      // Short spans as one fixed copy of 16 bytes, like the copies of a run.
      if (count <= 16 && m - i >= 16) {
        std::memcpy(d + o, s + i, 16);
      } else {
        std::memcpy(d + o, s + i, count);
      }
      o += count;
      i += count;
      last = s[i - 1];
      continue;
    }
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

bool check_runs(std::span<const std::uint8_t> stored, std::uint64_t out_size, std::uint64_t& produced) {
  produced = 0;
  if (stored.empty() || out_size == 0) return false;
  const std::size_t m = stored.size();
  std::size_t i = 1;
  std::uint64_t o = 1;
  std::uint8_t last = stored[0];
  while (i < m && o < out_size) {
    const std::uint8_t c = stored[i++];
    ++o;
    if (c == last) {
      if (i == m) {
        produced = o;
        return false;  // the count byte is missing
      }
      o += std::min<std::uint64_t>(stored[i++], out_size - o);
    }
    last = c;
  }
  produced = o;
  return i == m;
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

bool read_stored_bytes(const archive_source& archive, std::span<std::uint8_t> stored, failure& error) {
  switch (archive.read(archive.context, stored, error)) {
    case read_result::complete: return true;
    case read_result::ended: error = found(finding::data_incomplete); return false;
    case read_result::failed: return false;
  }
  return false;
}

bool builds(const walk_sink& sink, const directory_record& record) {
  return sink.builds == nullptr || sink.builds(sink.context, record);
}

// The end of a coded entry that is not built: its code checked as
// expand_runs would check it, within the same memory bound.
bool check_unbuilt_code(const walk_sink& sink, const directory_record& record, std::span<const std::uint8_t> stored,
                        std::uint64_t capacity, std::uint64_t memory_limit, failure& error) {
  if (capacity > memory_limit - stored.size()) {
    error = operation_failed("malloc", ENOMEM);
    return false;
  }
  std::uint64_t produced = 0;
  if (!check_runs(stored, capacity, produced)) {
    error = found(finding::uncompress_failed);
    return false;
  }
  sink.list(sink.context, record);
  return true;
}

}  // namespace

bool extract_entry(const archive_source& archive, const walk_sink& sink, const directory_record& record,
                   failure& error, std::uint64_t memory_limit) {
  if (!archive.seek(archive.context, record.data_offset, error)) return false;
  buffer stored;
  if (!allocate(stored, record.stored_size, memory_limit)) {
    error = operation_failed("malloc", errno);
    return false;
  }
  if (!read_stored_bytes(archive, stored.span(), error)) return false;
  unscramble_payload(stored.span());

  if (record.stored_size >= record.extracted_size) {
    if (!builds(sink, record)) {
      sink.list(sink.context, record);
      return true;
    }
    return sink.write(sink.context, record, stored.span().first(record.extracted_size), error);
  }
  // The code cannot produce more than its longest expansion, so the output
  // buffer is no larger, whatever size the record states.
  const std::uint64_t capacity =
      std::min<std::uint64_t>(record.extracted_size, longest_expansion(record.stored_size));
  if (!builds(sink, record)) return check_unbuilt_code(sink, record, stored.span(), capacity, memory_limit, error);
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
  return sink.write(sink.context, record, expanded.span().first(produced), error);
}

}  // namespace varnox
