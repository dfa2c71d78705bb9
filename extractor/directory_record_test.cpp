#include "directory_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_writer.h"

namespace varnox {
namespace {

using testing::encode_record;
using testing::scramble_entry_name;

std::array<std::uint8_t, ENTRY_NAME_SIZE> field_of(std::string_view text) {
  std::array<std::uint8_t, ENTRY_NAME_SIZE> field{};
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

TEST(ValidateDirectoryRecord, KindsSizesAndBounds) {
  struct test_case {
    std::uint16_t kind;
    std::uint32_t stored, extracted, offset;
    std::uint64_t archive_size;
    bool accepted;
  };
  const test_case cases[] = {
      {0x9595, 10, 10, 0, 1000, true},
      {0xF388, 10, 10, 0, 1000, true},
      {0x9594, 10, 10, 0, 1000, false},  // lowest bit of 0x9595 flipped
      {0x88F3, 10, 10, 0, 1000, false},  // 0xF388 with its bytes swapped
      {0xFFFF, 10, 10, 0, 1000, false},
      {0x0000, 10, 10, 0, 1000, false},  // the closing record is no entry
      {0x9595, 1, 5, 999, 1000, true},   // the last byte of the archive
      {0x9595, 1, 5, 1000, 1000, false}, // offset at the end
      {0x9595, 101, 5, 900, 1000, false},
      {0x9595, 100, 5, 900, 1000, true},
      {0x9595, 0, 5, 0, 1000, false},
      {0x9595, 5, 0, 0, 1000, false},
      {0x9595, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1000, false},
      {0x9595, 10, 3, 0, 1000, true},    // extracted smaller than stored
      // Archives beyond 4 GiB are measured exactly: truncated to 32 bits,
      // these sizes would be 100 and refuse the first record.
      {0x9595, 100, 5, 0, (std::uint64_t{1} << 32) + 100, true},
      {0x9595, 0xFFFFFFFF, 5, 0xFFFFFFFF, (std::uint64_t{1} << 33), true},
      {0x9595, 0xFFFFFFFF, 5, 2, (std::uint64_t{1} << 32), false},
  };
  for (const test_case& c : cases) {
    directory_record r;
    r.kind = c.kind;
    r.stored_size = c.stored;
    r.extracted_size = c.extracted;
    r.data_offset = c.offset;
    EXPECT_EQ(validate_directory_record(r, c.archive_size), c.accepted)
        << std::hex << "kind " << c.kind << std::dec << " stored " << c.stored << " extracted "
        << c.extracted << " offset " << c.offset << " archive " << c.archive_size;
  }
}

TEST(UnscrambleEntryName, ComplementsUpToTheFirstStoredZero) {
  auto name = scramble_entry_name("SONG.M");
  unscramble_entry_name(name);
  EXPECT_EQ(name, field_of("SONG.M"));

  // A stored 0xFF becomes 0x00 and ends the name, but the non-zero bytes
  // after it are still complemented, up to the first stored 0x00.
  std::array<std::uint8_t, ENTRY_NAME_SIZE> stored{0xBE, 0xFF, 0xBD, 0xBC, 0x00, 0xBB};
  unscramble_entry_name(stored);
  EXPECT_EQ(stored, (std::array<std::uint8_t, ENTRY_NAME_SIZE>{'A', 0x00, 'B', 'C', 0x00, 0xBB}));

  // The 13th byte is never changed.
  std::array<std::uint8_t, ENTRY_NAME_SIZE> full;
  full.fill(0xBE);
  unscramble_entry_name(full);
  EXPECT_EQ(full[11], 'A');
  EXPECT_EQ(full[12], 0xBE);
}

TEST(CheckEntryName, AcceptsEightDotThreeNames) {
  const std::vector<std::string> accepted = {
      "A", "SONG", "SONG.M", "ABCDEFGH.MMD", "A B.M", "SONG.m", "\x80\x9F\xFF.\xE0", "ABCDEFGH", "A.BCD"};
  for (const std::string& name : accepted) EXPECT_TRUE(check_entry_name(field_of(name))) << name;
}

TEST(CheckEntryName, RefusesEverythingElse) {
  const std::vector<std::string> refused = {
      "", ".M", "ABCDEFGHI", "SONG.", "SONG.MMDX", "A.B.C", "A+B.M", "A,B.M", "A;B.M", "A=B.M",
      "A[1].M", "DIR/SONG.M", "DIR\\SONG.M", "C:SONG.M", "..", ".", "SO\x01NG.M", "SONG.\x1F",
      "\tSONG"};
  for (const std::string& name : refused) EXPECT_FALSE(check_entry_name(field_of(name))) << name;
}

TEST(CheckEntryName, TwelveCharactersNeedAZeroThirteenthByte) {
  auto name = field_of("ABCDEFGH.MMD");
  EXPECT_TRUE(check_entry_name(name));
  for (std::uint8_t b : {0x01, 0x20, 0x41, 0xFF}) {
    name[12] = b;
    EXPECT_FALSE(check_entry_name(name)) << int(b);
  }
}

TEST(EntryNameText, EndsAtTheZeroOrTheField) {
  EXPECT_EQ(entry_name_text(field_of("SONG.M")), "SONG.M");
  std::array<std::uint8_t, ENTRY_NAME_SIZE> full;
  full.fill('A');
  EXPECT_EQ(entry_name_text(full), std::string(13, 'A'));
}

TEST(EncodeRecord, RoundTripsThroughTheDecoder) {
  const auto bytes = encode_record(0x9595, "ABCDEFGH.MMD", 7, 9, 11);
  directory_record r = decode_directory_record(bytes);
  unscramble_entry_name(r.name);
  EXPECT_EQ(r.kind, 0x9595);
  EXPECT_EQ(entry_name_text(r.name), "ABCDEFGH.MMD");
  EXPECT_EQ(r.stored_size, 7u);
  EXPECT_EQ(r.extracted_size, 9u);
  EXPECT_EQ(r.data_offset, 11u);
}

}  // namespace
}  // namespace varnox
