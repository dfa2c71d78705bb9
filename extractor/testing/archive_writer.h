// Builds TH02 archives from readable descriptions, for tests and sample
// archives: scrambles names and data, run-length codes the entries that ask
// for it, and lays out the directory, its closing record and the data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnox::testing {

using record_bytes = std::array<std::uint8_t, 32>;

struct archive_entry {
  std::string name{};               // plain name, at most 13 bytes; scrambled by the writer
  std::uint16_t kind = 0x9595;      // kind word
  std::string content{};            // the file's bytes once extracted
  bool coded = false;               // store run-length coded (when that is shorter)
  // Overrides for broken or unusual entries:
  std::optional<std::string> stored{};          // unscrambled stored bytes in place of the content's
  std::optional<std::uint32_t> extracted_size{};// in place of content.size()
  std::optional<std::uint32_t> data_offset{};   // point here and lay out no data
  std::optional<record_bytes> raw_record{};     // write these 32 bytes as the record, nothing else
};

struct archive_description {
  std::vector<archive_entry> entries;
  bool closing_record = true;  // end the directory with a kind-0 record
};

// The run-length code of `content` that the extractor expands.
std::string encode_runs(std::string_view content);

// The unscrambled stored bytes the writer uses for `entry`: `stored` when
// given, else the run-length code when coded and shorter, else the content.
std::string stored_bytes(const archive_entry& entry);

// The 13-byte name field: each character complemented, then 0x00 bytes.
std::array<std::uint8_t, 13> scramble_entry_name(std::string_view name);

// One 32-byte directory record.
record_bytes encode_record(std::uint16_t kind, std::string_view name, std::uint32_t stored_size,
                           std::uint32_t extracted_size, std::uint32_t data_offset);

// XORs every byte with the archive's data mask.
std::string scramble_payload(std::string_view bytes);

// The whole archive file.
std::string build_archive(const archive_description& archive);

}  // namespace varnox::testing
