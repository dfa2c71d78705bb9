#include "archive_writer.h"

#include <algorithm>
#include <stdexcept>

#include "common/little_endian.h"

namespace varnox::testing {
namespace {

constexpr std::uint8_t DATA_MASK = 0xC6;

}  // namespace

std::string encode_runs(std::string_view content) {
  std::string code;
  if (content.empty()) return code;
  code.push_back(content[0]);
  char last = content[0];
  std::size_t pos = 1;
  while (pos < content.size()) {
    const char c = content[pos++];
    code.push_back(c);
    if (c == last) {
      // A literal equal to the last byte written carries a count of further copies.
      std::size_t copies = 0;
      while (copies < 255 && pos < content.size() && content[pos] == c) {
        ++copies;
        ++pos;
      }
      code.push_back(static_cast<char>(copies));
    }
    last = c;
  }
  return code;
}

std::string stored_bytes(const archive_entry& entry) {
  if (entry.stored) return *entry.stored;
  if (entry.coded) {
    std::string code = encode_runs(entry.content);
    if (code.size() < entry.content.size()) return code;
  }
  return entry.content;
}

std::array<std::uint8_t, 13> scramble_entry_name(std::string_view name) {
  if (name.size() > 13) throw std::invalid_argument("entry name longer than 13 bytes");
  std::array<std::uint8_t, 13> field{};
  for (std::size_t i = 0; i < name.size(); ++i) field[i] = static_cast<std::uint8_t>(~name[i]);
  return field;
}

record_bytes encode_record(std::uint16_t kind, std::string_view name, std::uint32_t stored_size,
                           std::uint32_t extracted_size, std::uint32_t data_offset) {
  record_bytes r{};
  th02::write_u16le(std::span(r).subspan<0, 2>(), kind);
  const auto field = scramble_entry_name(name);
  std::copy(field.begin(), field.end(), r.begin() + 3);
  th02::write_u32le(std::span(r).subspan<16, 4>(), stored_size);
  th02::write_u32le(std::span(r).subspan<20, 4>(), extracted_size);
  th02::write_u32le(std::span(r).subspan<24, 4>(), data_offset);
  return r;
}

std::string scramble_payload(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ DATA_MASK);
  return out;
}

std::string build_archive(const archive_description& archive) {
  const std::size_t record_count = archive.entries.size() + (archive.closing_record ? 1 : 0);
  std::string directory;
  std::string data;
  std::size_t data_start = record_count * 32;
  for (const archive_entry& entry : archive.entries) {
    record_bytes record;
    if (entry.raw_record) {
      record = *entry.raw_record;
    } else {
      const std::string stored = stored_bytes(entry);
      const auto extracted = entry.extracted_size.value_or(static_cast<std::uint32_t>(entry.content.size()));
      std::uint32_t offset;
      if (entry.data_offset) {
        offset = *entry.data_offset;
      } else {
        offset = static_cast<std::uint32_t>(data_start + data.size());
        data += scramble_payload(stored);
      }
      record = encode_record(entry.kind, entry.name, static_cast<std::uint32_t>(stored.size()), extracted, offset);
    }
    directory.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  if (archive.closing_record) directory.append(32, '\0');
  return directory + data;
}

}  // namespace varnox::testing
