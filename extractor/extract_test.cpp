#include "extract.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "process.h"

namespace varnox {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(ExpandRuns, StoredByteTable) {
  struct test_case {
    bytes stored;
    std::size_t size;
    bool ok;
    bytes expected;  // when ok
  };
  const bytes a67 = [] {
    bytes b(67, 0x41);
    b.push_back(0x42);
    return b;
  }();
  const test_case cases[] = {
      {{0x41, 0x41, 0x02, 0x42}, 5, true, {0x41, 0x41, 0x41, 0x41, 0x42}},
      {{0x42, 0x42, 0x02}, 4, true, {0x42, 0x42, 0x42, 0x42}},
      {{0x41, 0x41, 0x00, 0x42, 0x42, 0x03}, 7, true, {0x41, 0x41, 0x42, 0x42, 0x42, 0x42, 0x42}},
      {{0x41, 0x42, 0x42, 0x02, 0x43}, 6, true, {0x41, 0x42, 0x42, 0x42, 0x42, 0x43}},
      {{0x41, 0x41, 0x01, 0x41, 0x02}, 6, true, bytes(6, 0x41)},
      {{0x41, 0x41, 0xFF, 0x41, 0x2A}, 300, true, bytes(300, 0x41)},
      {{0x41, 0x41, 0x41, 0x42}, 68, true, a67},
      {{0x41, 0x41, 0x09}, 5, true, bytes(5, 0x41)},  // run cut at the end of the output
      // The code runs out early: the rest of the output is zero bytes.
      {{0x41, 0x41, 0x00}, 5, true, {0x41, 0x41, 0x00, 0x00, 0x00}},
      {{0x07}, 4, true, {0x07, 0x00, 0x00, 0x00}},
      // Failures: output full while stored bytes remain; count byte missing.
      {{0x41, 0x41, 0x05, 0x42, 0x43}, 6, false, {}},
      {{0x41, 0x42, 0x42}, 5, false, {}},
      {{0x41, 0x41}, 2, false, {}},
      {{0x41, 0x42}, 1, false, {}},
      {{}, 3, false, {}},
      {{0x41}, 0, false, {}},
  };
  for (const test_case& c : cases) {
    // Guard bytes around the output show that nothing is written beyond it.
    bytes buffer(c.size + 16, 0xEE);
    std::span<std::uint8_t> out(buffer.data() + 8, c.size);
    const bool ok = expand_runs(c.stored, out);
    EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.stored) << " into " << c.size;
    if (ok && c.ok) {
      EXPECT_EQ(bytes(out.begin(), out.end()), c.expected) << ::testing::PrintToString(c.stored);
    }
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + 8), bytes(8, 0xEE));
    EXPECT_EQ(bytes(buffer.end() - 8, buffer.end()), bytes(8, 0xEE));
  }
}

TEST(ExpandRuns, NeverReadsBeyondTheStoredBytes) {
  // The code sits at the very end of its allocation, so a read past it is
  // caught by the address sanitizer.
  for (const bytes& code : {bytes{0x41, 0x41}, bytes{0x41, 0x41, 0x03, 0x41}, bytes{0x41, 0x42, 0x42}}) {
    auto stored = std::make_unique<std::uint8_t[]>(code.size());
    std::copy(code.begin(), code.end(), stored.get());
    bytes out(64);
    EXPECT_FALSE(expand_runs({stored.get(), code.size()}, out));
  }
}

// The expansion step by step, one byte at a time, for comparison.
bool expand_runs_slowly(const bytes& s, bytes& d) {
  std::fill(d.begin(), d.end(), 0);
  if (s.empty() || d.empty()) return false;
  d[0] = s[0];
  std::size_t i = 1, o = 1;
  std::uint8_t last = s[0];
  while (i < s.size() && o < d.size()) {
    const std::uint8_t c = s[i++];
    d[o++] = c;
    if (c == last) {
      if (i == s.size()) return false;
      for (unsigned k = s[i++]; k > 0 && o < d.size(); --k) d[o++] = c;
    }
    last = c;
  }
  return i == s.size();
}

TEST(ExpandRuns, AgreesWithAByteByByteExpansionOnArbitraryCodes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Few byte values, so that runs and counts of every size occur.
    bytes stored(1 + rng() % 700);
    const unsigned values = 1 + rng() % 4;
    for (auto& b : stored) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : rng() % values);
    const std::size_t size = 1 + rng() % 20000;
    bytes expected(size), actual(size, 0xEE);
    const bool ok = expand_runs_slowly(stored, expected);
    ASSERT_EQ(expand_runs(stored, actual), ok) << "round " << round;
    if (ok) {
      ASSERT_EQ(actual, expected) << "round " << round;
    }
  }
}

TEST(UnscramblePayload, XorsEveryByteWithTheMask) {
  bytes b = {0x00, 0xC6, 0xFF, 0x39};
  unscramble_payload(b);
  EXPECT_EQ(b, (bytes{0xC6, 0x00, 0x39, 0xFF}));
}

// extract_entry against a real archive stream, in a fresh current directory.
class ExtractEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
  }
  void TearDown() override {
    if (archive_ != nullptr) std::fclose(archive_);
    std::filesystem::current_path(previous_);
  }
  // An archive stream holding `payload` (already scrambled) from position 0.
  void open_archive(const std::string& payload) {
    archive_ = std::tmpfile();
    std::fwrite(payload.data(), 1, payload.size(), archive_);
    std::rewind(archive_);
  }
  static directory_record record(std::string_view name, std::uint32_t stored, std::uint32_t extracted,
                                 std::uint32_t offset = 0) {
    directory_record r;
    r.kind = kind_entry_a;
    std::copy(name.begin(), name.end(), r.name.begin());
    r.stored_size = stored;
    r.extracted_size = extracted;
    r.data_offset = offset;
    return r;
  }
  static void expect_found(const failure& error, finding what) {
    EXPECT_EQ(error.operation, nullptr);
    EXPECT_EQ(error.found, what);
  }
  static void expect_operation(const failure& error, std::string_view word, int error_number) {
    ASSERT_NE(error.operation, nullptr);
    EXPECT_EQ(error.operation, word);
    EXPECT_EQ(error.error_number, error_number);
  }

  testsupport::temp_dir dir_;
  std::filesystem::path previous_;
  std::FILE* archive_ = nullptr;
  failure error_;
};

TEST_F(ExtractEntry, WritesPlainLongerAndCodedEntries) {
  using testing::scramble_payload;
  open_archive(scramble_payload("xyzAAAB") + scramble_payload(std::string("\x41\x41\x00\x42\x43", 5)) +
               scramble_payload(std::string("\x41\x41\xFF\x41\x2A", 5)));
  EXPECT_TRUE(extract_entry(archive_, record("SAME.M", 7, 7), error_));
  EXPECT_TRUE(extract_entry(archive_, record("LONGER.M", 5, 4, 7), error_));
  EXPECT_TRUE(extract_entry(archive_, record("CODED.MMD", 5, 300, 12), error_));
  EXPECT_EQ(testsupport::read_file("SAME.M"), "xyzAAAB");
  EXPECT_EQ(testsupport::read_file("LONGER.M"), std::string("\x41\x41\x00\x42", 4));
  EXPECT_EQ(testsupport::read_file("CODED.MMD"), std::string(300, 'A'));
}

TEST_F(ExtractEntry, StoredBytesCutShortByTheEndOfTheArchive) {
  open_archive("abc");
  EXPECT_FALSE(extract_entry(archive_, record("A.M", 5, 5, 1), error_));
  expect_found(error_, finding::data_incomplete);
  EXPECT_EQ(testsupport::list_dir("."), std::vector<std::string>{});
}

TEST_F(ExtractEntry, MemoryRefusedIsAMallocFailure) {
  const std::string code = testing::encode_runs(std::string(1000, 'Z'));
  const auto m = static_cast<std::uint32_t>(code.size());
  open_archive(testing::scramble_payload(code));
  // The stored buffer alone is over the limit.
  EXPECT_FALSE(extract_entry(archive_, record("Z.M", m, 1000), error_, m - 1));
  expect_operation(error_, "malloc", ENOMEM);
  // The stored buffer fits, the expanded one does not.
  error_ = {};
  EXPECT_FALSE(extract_entry(archive_, record("Z.M", m, 1000), error_, m + 999));
  expect_operation(error_, "malloc", ENOMEM);
  EXPECT_EQ(testsupport::list_dir("."), std::vector<std::string>{});
  // Both together within the limit.
  EXPECT_TRUE(extract_entry(archive_, record("Z.M", m, 1000), error_, m + 1000));
  EXPECT_EQ(testsupport::read_file("Z.M"), std::string(1000, 'Z'));
}

TEST_F(ExtractEntry, BrokenCodeWritesNoFileAndKeepsAnExistingOne) {
  open_archive(testing::scramble_payload(std::string("\x41\x41\x05\x42\x43", 5)));
  testsupport::write_file("A.M", std::string_view("old"));
  EXPECT_FALSE(extract_entry(archive_, record("A.M", 5, 6), error_));
  expect_found(error_, finding::uncompress_failed);
  EXPECT_EQ(testsupport::read_file("A.M"), "old");
}

TEST_F(ExtractEntry, OutputThatCannotBeOpenedOrWritten) {
  open_archive("abc");
  std::filesystem::create_directory("A.M");
  EXPECT_FALSE(extract_entry(archive_, record("A.M", 3, 3), error_));
  expect_operation(error_, "fopen", EISDIR);

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  // A full disk shows at the close.
  std::filesystem::create_symlink("/dev/full", "FULL.M");
  EXPECT_FALSE(extract_entry(archive_, record("FULL.M", 3, 3), error_));
  expect_operation(error_, "fclose", ENOSPC);
}

}  // namespace
}  // namespace varnox
