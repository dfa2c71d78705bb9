// TH02's own songs, when they are at hand (TH02_PMD_SONGS; skipped
// otherwise): each plays on both boards without a warning up to its second
// loop, and on the 86 board its writes agree with the VGM logs made by an
// independent PMD driver (98fmplayer's), but where PMD differs from it.
// Every song in the folder is read by the command lengths from each part's
// start to its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pmd_commands.h"
#include "pmd_driver.h"
#include "vgm_log.h"

namespace pmd {
namespace {

const char* const game_songs[] = {"OP",     "STAGE0", "STAGE1", "STAGE2", "STAGE3",
                                  "STAGE4", "STAGE5", "BOSS1",  "BOSS2",  "BOSS3",
                                  "BOSS4",  "BOSS5",  "MIMA",   "END1",   "ENDING"};

std::filesystem::path songs_folder() { return TH02_PMD_SONGS; }

bool read_bytes(const std::filesystem::path& name, std::vector<std::uint8_t>& bytes) {
  std::ifstream file(name, std::ios::binary);
  if (!file) {
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  return true;
}

// A register's changes: the time (44,100 Hz samples) and new value of each
// write that changes what the chip holds. Key-on writes count per channel.
using changes = std::map<int, std::vector<std::pair<std::uint64_t, int>>>;

int register_key(int port, int address, int value) {
  return port == 0 && address == 0x28 ? 0x200 + (value & 7) : port << 8 | address;
}

struct change_log {
  changes by_register;
  std::map<int, int> state;
  change_log() {
    for (int channel = 0; channel < 8; ++channel) state[0x200 + channel] = channel;
  }
  void add(std::uint64_t sample, int port, int address, int value) {
    if (port == 0 && address >= 0x24 && address <= 0x27) {
      return;  // the timers (27h's mode bits never change in these songs)
    }
    const int key = register_key(port, address, value);
    const auto it = state.find(key);
    if (it != state.end() && it->second == value) {
      return;
    }
    state[key] = value;
    if (sample > 0) {
      by_register[key].emplace_back(sample, value);
    }
  }
};

bool same_changes(const std::vector<std::pair<std::uint64_t, int>>& a,
                  const std::vector<std::pair<std::uint64_t, int>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto gap = a[i].first > b[i].first ? a[i].first - b[i].first : b[i].first - a[i].first;
    if (gap > 1 || a[i].second != b[i].second) return false;
  }
  return true;
}

struct song_run {
  song s;
  driver d;
  std::vector<register_write> writes;
};

void run_song(const std::vector<std::uint8_t>& bytes, board chip, song_run& run,
              const driver_options& options = {}) {
  std::string error;
  ASSERT_TRUE(read_song(bytes, run.s, error)) << error;
  start_driver(run.d, run.s, chip, options);
  ASSERT_TRUE(run_until_loop(run.d, 2, 200000, run.writes));
}

TEST(Th02Songs, PlayOnBothBoardsToTheirSecondLoop) {
  if (!std::filesystem::exists(songs_folder() / "th02_OP.M")) {
    GTEST_SKIP() << "TH02's songs are not in " << songs_folder();
  }
  for (const char* name : game_songs) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(read_bytes(songs_folder() / (std::string("th02_") + name + ".M"), bytes)) << name;
    EXPECT_TRUE(looks_like_pmd_song(bytes)) << name;
    std::uint64_t loop_ticks[2][2] = {};
    std::uint32_t notes[2][9] = {};
    for (board chip : {board::pc98_86, board::pc98_26k}) {
      song_run run;
      run_song(bytes, chip, run);
      EXPECT_FALSE(run.s.title.empty()) << name;  // every one has a #Title
      EXPECT_TRUE(run.d.warnings.empty()) << name << ": " << run.d.warnings.front().message;
      ASSERT_TRUE(run.d.loop1_tick && run.d.loop2_tick) << name;
      const int i = chip == board::pc98_86 ? 0 : 1;
      loop_ticks[i][0] = *run.d.loop1_tick;
      loop_ticks[i][1] = *run.d.loop2_tick;
      for (std::size_t part = 0; part < 9; ++part) notes[i][part] = run.d.parts[part].notes_keyed;
      const double seconds = 1.0 * *run.d.loop1_clock / master_clock(chip);
      std::printf("%-7s %s T1 tick %6llu (%.2f s, clock %llu)  T2 tick %6llu (clock %llu)\n", name,
                  chip == board::pc98_86 ? "86 " : "26K",
                  static_cast<unsigned long long>(*run.d.loop1_tick), seconds,
                  static_cast<unsigned long long>(*run.d.loop1_clock),
                  static_cast<unsigned long long>(*run.d.loop2_tick),
                  static_cast<unsigned long long>(*run.d.loop2_clock));
    }
    // Every part's notes key on, on both boards: D-F on channel 3's
    // operators on the 26K board.
    for (std::size_t part = 0; part < 9; ++part) {
      EXPECT_EQ(notes[0][part], notes[1][part]) << name << " part " << char('A' + part);
    }
    // The same song loops at the same ticks on both boards.
    EXPECT_EQ(loop_ticks[0][0], loop_ticks[1][0]) << name;
    EXPECT_EQ(loop_ticks[0][1], loop_ticks[1][1]) << name;
  }
}

// Every song in the folder is known by its bytes, whatever its name; the
// logs and MML sources beside them are not songs.
TEST(Th02Songs, SongsAreKnownByTheirBytes) {
  if (!std::filesystem::exists(songs_folder() / "th02_OP.M")) {
    GTEST_SKIP() << "TH02's songs are not in " << songs_folder();
  }
  int songs = 0, others = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(songs_folder())) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(read_bytes(entry.path(), bytes));
    const bool song = extension == ".M" || extension == ".m" || extension == ".M2" || extension == ".m2";
    EXPECT_EQ(looks_like_pmd_song(bytes), song) << entry.path();
    ++(song ? songs : others);
  }
  EXPECT_GE(songs, 15);
  EXPECT_GT(others, 0);
}

// Reads a part (or an R pattern) event by event, notes and commands by
// their lengths, without following its loops; true when it comes to its
// end byte within the song. The R patterns a K part names, and the parts
// that C6h starts, are added to `patterns` and `extensions`.
enum class stream { fm_or_ssg, pcm, k, pattern };

struct part_walk {
  const song& s;
  std::vector<std::size_t> patterns, extensions;
  std::string error;

  bool walk(std::size_t at, stream kind) {
    const auto& data = s.data;
    const bool k_part = kind == stream::k, pattern = kind == stream::pattern;
    while (at < data.size()) {
      const std::uint8_t code = data[at];
      if (code == (pattern ? PATTERN_END : PART_END)) {
        return true;
      }
      const std::uint8_t first = at + 1 < data.size() ? data[at + 1] : 0;
      if (pattern && code < PATTERN_FIRST_COMMAND) {
        at += code & PATTERN_HIT ? 3 : 2;  // a hit (two bytes) or a rest, and its length
      } else if (code < PART_END) {
        if (k_part) patterns.push_back(code);
        at += k_part ? 1 : 2;  // a pattern's number, or a note and its length
      } else if (is_command(code)) {
        if (code == CMD_FM3_EXTEND) {
          for (std::size_t i = 0; i < 3 && at + 2 * i + 2 < data.size(); ++i) {
            const std::size_t offset = data[at + 2 * i + 1] | data[at + 2 * i + 2] << 8;
            if (offset != 0) extensions.push_back(offset);
          }
        }
        const bool skipped = code == CMD_PORTAMENTO && kind != stream::fm_or_ssg;
        at += 1 + (skipped ? PORTAMENTO_SKIP_WITHOUT_PITCH : parameter_length(code, first));
      } else {
        char text[64];
        std::snprintf(text, sizeof text, "byte %02Xh at %zu is no command", code, at);
        error = text;
        return false;
      }
    }
    error = "runs past the song's end";
    return false;
  }
};

TEST(Th02Songs, EveryPartReadsByTheCommandLengthsToItsEnd) {
  if (!std::filesystem::exists(songs_folder() / "th02_OP.M")) {
    GTEST_SKIP() << "TH02's songs are not in " << songs_folder();
  }
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(songs_folder())) {
    std::vector<std::uint8_t> bytes;
    song s;
    std::string error;
    if (!entry.is_regular_file() || !read_bytes(entry.path(), bytes) || !read_song(bytes, s, error)) {
      continue;
    }
    ++songs;
    const std::string name = entry.path().filename().string();
    part_walk w{s, {}, {}, {}};
    for (std::size_t part = 0; part < PART_COUNT; ++part) {
      const stream kind = part == PART_K ? stream::k : (part == PART_J ? stream::pcm : stream::fm_or_ssg);
      EXPECT_TRUE(w.walk(s.part_offsets[part], kind))
          << name << " part " << char('A' + part) << ": " << w.error;
    }
    for (std::size_t offset : std::vector<std::size_t>(w.extensions)) {
      EXPECT_TRUE(w.walk(offset, stream::fm_or_ssg)) << name << " extension part at " << offset << ": " << w.error;
    }
    for (std::size_t number : std::vector<std::size_t>(w.patterns)) {
      const std::size_t entry_at = s.rhythm_table_offset + 2 * number;
      ASSERT_LT(entry_at + 1, s.data.size()) << name << " R" << number;
      const std::size_t offset = s.data[entry_at] | s.data[entry_at + 1] << 8;
      EXPECT_TRUE(w.walk(offset, stream::pattern)) << name << " R" << number << ": " << w.error;
    }
  }
  EXPECT_GE(songs, 15);
}

// Both logs' changes up to the log's end, the mixer's I/O bits left out.
void compare_with_log(const song_run& run, const std::vector<testing::vgm_write>& log,
                      change_log& ours, change_log& theirs) {
  const std::uint64_t end = log.back().sample;
  for (const auto& w : run.writes) {
    const std::uint64_t sample = w.clock * 44100 / 7987200;
    if (sample <= end) ours.add(sample, w.port, w.address, w.address == 0x07 ? w.value & 0x3f : w.value);
  }
  for (const auto& w : log) {
    theirs.add(w.sample, w.port, w.address, w.address == 0x07 ? w.value & 0x3f : w.value);
  }
}

// One mixer bit's changes, from the state it starts in.
std::vector<std::pair<std::uint64_t, int>> bit_changes(const std::vector<std::pair<std::uint64_t, int>>& changes,
                                                       int bit, int start) {
  std::vector<std::pair<std::uint64_t, int>> result;
  int last = start;
  for (const auto& [sample, value] : changes) {
    const int b = value >> bit & 1;
    if (b != last) result.emplace_back(sample, b);
    last = b;
  }
  return result;
}

// Bit by bit, the mixer agrees but for the first change that brings one
// driver's bit to the other's (PMD starts each at 1, off; the log's driver
// at 0, on).
bool mixer_agrees_after_start(const std::vector<std::pair<std::uint64_t, int>>& ours,
                              const std::vector<std::pair<std::uint64_t, int>>& theirs) {
  for (int bit = 0; bit < 6; ++bit) {
    const auto a = bit_changes(ours, bit, 1);
    const auto b = bit_changes(theirs, bit, 0);
    // Walk both in time order to where they first hold the same value.
    std::size_t i = 0, j = 0;
    int state_a = 1, state_b = 0;
    while (state_a != state_b && (i < a.size() || j < b.size())) {
      if (j == b.size() || (i < a.size() && a[i].first <= b[j].first)) {
        state_a = a[i++].second;
      } else {
        state_b = b[j++].second;
      }
    }
    const std::vector<std::pair<std::uint64_t, int>> rest_a(a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    const std::vector<std::pair<std::uint64_t, int>> rest_b(b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
    if (!same_changes(rest_a, rest_b)) return false;
  }
  return true;
}

// The logs end at the first loop (T1). Every register changes at the same
// time (to a 44,100 Hz sample) to the same value in both but for two known
// differences, where PMD is followed:
// - 07h: PMD writes BFh at the start of play and keeps the bits it does not
//   touch; the log's driver starts from 00h, so the first SSG key-ons and
//   drums differ in the other channels' bits until each has been keyed.
// - 08h-0Ah: PMD 4.8r and later step the SSG software envelope once more
//   when a rest or a tied note is read (PMDWin's "4.8r 修正"); the log's
//   driver, modelled on an earlier PMD, does not, so some envelope steps
//   come a tick later there. With that step left out the volumes agree.
TEST(Th02Songs, WritesAgreeWithTheIndependentDriversLogs) {
  if (!std::filesystem::exists(songs_folder() / "vgm" / "th02_OP.vgm")) {
    GTEST_SKIP() << "the VGM logs are not in " << songs_folder() / "vgm";
  }
  for (const char* name : game_songs) {
    std::vector<std::uint8_t> bytes, log_bytes;
    ASSERT_TRUE(read_bytes(songs_folder() / (std::string("th02_") + name + ".M"), bytes));
    ASSERT_TRUE(read_bytes(songs_folder() / "vgm" / (std::string("th02_") + name + ".vgm"), log_bytes));
    std::vector<testing::vgm_write> log;
    std::string error;
    ASSERT_TRUE(testing::read_vgm_writes(log_bytes, log, error)) << error;
    ASSERT_FALSE(log.empty());
    song_run run;
    run_song(bytes, board::pc98_86, run);
    // The log runs to the first loop.
    EXPECT_LE(log.back().sample, *run.d.loop1_clock * 44100 / 7987200 + 1) << name;
    change_log ours, theirs;
    compare_with_log(run, log, ours, theirs);
    std::map<int, bool> keys;
    for (const auto& [k, v] : ours.by_register) keys[k] = true;
    for (const auto& [k, v] : theirs.by_register) keys[k] = true;
    std::string differing;
    std::size_t agreeing = 0;
    for (const auto& [k, unused] : keys) {
      const auto& a = ours.by_register[k];
      const auto& b = theirs.by_register[k];
      if (same_changes(a, b)) {
        ++agreeing;
        continue;
      }
      char text[64];
      std::snprintf(text, sizeof text, " %02X (%zu/%zu changes)", k & 0xff, a.size(), b.size());
      differing += text;
      if (k == 0x07) {
        EXPECT_TRUE(mixer_agrees_after_start(a, b)) << name;
      } else {
        EXPECT_TRUE(k >= 0x08 && k <= 0x0a) << name << ": register " << std::hex << k << " differs";
      }
    }
    std::printf("%-7s %zu of %zu registers agree; differ:%s\n", name, agreeing, keys.size(),
                differing.empty() ? " none" : differing.c_str());
    // Without PMD 4.8r's step the SSG volumes agree too.
    song_run older;
    run_song(bytes, board::pc98_86, older, driver_options{false});
    change_log older_ours, older_theirs;
    compare_with_log(older, log, older_ours, older_theirs);
    for (int reg = 0x08; reg <= 0x0a; ++reg) {
      EXPECT_TRUE(same_changes(older_ours.by_register[reg], older_theirs.by_register[reg]))
          << name << " register " << reg;
    }
  }
}

}  // namespace
}  // namespace pmd
