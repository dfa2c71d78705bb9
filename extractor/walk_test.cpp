#include "walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "archive_writer.h"
#include "messages.h"
#include "process.h"

namespace varnox {
namespace {

using testing::archive_entry;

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

  int run(const std::string& archive_bytes, std::uint64_t memory_limit = no_memory_limit) {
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
