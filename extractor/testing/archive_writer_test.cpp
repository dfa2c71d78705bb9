#include "archive_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "directory_record.h"
#include "extract.h"

namespace varnox::testing {
namespace {

std::string expand(const std::string& code, std::size_t size) {
  std::string out(size, '\x55');
  std::size_t produced = 0;
  const bool ok = expand_runs({reinterpret_cast<const std::uint8_t*>(code.data()), code.size()},
                              {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}, produced);
  EXPECT_TRUE(ok);
  out.resize(produced);
  return out;
}

TEST(EncodeRuns, ProducesTheCodeTheExtractorReads) {
  struct test_case {
    std::string content;
    std::string code;
  };
  const test_case cases[] = {
      {"AAAAB", "AA\x02" "B"},
      {"BBBB", "BB\x02"},
      {"AABBBBB", std::string("AA\0BB\x03", 6)},
      {"ABBBBC", "ABB\x02" "C"},
      {std::string(300, 'A'), "AA\xFF" "A\x2A"},
      // 258 bytes: the literal right after the full count gets its own count.
      {std::string(258, 'A'), std::string("AA\xFF" "A\0", 5)},
      {std::string(257, 'A'), "AA\xFF"},
      {"AB", "AB"},
      {"A", "A"},
  };
  for (const test_case& c : cases) {
    EXPECT_EQ(encode_runs(c.content), c.code) << c.content.size();
    EXPECT_EQ(expand(c.code, c.content.size()), c.content) << c.content.size();
  }
}

TEST(EncodeRuns, RandomContentsRoundTrip) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 500; ++round) {
    std::string content;
    const int pieces = 1 + static_cast<int>(rng() % 40);
    for (int p = 0; p < pieces; ++p) {
      // Runs of every length around the count limits, of few byte values.
      const std::size_t length = std::array<std::size_t, 8>{1, 2, 3, 256, 257, 258, 514, rng() % 1000 + 1}[rng() % 8];
      content.append(length, static_cast<char>(rng() % 3));
    }
    const std::string code = encode_runs(content);
    EXPECT_EQ(expand(code, content.size()), content) << "round " << round;
  }
}

TEST(BuildArchive, LaysOutRecordsClosingRecordAndScrambledData) {
  const std::string archive = build_archive({{
      {.name = "A.M", .content = "plain"},
      {.name = "B.MMD", .kind = 0xF388, .content = std::string(100, 'B'), .coded = true},
      {.name = "C.M", .content = "AB", .coded = true},  // coding would not shrink it
  }});
  ASSERT_EQ(archive.size(), 4 * 32 + 5 + 3 + 2);
  auto record_at = [&](std::size_t i) {
    std::array<std::uint8_t, 32> bytes;
    std::copy_n(archive.begin() + 32 * i, 32, bytes.begin());
    directory_record r = decode_directory_record(bytes);
    unscramble_entry_name(r.name);
    return r;
  };
  const directory_record b = record_at(1);
  EXPECT_EQ(b.kind, 0xF388);
  EXPECT_EQ(entry_name_text(b.name), "B.MMD");
  EXPECT_EQ(b.stored_size, 3u);
  EXPECT_EQ(b.extracted_size, 100u);
  EXPECT_EQ(b.data_offset, 4 * 32 + 5u);
  EXPECT_EQ(archive.substr(b.data_offset, 3), scramble_payload("BB\x62"));
  EXPECT_EQ(record_at(2).stored_size, 2u);
  EXPECT_EQ(record_at(3).kind, 0);
  EXPECT_EQ(archive.substr(128, 5), scramble_payload("plain"));
}

}  // namespace
}  // namespace varnox::testing
