#include "song_memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rcp_builder.h"

namespace rcp2smf {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct scratch_dir {
  fs::path path = fs::temp_directory_path() /
                  ("rcp2smf_song_memory_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  scratch_dir() { fs::create_directories(path); }
  ~scratch_dir() { fs::remove_all(path); }
};

// One track of `passes` x 100 x 100 loops of ten user exclusives (27 bytes
// each in the SMF).
std::vector<std::uint8_t> looped_exclusives(std::uint8_t passes) {
  song_description song;
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x01, 0x02, 0x03, 0x04,
                             0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xF7};
  std::vector<rcp_event> events{loop_start(), loop_start(), loop_start()};
  for (int i = 0; i < 10; ++i) events.push_back(command(0x90, 0));
  events.insert(events.end(), {loop_end(100), loop_end(100), loop_end(passes)});
  song.tracks.push_back(track_of(0, events));
  return build_rcp(song);
}

struct converted {
  bool ok = false;
  conversion result;
  std::size_t held_after_reading = 0;
  std::size_t held_after_converting = 0;
};

converted convert_file(const fs::path& path, th02::memory_budget* budget, const play_options& options = {}) {
  th02::memory_lease lease(budget);
  const std::string input = path.string();
  song_memory memory(lease, input);
  std::vector<std::uint8_t> file;
  th02::io_error error;
  converted out;
  EXPECT_TRUE(memory.read_song(file, error)) << error.error_number;
  out.held_after_reading = lease.held();
  song_settings settings;
  settings.play = options;
  out.ok = memory.convert(file, input, settings, nullptr, out.result);
  out.held_after_converting = lease.held();
  return out;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// Within a budget a small input is converted within small budgets first,
// holding little; a song that outgrows them is converted again, holding
// room for the largest SMF, and comes out as it would without a budget.
TEST(SongMemory, SongsOutgrowingTheSmallBudgetsAreConvertedAgainTheSame) {
  scratch_dir dir;
  th02::memory_budget budget(COLLECTION_MEMORY);
  struct song_case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::size_t held;  // after converting
  };
  song_case cases[] = {
      {"small", looped_exclusives(1), true, SMALL_ROOM},       // 2.7 MB of SMF
      {"large", looped_exclusives(3), true, LARGE_ROOM},       // 8.1 MB
      {"bomb", looped_exclusives(254), false, LARGE_ROOM},     // past the SMF budget
      {"no song", std::vector<std::uint8_t>(3000, 'x'), false, SMALL_ROOM},
  };
  for (const song_case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir.path / "song.rcp", c.bytes);
    const converted within = convert_file(dir.path / "song.rcp", &budget);
    const converted free = convert_file(dir.path / "song.rcp", nullptr);
    EXPECT_EQ(within.ok, c.ok);
    EXPECT_EQ(within.held_after_reading, SMALL_ROOM);
    EXPECT_EQ(within.held_after_converting, c.held);
    EXPECT_EQ(free.held_after_converting, 0u);
    EXPECT_EQ(within.result.smf, free.result.smf);
    EXPECT_EQ(within.result.diag.error, free.result.diag.error);
    EXPECT_EQ(within.result.diag.warnings, free.result.diag.warnings);
  }
  EXPECT_EQ(convert_file(dir.path / "song.rcp", &budget).result.diag.error.find("exceed 4194304"), std::string::npos);

  // An input larger than SMALL_INPUT holds room for the largest SMF from the
  // start; so do the program's own smaller budgets, which it keeps.
  std::vector<std::uint8_t> padded = looped_exclusives(1);
  padded.resize(SMALL_INPUT + 10);
  write(dir.path / "padded.rcp", padded);
  const converted padded_song = convert_file(dir.path / "padded.rcp", &budget);
  EXPECT_TRUE(padded_song.ok) << padded_song.result.diag.error;
  EXPECT_EQ(padded_song.held_after_reading, LARGE_ROOM);
  write(dir.path / "song.rcp", looped_exclusives(3));
  play_options tight;
  tight.max_smf_bytes = 1u << 20;
  const converted tight_song = convert_file(dir.path / "song.rcp", &budget, tight);
  EXPECT_FALSE(tight_song.ok);
  EXPECT_TRUE(tight_song.result.diag.error.ends_with("the SMF would exceed 1048576 bytes")) << tight_song.result.diag.error;
  EXPECT_EQ(tight_song.held_after_converting, SMALL_ROOM);
}

}  // namespace
}  // namespace rcp2smf
