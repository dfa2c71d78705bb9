#include "pmd_song.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "pmd_builder.h"

namespace pmd {
namespace {

using testing::song_builder;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(PmdSong, ReadsPartsVoicesAndMemos) {
  song_builder b;
  b.title = "\x93\x8c\x95\xfb";  // Shift-JIS bytes kept as they are
  b.composer = "ZUN";
  b.part('A').voice(3).note(4, testing::A, 24);
  b.part('G').note(3, testing::C, 12);
  b.patterns.emplace_back().hit(1, 12);
  b.voices.push_back({3, 4, 5, {}});
  const auto file = b.build();
  song s;
  std::string error;
  ASSERT_TRUE(read_song(file, s, error)) << error;
  EXPECT_EQ(s.target, 0);
  EXPECT_EQ(s.data.size(), file.size() - 1);
  EXPECT_EQ(s.part_offsets[0], 26);
  EXPECT_EQ(s.data[s.part_offsets[0]], 0xff);
  EXPECT_EQ(s.data[s.part_offsets[6]], 0x30);
  EXPECT_EQ(s.data[s.part_offsets[1]], 0x80);  // unused part
  ASSERT_TRUE(s.has_voices);
  ASSERT_EQ(s.voices.size(), 1u);
  EXPECT_EQ(s.voices[0].number, 3);
  EXPECT_EQ(s.voices[0].registers[24], 5 << 3 | 4);
  EXPECT_EQ(s.title, b.title);
  EXPECT_EQ(s.composer, "ZUN");
  EXPECT_TRUE(looks_like_pmd_song(file));
}

TEST(PmdSong, RejectsWhatIsNoSong) {
  const std::vector<std::vector<std::uint8_t>> others = {
      {},
      bytes_of("RCM-PC98V2.0(C)COME ON MUSIC\r\n"),
      bytes_of("COME ON MUSIC RECOMPOSER RCP3.0"),
      bytes_of("Vgm \x10\x00\x00\x00\x71\x01\x00\x00 and so on for a while......"),
      bytes_of("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00"),
      bytes_of("MThd\x00\x00\x00\x06\x00\x01\x00\x02\x00\x30MTrk"),
      {0x00, 0x1a, 0x00},                      // header cut short
      {0x10, 0x18, 0x00, 0x18, 0x00, 0x18},    // target PMD does not play
  };
  for (const auto& bytes : others) {
    EXPECT_FALSE(looks_like_pmd_song(bytes));
    song s;
    std::string error;
    EXPECT_FALSE(read_song(bytes, s, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(PmdSong, RejectsOffsetsPastTheEnd) {
  song_builder b;
  b.part('A').note(4, 0, 24);
  auto file = b.build();
  th02::write_u16le(std::span(file).subspan(DATA_AT + 2 * 3).first<2>(), 0x7fff);  // part D far outside
  song s;
  std::string error;
  EXPECT_FALSE(looks_like_pmd_song(file));
  EXPECT_FALSE(read_song(file, s, error));
  EXPECT_NE(error.find("past the end"), std::string::npos);
}

// The song's header changed in one way; whether PMD would still take it.
TEST(PmdSong, KnowsTheTargetsAndHeadersPmdPlays) {
  song_builder b;
  b.part('A').note(4, 0, 24);
  b.part('B').note(4, 2, 24);
  const std::vector<std::uint8_t> song = b.build();
  const std::size_t data_size = song.size() - DATA_AT;
  auto word = [](std::vector<std::uint8_t>& file, std::size_t index, std::size_t value) {
    th02::write_u16le(std::span(file).subspan(DATA_AT + 2 * index).first<2>(), static_cast<std::uint16_t>(value));
  };
  struct header_case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    bool taken;
    bool kept;  // a file that may hold a song, damaged or not, not written over
  };
  const std::vector<header_case> cases = {
      {"as built", [](auto&) {}, true, true},
      {"target 0Fh", [](auto& f) { f[0] = 0x0f; }, true, true},
      {"target FFh", [](auto& f) { f[0] = 0xff; }, true, true},
      {"target 10h", [](auto& f) { f[0] = 0x10; }, false, false},
      {"target FEh", [](auto& f) { f[0] = 0xfe; }, false, false},
      {"a header of 14 words", [&](auto& f) { word(f, 0, HEADER_SIZE_WITH_VOICES + 2); }, false, false},
      {"the R table at the very end", [&](auto& f) { word(f, RHYTHM_TABLE_WORD, data_size); }, true, false},
      {"the R table past the end", [&](auto& f) { word(f, RHYTHM_TABLE_WORD, data_size + 1); }, false, false},
      {"a part at the very end", [&](auto& f) { word(f, PART_K, data_size); }, false, false},
      {"a part before the header's end", [&](auto& f) { word(f, 1, HEADER_SIZE_WITH_VOICES - 1); }, false, true},
      {"parts out of order", [&](auto& f) { word(f, 3, HEADER_SIZE_WITH_VOICES + 1); }, false, true},
      {"the largest file", [](auto& f) { f.resize(MAX_FILE_SIZE); }, true, true},
      {"a byte more", [](auto& f) { f.resize(MAX_FILE_SIZE + 1); }, false, true},
  };
  for (const header_case& test : cases) {
    std::vector<std::uint8_t> file = song;
    test.change(file);
    EXPECT_EQ(looks_like_pmd_song(file), test.taken) << test.name;
    EXPECT_EQ(may_hold_pmd_song(file, file.size()), test.kept) << test.name;
  }
}

TEST(PmdSong, SongWithoutVoicesHasTwelveHeaderWords) {
  std::vector<std::uint8_t> file = {0x00};
  for (int i = 0; i < 12; ++i) {
    file.push_back(24);
    file.push_back(0);
  }
  file.push_back(0x80);
  song s;
  std::string error;
  ASSERT_TRUE(read_song(file, s, error)) << error;
  EXPECT_FALSE(s.has_voices);
  EXPECT_TRUE(s.voices.empty());
  EXPECT_TRUE(s.title.empty());
}

TEST(PmdSong, MemoOffsetsOutsideTheSongAreLeftOut) {
  song_builder b;
  b.part('A').note(4, 0, 24);
  auto file = b.build();
  song s;
  std::string error;
  ASSERT_TRUE(read_song(file, s, error));
  // Point the memo table's first entry past the end.
  const std::size_t info = s.voice_offset - MEMO_INFO_SIZE;
  const std::size_t table = th02::read_u16le(std::span(s.data).subspan(info).first<2>());
  th02::write_u16le(std::span(file).subspan(DATA_AT + table).first<2>(), 0xffff);
  ASSERT_TRUE(read_song(file, s, error)) << error;
  EXPECT_TRUE(s.memos.empty());
  EXPECT_TRUE(s.title.empty());
}

}  // namespace
}  // namespace pmd
