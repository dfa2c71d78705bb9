#include "walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "archive_writer.h"
#include "messages.h"
#include "process.h"
#include "stream_io.h"

namespace varnox {
namespace {

using testing::archive_entry;
using testing::scramble_entry_name;

TEST(IsMusicFile, ExtensionsMatchExactly) {
  struct test_case {
    const char* name;
    bool music;
  };
  const test_case cases[] = {
      {"SONG.M", true},   {"SONG.M2", true},   {"SONG.M26", true}, {"SONG.M86", true},
      {"SONG.MMD", true}, {"A.M", true},       {"SONG.m", false},  {"SONG.mmd", false},
      {"SONG.M3", false}, {"SONG.MM", false},  {"SONG", false},    {"M", false},
      {"SONG.M8", false}, {"SONG.MMDX", false}, {"MMD.TXT", false}, {"SONG.", false},
  };
  for (const test_case& c : cases) EXPECT_EQ(is_music_file(c.name), c.music) << c.name;
}

TEST(ReadDirectoryRecord, DecodesLittleEndianFieldsAndStopsAtTheNextRecord) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const std::uint8_t bytes[40] = {
      0x88, 0xF3,                                // kind 0xF388
      0x7A,                                      // spare
      0xAC, 0xB0, 0xB1, 0xB8, 0xD1, 0xB2, 0, 0,  // "SONG.M" complemented
      0, 0, 0, 0, 0,                             //
      0x04, 0x03, 0x02, 0x01,                    // stored size
      0x08, 0x07, 0x06, 0x05,                    // extracted size
      0x0C, 0x0B, 0x0A, 0x09,                    // data offset
      0xEE, 0xEE, 0xEE, 0xEE,                    // unused
      1, 2, 3, 4, 5, 6, 7, 8};                   // the next record begins
  ASSERT_EQ(std::fwrite(bytes, 1, sizeof bytes, f), sizeof bytes);
  std::rewind(f);
  directory_record r;
  failure error;
  ASSERT_TRUE(read_directory_record(stream_source(f), r, error));
  EXPECT_EQ(r.kind, 0xF388);
  EXPECT_EQ(r.spare, 0x7A);
  EXPECT_EQ(r.name, scramble_entry_name("SONG.M"));
  EXPECT_EQ(r.stored_size, 0x01020304u);
  EXPECT_EQ(r.extracted_size, 0x05060708u);
  EXPECT_EQ(r.data_offset, 0x090A0B0Cu);
  EXPECT_EQ(std::ftell(f), 32);

  // Eight bytes remain: the record is cut short and keeps its contents.
  const directory_record before = r;
  EXPECT_FALSE(read_directory_record(stream_source(f), r, error));
  EXPECT_EQ(error.operation, nullptr);
  EXPECT_EQ(error.found, finding::entries_incomplete);
  EXPECT_EQ(r.kind, before.kind);
  EXPECT_EQ(r.name, before.name);
  EXPECT_EQ(r.data_offset, before.data_offset);
  std::fclose(f);

  // A stream that cannot be read is an fread failure.
  std::FILE* write_only = std::fopen("/dev/null", "wb");
  ASSERT_NE(write_only, nullptr);
  EXPECT_FALSE(read_directory_record(stream_source(write_only), r, error));
  ASSERT_NE(error.operation, nullptr);
  EXPECT_EQ(std::string(error.operation), "fread");
  EXPECT_EQ(error.error_number, EBADF);
  std::fclose(write_only);
}

// Each record read, as the walk, the count of music entries and the web
// page's test for an archive take it.
TEST(ClassifyDirectoryRecord, TakesRecordsAsTheWalkDoes) {
  struct test_case {
    const char* what;
    testing::record_bytes bytes;
    record_class taken;
  };
  using testing::encode_record;
  const test_case cases[] = {
      {"closing record, its other fields set", encode_record(0x0000, "SONG.M", 5, 5, 0), record_class::closing},
      {"unknown kind word", encode_record(0x9594, "SONG.M", 5, 5, 0), record_class::broken},
      {"unknown kind word of a file that is no music", encode_record(0x88F3, "NOTE.TXT", 5, 5, 0),
       record_class::broken},
      {"unknown kind word and a broken name", encode_record(0x9594, "A/B.M", 5, 5, 0), record_class::broken},
      {"data past the archive", encode_record(0x9595, "SONG.M", 5, 5, 1000), record_class::broken},
      {"stored bytes past the archive", encode_record(0x9595, "SONG.M", 11, 5, 990), record_class::broken},
      {"stored size 0", encode_record(0x9595, "SONG.M", 0, 5, 0), record_class::broken},
      {"extracted size 0", encode_record(0x9595, "SONG.M", 5, 0, 0), record_class::broken},
      {"name with a slash", encode_record(0x9595, "A/B.M", 5, 5, 0), record_class::badly_named},
      {"broken name of a file that is no music", encode_record(0x9595, "A+B.TXT", 5, 5, 0),
       record_class::badly_named},
      {"empty name", encode_record(0x9595, "", 5, 5, 0), record_class::badly_named},
      {"lower-case extension", encode_record(0x9595, "SONG.m", 5, 5, 0), record_class::not_music},
      {"other extension", encode_record(0xF388, "SONG.TXT", 5, 5, 0), record_class::not_music},
      {"no extension", encode_record(0x9595, "SONG", 5, 5, 0), record_class::not_music},
      {"music, kind 0x9595", encode_record(0x9595, "SONG.M", 5, 5, 0), record_class::music},
      {"music, kind 0xF388, ending at the archive's end", encode_record(0xF388, "ABCDEFGH.MMD", 10, 5, 990),
       record_class::music},
  };
  for (const test_case& c : cases) {
    directory_walk walk{.archive_size = 1000};
    directory_record record = decode_directory_record(c.bytes);
    EXPECT_EQ(classify_directory_record(record, walk), c.taken) << c.what;
    EXPECT_EQ(walk.output_bytes, c.taken == record_class::music ? 5u : 0u) << c.what;
    if (c.taken == record_class::music || c.taken == record_class::not_music) {
      directory_record plain = decode_directory_record(c.bytes);
      unscramble_entry_name(plain.name);
      EXPECT_EQ(record.name, plain.name) << c.what << ": the name is unscrambled in place";
    }
  }
}

TEST(OutputBound, EntriesCountTheirExtractedSizeOrTheirLongestExpansion) {
  struct test_case {
    std::uint32_t stored, extracted;
    std::uint64_t counted;
  };
  const test_case cases[] = {
      {10, 10, 10},          // plain
      {10, 3, 3},            // plain, stored bytes left over
      {3, 100, 100},         // coded, within its longest expansion
      {3, 257, 257},         // 41 41 FF at its longest
      {3, 258, 257},         // the rest is a zero tail
      {4, 1000, 258},
      {1, 0xFFFFFFFF, 1},    // one byte and four gigabytes of hole
      {999, 0xFFFFFFFF, 127745},
  };
  for (const test_case& c : cases) {
    directory_record record;
    record.stored_size = c.stored;
    record.extracted_size = c.extracted;
    EXPECT_EQ(entry_output_bytes(record), c.counted) << c.stored << " " << c.extracted;
  }
  EXPECT_EQ(archive_output_bound(0), 0u);
  EXPECT_EQ(archive_output_bound(1000), 129000u);
  EXPECT_EQ(archive_output_bound(std::uint64_t{1} << 60), std::numeric_limits<std::uint64_t>::max());
  // One entry alone stays within the bound, whatever its stored bytes.
  for (std::uint64_t size : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{1000},
                             std::uint64_t{0xFFFFFFFF}}) {
    EXPECT_LE(longest_expansion(size), archive_output_bound(size)) << size;
  }
}

// A walk over an archive of 1,000 bytes: its music entries may write
// 129,000 bytes, holes not counted; the entry that would pass that is
// refused as a broken record, and entries that are no music are not
// counted.
TEST(OutputBound, AWalkStopsAtTheEntryThatWouldPassIt) {
  using testing::encode_record;
  struct test_case {
    testing::record_bytes bytes;
    record_class taken;
    std::uint64_t output_bytes;  // the walk's count afterwards
  };
  const test_case cases[] = {
      {encode_record(0x9595, "HUGE.TXT", 999, 0xFFFFFFFF, 1), record_class::not_music, 0},
      {encode_record(0x9595, "HOLE.M", 1, 0xFFFFFFFF, 999), record_class::music, 1},
      {encode_record(0x9595, "LONG.M", 999, 0xFFFFFFFF, 1), record_class::music, 127746},
      {encode_record(0x9595, "PLAIN.M", 100, 100, 900), record_class::music, 127846},
      {encode_record(0x9595, "CODED.M", 100, 1154, 900), record_class::music, 129000},  // at the bound
      {encode_record(0x9595, "ONE.M", 1, 1, 999), record_class::broken, 129000},        // one past it
      {encode_record(0x9595, "HOLE.M", 1, 0xFFFFFFFF, 999), record_class::broken, 129000},
      {encode_record(0x9595, "NOTE.TXT", 999, 999, 1), record_class::not_music, 129000},
      {encode_record(0x0000, "", 0, 0, 0), record_class::closing, 129000},
  };
  directory_walk walk{.archive_size = 1000};
  for (const test_case& c : cases) {
    directory_record record = decode_directory_record(c.bytes);
    EXPECT_EQ(classify_directory_record(record, walk), c.taken) << entry_name_text(record.name);
    EXPECT_EQ(walk.output_bytes, c.output_bytes) << entry_name_text(record.name);
  }
}

TEST(PrintUsage, ThreeLines) {
  std::FILE* f = std::tmpfile();
  print_usage(f);
  std::rewind(f);
  char buf[100] = {};
  std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_STREQ(buf, "VARNO for TH02.\n\nUsage: VARNOX FILE\n");
}

// The walk over a built archive in a fresh current directory, with standard
// output and standard error both appended to one file, as with `2>&1`.
class RunWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  int run(const std::string& archive_bytes, std::uint64_t memory_limit = NO_MEMORY_LIMIT) {
    testsupport::write_file("ARCHIVE", archive_bytes);
    std::FILE* archive = std::fopen("ARCHIVE", "rb");
    std::FILE* out = std::fopen("CONSOLE", "ab");
    std::FILE* err = std::fopen("CONSOLE", "ab");
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);  // as standard output is on a pipe
    const int status = run_walk(archive, out, err, memory_limit);
    std::fclose(archive);
    std::fclose(err);
    std::fclose(out);
    return status;
  }

  testsupport::temp_dir dir_;
  std::filesystem::path previous_;
};

TEST_F(RunWalk, ProgressLinesComeBeforeTheFailureTheyLeadTo) {
  const std::string archive = testing::build_archive({{
      {.name = "A.M", .content = "first"},
      {.name = "B.M", .content = "x", .stored = std::string("\x41\x42\x42", 3), .extracted_size = 5},
  }});
  EXPECT_EQ(run(archive), 1);
  EXPECT_EQ(testsupport::read_file("CONSOLE"),
            "Extracting A.M...\nExtracting B.M...\nVARNO: Failed to uncompress data");
  EXPECT_EQ(testsupport::read_file("A.M"), "first");
}

TEST_F(RunWalk, ClosingLineAfterTheProgressLines) {
  EXPECT_EQ(run(testing::build_archive({{{.name = "A.M2", .content = "aa"}}})), 0);
  EXPECT_EQ(testsupport::read_file("CONSOLE"), "Extracting A.M2...\nFinished extracting files.\n");
}

TEST_F(RunWalk, MemoryLimitFailsLikeARefusedAllocation) {
  const std::string archive = testing::build_archive(
      {{{.name = "BIG.MMD", .content = std::string(100000, '\0'), .coded = true}}});
  EXPECT_EQ(run(archive, 4096), 1);
  EXPECT_EQ(testsupport::read_file("CONSOLE"),
            std::string("Extracting BIG.MMD...\nmalloc: ") + std::strerror(ENOMEM) + "\n");
}

TEST(RunWalkStream, AnArchiveThatCannotSeekIsAnFseekFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], std::string(32, '\0').data(), 32), 32);
  close(fds[1]);
  std::FILE* archive = fdopen(fds[0], "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(run_walk(archive, out, err), 1);
  std::rewind(err);
  char buf[200] = {};
  std::fread(buf, 1, sizeof buf - 1, err);
  EXPECT_EQ(std::string(buf), std::string("fseek: ") + std::strerror(ESPIPE) + "\n");
  EXPECT_EQ(std::ftell(out), 0);
  std::fclose(archive);
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace varnox
