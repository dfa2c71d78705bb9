// Extraction of one archive entry: its stored bytes read from an archive
// source, unscrambled, expanded and handed to a sink as the entry's file.
//
// An entry's stored bytes (the payload) begin at its data offset. Every
// stored byte is XORed with `entry_mask`. When the stored size is less than
// the extracted size, the unscrambled bytes are a run-length code:
//   - the first byte is a literal; every literal is one output byte;
//   - a literal other than the first that equals the last byte written
//     before it is followed by a count byte k (0..255): k more copies of it;
//   - after a count the last byte written is the run's byte, so a literal
//     equal to it right after a count has a count of its own
//     (300 bytes 41 are coded 41 41 FF 41 2A);
//   - the code ends with the stored bytes.
// Otherwise the file is the first `extracted_size` unscrambled bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "archive_io.h"
#include "directory_record.h"
#include "messages.h"

namespace varnox {

inline constexpr std::uint8_t entry_mask = 0xC6;
inline constexpr std::uint64_t NO_MEMORY_LIMIT = std::numeric_limits<std::uint64_t>::max();

// XORs every byte with `entry_mask`.
void unscramble_payload(std::span<std::uint8_t> bytes);

// The most bytes a code of `stored_size` bytes expands to: its first byte,
// then 256 bytes for each pair of a literal and its count, and one more for
// a literal left over. No code of that size can fill a larger output.
constexpr std::uint64_t longest_expansion(std::uint64_t stored_size) {
  if (stored_size == 0) return 0;
  return 1 + (stored_size - 1) / 2 * 256 + (stored_size - 1) % 2;
}

// Expands the run-length code `stored` into `out`, never beyond either, and
// sets `produced` to the count of output bytes it wrote, from the start of
// `out`. True when every stored byte was consumed (whether or not `out` is
// full); false when `out` is full while stored bytes remain, when a count
// byte is missing at the end, or when either span is empty. What `out`
// holds after the produced bytes has no meaning.
bool expand_runs(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out, std::size_t& produced);

// What expand_runs gives for an output of `out_size` bytes, without the
// output: its result, and in `produced` the count of bytes it would write.
// For codes whose expansion is not to be kept.
bool check_runs(std::span<const std::uint8_t> stored, std::uint64_t out_size, std::uint64_t& produced);

// Reads the entry's stored bytes at its data offset, unscrambles them and,
// when coded, expands them, then hands the result to `sink.write`, which
// adds the zero tail of a code that ends before the extracted size. An
// entry the sink does not build is checked the same way, without the
// expansion being kept, and handed to `sink.list`. False, with `error`
// set, when a step fails. The buffers held at once are the stored bytes
// and, for a code, at most longest_expansion of them, whatever the
// extracted size; they never exceed `memory_limit` bytes, and a larger
// entry fails as an allocation would ("malloc"), also when it is not
// built. The source is left at any position.
bool extract_entry(const archive_source& archive, const walk_sink& sink, const directory_record& record,
                   failure& error, std::uint64_t memory_limit = NO_MEMORY_LIMIT);

}  // namespace varnox
