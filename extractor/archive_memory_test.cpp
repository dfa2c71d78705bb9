#include "archive_memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "process.h"
#include "walk.h"

namespace varnox {
namespace {

using testing::archive_description;
using testing::archive_entry;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

memory_walk walk(const std::string& archive, const memory_walk_options& options = {}) {
  memory_walk result;
  walk_archive_in_memory(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), options,
                         result);
  return result;
}

std::string console(std::initializer_list<const char*> names) {
  std::string text;
  for (const char* name : names) text += progress_text(name);
  return text;
}

struct walk_case {
  const char* what;
  archive_description archive;
  std::string out;
  std::string err;
  int status;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes of each built file
};

// 256,001 bytes 'S', coded in 2,001 bytes: 53 53 FF, then 53 FF again and again.
std::string shared_code_content() { return std::string(256001, 'S'); }

// Music entries that all point at the stored bytes of one code, which lie
// after the directory, and the closing record.
archive_description shared_code_archive(const std::vector<std::string>& names) {
  archive_description archive;
  const std::string code = testing::encode_runs(shared_code_content());
  const auto offset = static_cast<std::uint32_t>(32 * (names.size() + 1));
  for (const std::string& name : names) {
    archive.entries.push_back({.name = name,
                               .content = shared_code_content(),
                               .stored = code,
                               .data_offset = name == names.front() ? std::nullopt : std::optional(offset)});
  }
  return archive;
}

std::vector<walk_case> walk_cases() {
  const std::string song(300, 'A');
  return {
      {"plain and coded entries; others skipped",
       {{{.name = "A.M", .content = "plain"},
         {.name = "README.TXT", .content = "not music"},
         {.name = "B.MMD", .kind = 0xF388, .content = song + "BC", .coded = true},
         {.name = "C.M86", .content = "xy", .stored = "xyz"}}},
       console({"A.M", "B.MMD", "C.M86"}) + std::string(FINISHED_TEXT),
       "",
       0,
       {{"A.M", "plain"}, {"B.MMD", song + "BC"}, {"C.M86", "xy"}}},
      {"a code that ends early leaves a zero tail",
       {{{.name = "Z.M", .stored = std::string("\x41\x41\x02", 3), .extracted_size = 10}}},
       console({"Z.M"}) + std::string(FINISHED_TEXT),
       "",
       0,
       {{"Z.M", std::string("AAAA\0\0\0\0\0\0", 10)}}},
      {"no entries", {{}}, std::string(FINISHED_TEXT), "", 0, {}},
      {"no closing record",
       {{{.name = "A.M", .content = "a"}}, false},
       console({"A.M"}),
       "VARNO: File entries seem incomplete.",
       1,
       {{"A.M", "a"}}},
      {"a broken record after a music entry",
       {{{.name = "A.M", .content = "a"}, {.name = "B.M", .kind = 0x9594, .content = "b"}}},
       console({"A.M"}),
       "VARNO: File entry seems broken.",
       1,
       {{"A.M", "a"}}},
      {"a broken name, even of an entry that is no music",
       {{{.name = "A+B.TXT", .content = "a"}, {.name = "B.M", .content = "b"}}},
       "",
       "VARNO: File name seems broken.",
       1,
       {}},
      {"entries that share one code, refused where their output passes 129 bytes for each byte of the archive",
       shared_code_archive({"A.M", "B.M", "C.M"}),
       console({"A.M"}),
       "VARNO: File entry seems broken.",
       1,
       {{"A.M", shared_code_content()}}},
      {"a broken code after its progress line",
       {{{.name = "A.M", .content = "a"},
         {.name = "B.M", .stored = std::string("\x41\x42\x42", 3), .extracted_size = 5},
         {.name = "C.M", .content = "c"}}},
       console({"A.M", "B.M"}),
       "VARNO: Failed to uncompress data",
       1,
       {{"A.M", "a"}}},
  };
}

TEST(WalkArchiveInMemory, FilesConsoleTextAndStatus) {
  for (const walk_case& c : walk_cases()) {
    SCOPED_TRACE(c.what);
    const memory_walk result = walk(testing::build_archive(c.archive));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    ASSERT_EQ(result.files.size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(result.files[i].name, c.files[i].first);
      EXPECT_TRUE(result.files[i].built);
      EXPECT_EQ(result.files[i].bytes, bytes_of(c.files[i].second));
    }
  }
}

// The program over the same archives, in a fresh current directory, prints
// the same text and writes the same files.
TEST(WalkArchiveInMemory, SameAsTheProgram) {
  for (const walk_case& c : walk_cases()) {
    SCOPED_TRACE(c.what);
    const std::string archive = testing::build_archive(c.archive);
    testsupport::temp_dir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    std::FILE* stream = std::tmpfile();
    std::fwrite(archive.data(), 1, archive.size(), stream);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = run_walk(stream, out, err);
    std::fflush(out);
    std::vector<std::string> names = testsupport::list_dir(".");
    std::vector<std::pair<std::string, std::string>> written;
    for (const std::string& name : names) written.emplace_back(name, testsupport::read_file(name));
    std::filesystem::current_path(previous);
    auto text_of = [](std::FILE* f) {
      std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
      std::rewind(f);
      text.resize(std::fread(text.data(), 1, text.size(), f));
      std::fclose(f);
      return text;
    };
    const std::string out_text = text_of(out);
    const std::string err_text = text_of(err);
    std::fclose(stream);

    const memory_walk result = walk(archive);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out_text);
    EXPECT_EQ(result.err, err_text);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const music_file& file : result.files) {
      kept.emplace_back(file.name, std::string(file.bytes.begin(), file.bytes.end()));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, written);
  }
}

TEST(WalkArchiveInMemory, EntriesOverTheLimitAreListedAndTheWalkGoesOn) {
  const memory_walk result = walk(testing::build_archive({{
      {.name = "HUGE.M", .stored = std::string("\x41\x41\x02", 3), .extracted_size = 0xFFFFFFFF},
      {.name = "PLAIN.M", .content = std::string(100, 'p')},
      {.name = "NEXT.M", .content = "next"},
  }}),
                                    {.max_entry_size = 99});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, console({"HUGE.M", "PLAIN.M", "NEXT.M"}) + std::string(FINISHED_TEXT));
  ASSERT_EQ(result.files.size(), 3u);
  EXPECT_FALSE(result.files[0].built);
  EXPECT_TRUE(result.files[0].bytes.empty());
  EXPECT_EQ(result.files[0].note, "4294967295 bytes: too large to extract here (the limit is 99)");
  EXPECT_FALSE(result.files[1].built);
  EXPECT_EQ(result.files[1].note, "100 bytes: too large to extract here (the limit is 99)");
  EXPECT_TRUE(result.files[2].built);
  EXPECT_EQ(result.files[2].bytes, bytes_of("next"));
}

// An entry that is not built is checked all the same: its code fails as
// the expansion would, whether a count is missing or bytes are left over.
TEST(WalkArchiveInMemory, CodesOverTheLimitAreStillChecked) {
  for (const auto& [stored, size] : {std::pair<std::string, std::uint32_t>{std::string("\x41\x42\x42", 3), 0xFFFFFFFF},
                                     {std::string("\x41\x41\x05\x42\x43", 5), 6}}) {
    const memory_walk result =
        walk(testing::build_archive({{{.name = "A.M", .stored = stored, .extracted_size = size}}}),
             {.max_entry_size = 5});
    EXPECT_EQ(result.status, 1) << size;
    EXPECT_EQ(result.out, console({"A.M"}));
    EXPECT_EQ(result.err, "VARNO: Failed to uncompress data");
    EXPECT_TRUE(result.files.empty());
  }
}

TEST(WalkArchiveInMemory, FilesAllTogetherStayUnderTheirLimit) {
  const memory_walk result = walk(testing::build_archive({{
                                      {.name = "A.M", .content = "aaaa"},
                                      {.name = "B.M", .content = "bbbb"},
                                      {.name = "C.M", .content = "cc"},
                                  }}),
                                  {.max_total_size = 6});
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.files.size(), 3u);
  EXPECT_TRUE(result.files[0].built);
  EXPECT_FALSE(result.files[1].built);
  EXPECT_EQ(result.files[1].note,
            "4 bytes: too large to extract here (the files before it hold 4 bytes; the limit for all is 6)");
  EXPECT_TRUE(result.files[2].built);
}

TEST(WalkArchiveInMemory, MemoryLimitFailsLikeARefusedAllocation) {
  // Built or not, a code whose expansion needs more than the limit fails.
  const std::string archive = testing::build_archive(
      {{{.name = "BIG.MMD", .content = std::string(100000, '\0'), .coded = true}}});
  for (const std::uint64_t max_entry_size : {std::uint64_t{1} << 20, std::uint64_t{10}}) {
    const memory_walk result = walk(archive, {.max_entry_size = max_entry_size, .memory_limit = 4096});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, console({"BIG.MMD"}));
    EXPECT_EQ(result.err, std::string("malloc: ") + std::strerror(ENOMEM) + "\n");
  }
}

TEST(WalkArchiveInMemory, ProgressAfterEachMusicEntryOfAllTheWalkComesTo) {
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  const memory_walk_options options{
      .max_entry_size = 3,
      .progress =
          [](void* context, std::size_t done, std::size_t total) {
            static_cast<std::vector<std::pair<std::size_t, std::size_t>>*>(context)->emplace_back(done, total);
          },
      .context = &calls,
  };
  // The third entry (listed, not built) counts; the broken record ends the
  // count and the walk.
  const memory_walk result = walk(testing::build_archive({{
                                      {.name = "A.M", .content = "a"},
                                      {.name = "X.TXT", .content = "x"},
                                      {.name = "B.M", .content = "toolong"},
                                      {.name = "C.M2", .content = "c"},
                                      {.name = "D.M", .kind = 1, .content = "d"},
                                      {.name = "E.M", .content = "e"},
                                  }}),
                                  options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

// An entry that is listed, not built, counts toward the output bound all
// the same: the page refuses the entry that the program refuses, and its
// count of music entries ends before it.
TEST(WalkArchiveInMemory, OutputBoundCountsEntriesThatAreNotBuilt) {
  const std::string archive = testing::build_archive(shared_code_archive({"A.M", "B.M", "C.M"}));
  ASSERT_EQ(archive.size(), 128u + 2001u);
  // 256,001 bytes for A.M; with B.M's 512,002, past 129 * 2,129 = 274,641.
  const memory_walk result = walk(archive, {.max_entry_size = 1000});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, console({"A.M"}));
  EXPECT_EQ(result.err, "VARNO: File entry seems broken.");
  ASSERT_EQ(result.files.size(), 1u);
  EXPECT_FALSE(result.files[0].built);
  EXPECT_EQ(count_music_entries(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size())),
            1u);
}

TEST(WalkArchiveInMemory, ResultIsMadeAfresh) {
  memory_walk result;
  result.files.resize(2);
  result.out = "old";
  result.err = "old";
  const std::string archive = testing::build_archive({{}});
  walk_archive_in_memory(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), {},
                         result);
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(result.out, FINISHED_TEXT);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST(WalkArchiveInMemory, EmptyAndShortArchives) {
  for (const std::size_t size : {0, 1, 31}) {
    const memory_walk result = walk(std::string(size, '\0'));
    EXPECT_EQ(result.out, "") << size;
    EXPECT_EQ(result.err, "VARNO: File entries seem incomplete.") << size;
    EXPECT_EQ(result.status, 1) << size;
  }
}

}  // namespace
}  // namespace varnox
