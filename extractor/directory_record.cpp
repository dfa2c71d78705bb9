#include "directory_record.h"

#include <algorithm>

#include "common/little_endian.h"

namespace varnox {

directory_record decode_directory_record(std::span<const std::uint8_t, DIRECTORY_RECORD_SIZE> bytes) {
  directory_record record;
  record.kind = th02::read_u16le(bytes.subspan<0, 2>());
  record.spare = bytes[2];
  std::copy_n(bytes.subspan<3, ENTRY_NAME_SIZE>().begin(), ENTRY_NAME_SIZE, record.name.begin());
  record.stored_size = th02::read_u32le(bytes.subspan<16, 4>());
  record.extracted_size = th02::read_u32le(bytes.subspan<20, 4>());
  record.data_offset = th02::read_u32le(bytes.subspan<24, 4>());
  return record;
}

bool validate_directory_record(const directory_record& record, std::uint64_t archive_size) {
  if (record.kind != KIND_ENTRY_A && record.kind != KIND_ENTRY_B) return false;
  if (record.data_offset >= archive_size) return false;
  if (record.stored_size == 0 || record.extracted_size == 0) return false;
  return archive_size - record.data_offset >= record.stored_size;
}

void unscramble_entry_name(std::span<std::uint8_t, ENTRY_NAME_SIZE> name) {
  for (std::size_t i = 0; i < ENTRY_NAME_SIZE - 1; ++i) {
    if (name[i] == 0x00) break;
    name[i] = static_cast<std::uint8_t>(~name[i]);
  }
}

namespace {

bool is_name_character(std::uint8_t b) {
  if (b < 0x20) return false;
  switch (b) {
    case '+': case ',': case ';': case '=': case '[': case ']':
    case '/': case '\\': case ':': case '.':
      return false;
    default:
      return true;
  }
}

// Counts name characters from `from`, at most `limit` of them.
std::size_t count_name_characters(std::span<const std::uint8_t, ENTRY_NAME_SIZE> name,
                                  std::size_t from, std::size_t limit) {
  std::size_t count = 0;
  while (count < limit && from + count < name.size() && is_name_character(name[from + count])) ++count;
  return count;
}

}  // namespace

bool check_entry_name(std::span<const std::uint8_t, ENTRY_NAME_SIZE> name) {
  std::size_t base = count_name_characters(name, 0, 8);
  std::size_t extension = 0;
  if (name[base] == '.') extension = count_name_characters(name, base + 1, 3) + 1;
  return name[base + extension] == 0x00 && base >= 1 && extension != 1;
}

std::string_view entry_name_text(std::span<const std::uint8_t, ENTRY_NAME_SIZE> name) {
  std::size_t length = std::find(name.begin(), name.end(), 0x00) - name.begin();
  return {reinterpret_cast<const char*>(name.data()), length};
}

}  // namespace varnox
