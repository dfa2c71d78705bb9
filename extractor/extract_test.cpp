#include "extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "process.h"
#include "stream_io.h"

namespace varnox {
namespace {

using bytes = std::vector<std::uint8_t>;

TEST(ExpandRuns, StoredByteTable) {
  struct test_case {
    bytes stored;
    std::size_t size;
    bool ok;
    bytes expected;  // the bytes produced, when ok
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
      // The code runs out early: fewer bytes produced than the output holds.
      {{0x41, 0x41, 0x00}, 5, true, {0x41, 0x41}},
      {{0x07}, 4, true, {0x07}},
      {{0x41, 0x41, 0xFF, 0x42}, 100000, true, [] {
         bytes b(257, 0x41);
         b.push_back(0x42);
         return b;
       }()},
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
    std::size_t produced = 0;
    const bool ok = expand_runs(c.stored, out, produced);
    EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.stored) << " into " << c.size;
    if (ok && c.ok) {
      EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(produced)), c.expected)
          << ::testing::PrintToString(c.stored);
    }
    EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + 8), bytes(8, 0xEE));
    EXPECT_EQ(bytes(buffer.end() - 8, buffer.end()), bytes(8, 0xEE));
    // The check without an output agrees.
    std::uint64_t counted = 0;
    EXPECT_EQ(check_runs(c.stored, c.size, counted), c.ok) << ::testing::PrintToString(c.stored);
    if (c.ok) {
      EXPECT_EQ(counted, c.expected.size()) << ::testing::PrintToString(c.stored);
    }
  }
}

TEST(CheckRuns, OutputSizesPastWhatMemoryHolds) {
  std::uint64_t counted = 0;
  EXPECT_TRUE(check_runs(bytes{0x41, 0x41, 0xFF, 0x42}, 0xFFFFFFFF, counted));
  EXPECT_EQ(counted, 258u);
  EXPECT_FALSE(check_runs(bytes{0x41, 0x42, 0x42}, 0xFFFFFFFF, counted));
}

TEST(ExpandRuns, NeverReadsBeyondTheStoredBytes) {
  // The code sits at the very end of its allocation, so a read past it is
  // caught by the address sanitizer.
  for (const bytes& code : {bytes{0x41, 0x41}, bytes{0x41, 0x41, 0x03, 0x41}, bytes{0x41, 0x42, 0x42}}) {
    auto stored = std::make_unique<std::uint8_t[]>(code.size());
    std::copy(code.begin(), code.end(), stored.get());
    bytes out(64);
    std::size_t produced = 0;
    EXPECT_FALSE(expand_runs({stored.get(), code.size()}, out, produced));
  }
}

TEST(LongestExpansion, IsWhatTheLongestRunsOfACodeProduce) {
  // 41 41 FF 41 FF ...: every pair after the first byte at its longest; an
  // even count of stored bytes ends with one more literal.
  for (std::size_t m = 1; m <= 9; ++m) {
    bytes code(m, 0xFF);
    code[0] = 0x41;
    for (std::size_t i = 1; i < m; i += 2) code[i] = 0x41;
    if (m % 2 == 0) code[m - 1] = 0x42;
    bytes out(4096);
    std::size_t produced = 0;
    ASSERT_TRUE(expand_runs(code, out, produced)) << m;
    EXPECT_EQ(produced, longest_expansion(m)) << m;
  }
  EXPECT_EQ(longest_expansion(0), 0u);
  EXPECT_EQ(longest_expansion(0xFFFFFFFF), 1 + 0x7FFFFFFFull * 256);
}

// The expansion step by step, one byte at a time, for comparison; the count
// of bytes it produced.
bool expand_runs_slowly(const bytes& s, bytes& d, std::size_t& produced) {
  produced = 0;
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
  produced = o;
  return i == s.size();
}

// The fast expansion, also into an output cut down to the longest expansion
// of the code, against the slow one into the whole size.
TEST(ExpandRuns, AgreesWithAByteByByteExpansionOnArbitraryCodes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // Few byte values, so that runs and counts of every size occur; short
    // codes, so that the output is often larger than they can fill.
    bytes stored(1 + rng() % (round % 2 == 0 ? 700 : 40));
    const unsigned values = 1 + rng() % 4;
    for (auto& b : stored) b = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : rng() % values);
    const std::size_t size = 1 + rng() % 20000;
    bytes expected(size);
    std::size_t expected_count = 0;
    const bool ok = expand_runs_slowly(stored, expected, expected_count);
    ASSERT_LE(expected_count, longest_expansion(stored.size()));
    std::uint64_t counted = 0;
    ASSERT_EQ(check_runs(stored, size, counted), ok) << "round " << round;
    if (ok) {
      ASSERT_EQ(counted, expected_count) << "round " << round;
    }
    expected.resize(expected_count);
    const std::size_t capped = static_cast<std::size_t>(std::min<std::uint64_t>(size, longest_expansion(stored.size())));
    for (const std::size_t capacity : {size, capped}) {
      bytes actual(capacity, 0xEE);
      std::size_t produced = 0;
      ASSERT_EQ(expand_runs(stored, actual, produced), ok) << "round " << round << " into " << capacity;
      if (ok) {
        actual.resize(produced);
        ASSERT_EQ(actual, expected) << "round " << round << " into " << capacity;
      }
    }
  }
}

// Codes of long spans of literals, each byte unlike the one before it, with
// a run now and then: the spans are copied whole, also where the output or
// the code ends inside one.
TEST(ExpandRuns, LongSpansOfLiteralsAgreeWithAByteByByteExpansion) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    bytes stored(1 + rng() % 3000);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      stored[i] = static_cast<std::uint8_t>(rng());
      if (i > 0 && rng() % 200 != 0) {
        while (stored[i] == stored[i - 1]) stored[i] = static_cast<std::uint8_t>(rng());
      }
    }
    const std::size_t size = 1 + rng() % (round % 2 == 0 ? 4000 : 400000);
    bytes expected(size);
    std::size_t expected_count = 0;
    const bool ok = expand_runs_slowly(stored, expected, expected_count);
    bytes actual(size, 0xEE);
    std::size_t produced = 0;
    ASSERT_EQ(expand_runs(stored, actual, produced), ok) << "round " << round;
    if (ok) {
      ASSERT_EQ(produced, expected_count) << "round " << round;
      actual.resize(produced);
      expected.resize(expected_count);
      ASSERT_EQ(actual, expected) << "round " << round;
    }
  }
}

TEST(UnscramblePayload, XorsEveryByteWithTheMask) {
  bytes b = {0x00, 0xC6, 0xFF, 0x39};
  unscramble_payload(b);
  EXPECT_EQ(b, (bytes{0xC6, 0x00, 0x39, 0xFF}));
}

// extract_entry from an archive stream into a fresh current directory, as
// the program's walk calls it.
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
  bool extract(const directory_record& r, std::uint64_t memory_limit = NO_MEMORY_LIMIT) {
    directory_files files{.archive = archive_};
    return extract_entry(stream_source(archive_), directory_sink(files), r, error_, memory_limit);
  }
  static directory_record record(std::string_view name, std::uint32_t stored, std::uint32_t extracted,
                                 std::uint32_t offset = 0) {
    directory_record r;
    r.kind = KIND_ENTRY_A;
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
  EXPECT_TRUE(extract(record("SAME.M", 7, 7)));
  EXPECT_TRUE(extract(record("LONGER.M", 5, 4, 7)));
  EXPECT_TRUE(extract(record("CODED.MMD", 5, 300, 12)));
  EXPECT_EQ(testsupport::read_file("SAME.M"), "xyzAAAB");
  EXPECT_EQ(testsupport::read_file("LONGER.M"), std::string("\x41\x41\x00\x42", 4));
  EXPECT_EQ(testsupport::read_file("CODED.MMD"), std::string(300, 'A'));
}

TEST_F(ExtractEntry, StoredBytesCutShortByTheEndOfTheArchive) {
  open_archive("abc");
  EXPECT_FALSE(extract(record("A.M", 5, 5, 1)));
  expect_found(error_, finding::data_incomplete);
  EXPECT_EQ(testsupport::list_dir("."), std::vector<std::string>{});
}

TEST_F(ExtractEntry, MemoryRefusedIsAMallocFailure) {
  const std::string code = testing::encode_runs(std::string(1000, 'Z'));
  const auto m = static_cast<std::uint32_t>(code.size());
  open_archive(testing::scramble_payload(code));
  // The stored buffer alone is over the limit.
  EXPECT_FALSE(extract(record("Z.M", m, 1000), m - 1));
  expect_operation(error_, "malloc", ENOMEM);
  // The stored buffer fits, the expanded one does not.
  error_ = {};
  EXPECT_FALSE(extract(record("Z.M", m, 1000), m + 999));
  expect_operation(error_, "malloc", ENOMEM);
  EXPECT_EQ(testsupport::list_dir("."), std::vector<std::string>{});
  // Both together within the limit.
  EXPECT_TRUE(extract(record("Z.M", m, 1000), m + 1000));
  EXPECT_EQ(testsupport::read_file("Z.M"), std::string(1000, 'Z'));
}

TEST_F(ExtractEntry, BrokenCodeWritesNoFileAndKeepsAnExistingOne) {
  open_archive(testing::scramble_payload(std::string("\x41\x41\x05\x42\x43", 5)));
  testsupport::write_file("A.M", std::string_view("old"));
  EXPECT_FALSE(extract(record("A.M", 5, 6)));
  expect_found(error_, finding::uncompress_failed);
  EXPECT_EQ(testsupport::read_file("A.M"), "old");
}

// Only a regular file of the current directory other than the archive is
// written; everything else is refused before anything of it changes.
TEST_F(ExtractEntry, OutputsThatAreRefused) {
  testsupport::temp_dir elsewhere;
  const std::filesystem::path outside = elsewhere.path / "OUTSIDE";
  testsupport::write_file(outside, std::string_view("outside"));
  open_archive("abc");
  std::filesystem::create_directory("DIR.M");
  std::filesystem::create_symlink(outside, "LINK.M");
  std::filesystem::create_symlink(elsewhere.path / "NEW", "DANGLING.M");
  ASSERT_EQ(mkfifo("FIFO.M", 0666), 0);
  ASSERT_EQ(mkfifo("READ.M", 0666), 0);
  const int reader = open("READ.M", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct test_case {
    const char* name;
    int error_number;  // of "fopen", or 0 for the finding
  };
  for (const test_case c : {test_case{"DIR.M", EISDIR}, test_case{"LINK.M", ELOOP}, test_case{"DANGLING.M", ELOOP},
                            test_case{"FIFO.M", ENXIO}, test_case{"READ.M", 0}}) {
    error_ = {};
    EXPECT_FALSE(extract(record(c.name, 3, 3))) << c.name;
    if (c.error_number != 0) {
      expect_operation(error_, "fopen", c.error_number);
    } else {
      expect_found(error_, finding::output_not_regular);
    }
  }
  close(reader);
  EXPECT_EQ(testsupport::read_file(outside), "outside");
  EXPECT_EQ(testsupport::list_dir(elsewhere.path), std::vector<std::string>{"OUTSIDE"});
}

TEST_F(ExtractEntry, TheArchiveItselfIsNeverWritten) {
  const std::string payload = testing::scramble_payload("new content");
  testsupport::write_file("SELF.M", payload);
  std::filesystem::create_hard_link("SELF.M", "TWIN.M");
  archive_ = std::fopen("SELF.M", "rb");
  ASSERT_NE(archive_, nullptr);
  for (const char* name : {"SELF.M", "TWIN.M"}) {
    error_ = {};
    EXPECT_FALSE(extract(record(name, 11, 11))) << name;
    expect_found(error_, finding::archive_overwritten);
  }
  EXPECT_EQ(testsupport::read_file("SELF.M"), payload);
  EXPECT_TRUE(extract(record("OTHER.M", 11, 11)));
  EXPECT_EQ(testsupport::read_file("OTHER.M"), "new content");
}

// The zero bytes after a code that ends early are a hole: a gigabyte of
// them takes next to no disk and no memory.
TEST_F(ExtractEntry, ZeroTailIsAHole) {
  open_archive(testing::scramble_payload(std::string("\x41\x41\x02", 3)));
  testsupport::write_file("A.M", std::string(10000, 'o'));  // emptied first
  constexpr std::uint32_t SIZE = 1u << 30;
  EXPECT_TRUE(extract(record("A.M", 3, SIZE), 4096));
  struct stat status;
  ASSERT_EQ(stat("A.M", &status), 0);
  EXPECT_EQ(status.st_size, SIZE);
  EXPECT_LE(status.st_blocks * 512, 1 << 20);
  std::FILE* file = std::fopen("A.M", "rb");
  char head[8];
  ASSERT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
  std::fclose(file);
  EXPECT_EQ(std::string(head, sizeof head), std::string("AAAA\0\0\0\0", 8));
}

}  // namespace
}  // namespace varnox
