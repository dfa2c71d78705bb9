#include "song_log.h"

#include <gtest/gtest.h>

#include <span>

#include "common/little_endian.h"
#include "common/vgm_layout.h"
#include "pmd_builder.h"
#include "render.h"
#include "wav_file.h"
#include "wav_reader.h"

namespace pmd2wav {
namespace {

using namespace th02::vgm_layout;

// The size of the header the VGMs are written with.
constexpr std::size_t HEADER_SIZE = 0x100;

namespace n = pmd::testing;

struct vgm_event {
  std::uint64_t sample;
  int code, address, value;
  friend bool operator==(const vgm_event&, const vgm_event&) = default;
};

std::ostream& operator<<(std::ostream& os, const vgm_event& e) {
  return os << "{" << e.sample << ", " << std::hex << e.code << ":" << e.address << "=" << e.value << std::dec << "}";
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& file, std::size_t at) {
  return th02::read_u32le(std::span(file).subspan(at).first<4>());
}

// The writes of a VGM as this module writes them, and where the loop
// offset points among them (the index of the first write after it).
std::vector<vgm_event> events_of(const std::vector<std::uint8_t>& vgm, std::size_t* loop_index = nullptr) {
  std::vector<vgm_event> events;
  const std::uint32_t loop_offset = u32_at(vgm, VGM_LOOP_OFFSET_AT);
  const std::size_t loop_at = loop_offset ? VGM_LOOP_OFFSET_AT + loop_offset : 0;
  std::uint64_t sample = 0;
  for (std::size_t at = HEADER_SIZE; at < vgm.size();) {
    if (at == loop_at && loop_index) *loop_index = events.size();
    const std::uint8_t code = vgm[at];
    if (code == VGM_YM2203_WRITE || code == VGM_YM2608_PORT0_WRITE || code == VGM_YM2608_PORT1_WRITE) {
      events.push_back({sample, code, vgm[at + 1], vgm[at + 2]});
      at += 3;
    } else if (code == VGM_WAIT) {
      sample += th02::read_u16le(std::span(vgm).subspan(at + 1).first<2>());
      at += 3;
    } else if (code >= VGM_SHORT_WAIT && code <= VGM_SHORT_WAIT_LAST) {
      sample += (code & 0x0fu) + 1;
      ++at;
    } else {
      EXPECT_EQ(code, VGM_END) << "at " << at;
      EXPECT_EQ(sample, u32_at(vgm, VGM_TOTAL_SAMPLES_AT));
      break;
    }
  }
  return events;
}

TEST(SongLog, WritesLandOnTheirSampleAndWaitsAreExact) {
  song_log log;
  log.board = pmd::board::pc98_86;
  log.clock = 7'987'200;
  // 181.11... clocks a sample: 182 is sample 1, 181 still sample 0.
  auto clock_of = [](std::uint64_t sample) { return (sample * 7'987'200 + 44'099) / 44'100; };
  log.writes = {{0, 0, 0x29, 0x83},           {181, 0, 0x07, 0x38},        {182, 1, 0xb4, 0xc0},
                {clock_of(17), 0, 0x28, 0xf0}, {clock_of(70'017), 0, 0x28, 0x00}};
  log.loop_clock = clock_of(17);
  log.end_clock = clock_of(70'100) + 100;
  log.title = "T";
  std::size_t loop_index = 99;
  const std::vector<std::uint8_t> vgm = song_vgm(log);
  const std::vector<vgm_event> expected = {
      {0, 0x56, 0x29, 0x83}, {0, 0x56, 0x07, 0x38}, {1, 0x57, 0xb4, 0xc0}, {17, 0x56, 0x28, 0xf0},
      {70'017, 0x56, 0x28, 0x00}};
  EXPECT_EQ(events_of(vgm, &loop_index), expected);
  EXPECT_EQ(loop_index, 3u);
  EXPECT_EQ(u32_at(vgm, VGM_TOTAL_SAMPLES_AT), 70'100u);
  EXPECT_EQ(u32_at(vgm, VGM_LOOP_SAMPLES_AT), 70'100u - 17);
  EXPECT_EQ(u32_at(vgm, VGM_YM2608_CLOCK_AT), 7'987'200u);
  EXPECT_EQ(u32_at(vgm, VGM_EOF_OFFSET_AT), vgm.size() - 4);
  // 16 samples and less in one byte, longer waits in 16-bit pieces.
  EXPECT_EQ(vgm[HEADER_SIZE + 6], 0x70);   // 0 to 1
  EXPECT_EQ(vgm[HEADER_SIZE + 10], 0x7f);  // 1 to 17
  EXPECT_EQ(std::vector<std::uint8_t>(vgm.begin() + HEADER_SIZE + 14, vgm.begin() + HEADER_SIZE + 20),
            (std::vector<std::uint8_t>{0x61, 0xff, 0xff, 0x61, 0x71, 0x11}));  // 70,000 = 65,535 + 4,465
}

TEST(SongLog, TheYm2203TakesOnePortAndSongsWithoutLoopHaveNone) {
  song_log log;
  log.board = pmd::board::pc98_26k;
  log.clock = 3'993'600;
  log.writes = {{0, 0, 0x28, 0x00}, {90'560, 0, 0x28, 0xf1}};
  log.end_clock = 3'993'600;
  const std::vector<std::uint8_t> vgm = song_vgm(log);
  EXPECT_EQ(events_of(vgm), (std::vector<vgm_event>{{0, 0x55, 0x28, 0x00}, {1000, 0x55, 0x28, 0xf1}}));
  EXPECT_EQ(u32_at(vgm, VGM_YM2203_CLOCK_AT), 3'993'600u);
  EXPECT_EQ(u32_at(vgm, VGM_YM2608_CLOCK_AT), 0u);
  EXPECT_EQ(u32_at(vgm, VGM_LOOP_OFFSET_AT), 0u);
  EXPECT_EQ(u32_at(vgm, VGM_LOOP_SAMPLES_AT), 0u);
  EXPECT_EQ(u32_at(vgm, VGM_TOTAL_SAMPLES_AT), 44'100u);
}

TEST(SongLog, AStemKeepsItsOwnKeyOnsAndSsgVolumes) {
  song_log log;
  log.board = pmd::board::pc98_86;
  log.clock = 7'987'200;
  log.end_clock = 7'987'200;
  const std::array<std::uint8_t, 4> c_and_extension = {0x30, 0xc0, 0, 0};  // keyed for C (slots 1-2), extension 1 (3-4)
  const pmd::write_maker drum{pmd::BY_DRIVER, true};
  log.writes = {
      {0, 0, 0x28, 0xf0},                  // A
      {0, 0, 0x28, 0xf4},                  // D (port 1, channel 1)
      {0, 0, 0x28, 0xf2, {pmd::PART_C}, {}, c_and_extension},  // channel 3, shared
      {0, 0, 0x08, 0x0c},                  // G's volume
      {0, 0, 0x0a, 0x0a},                  // I's volume
      {0, 0, 0x0a, 0x0f, drum},            // an SSG drum's volume: K's
      {0, 0, 0x10, 0x01},                  // a rhythm key-on
      {0, 0, 0x10, 0x81},                  // a rhythm dump
      {0, 1, 0xa0, 0x12},                  // port 1: as it is
  };
  struct stem_case {
    std::size_t part;
    std::vector<int> values;  // of the writes kept, in order
  };
  const std::vector<stem_case> cases = {
      {pmd::PART_A, {0xf0, 0x04, 0x02, 0x00, 0x00, 0x00, 0x81, 0x12}},
      {pmd::PART_D, {0x00, 0xf4, 0x02, 0x00, 0x00, 0x00, 0x81, 0x12}},
      {pmd::PART_C, {0x00, 0x04, 0x32, 0x00, 0x00, 0x00, 0x81, 0x12}},
      {pmd::PART_EXTENSION_1, {0x00, 0x04, 0xc2, 0x00, 0x00, 0x00, 0x81, 0x12}},
      {pmd::PART_G, {0x00, 0x04, 0x02, 0x0c, 0x00, 0x00, 0x81, 0x12}},
      {pmd::PART_I, {0x00, 0x04, 0x02, 0x00, 0x0a, 0x00, 0x81, 0x12}},
      {pmd::PART_K, {0x00, 0x04, 0x02, 0x00, 0x00, 0x0f, 0x01, 0x81, 0x12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    std::vector<int> values;
    for (const vgm_event& e : events_of(song_vgm(log, c.part))) values.push_back(e.value);
    EXPECT_EQ(values, c.values);
  }
}

// Two voices: 0 a sine (slot 4 alone), 1 every slot a carrier; both with
// a quick release.
std::vector<n::voice_description> test_voices() {
  n::voice_description sine;
  sine.algorithm = 7;
  for (std::size_t i = 0; i < 3; ++i) sine.slots[i].tl = 127;
  n::voice_description four = sine;
  four.number = 1;
  for (auto& slot : four.slots) slot.tl = 0;
  for (n::voice_description* v : {&sine, &four}) {
    for (auto& slot : v->slots) slot.rr = 15;
  }
  return {sine, four};
}

// Channel 3 shared: on the 26K board C and D each own all four slots (D's
// note comes while C's holds them, its next after C's has ended); on the
// 86 board C owns all four, extension 1 two of them.
n::song_builder channel3_shared(pmd::board board) {
  n::song_builder b;
  b.voices = test_voices();
  if (board == pmd::board::pc98_26k) {
    b.part('D').voice(1).rest(24).note(4, n::B, 48).note(4, n::A, 24);
    b.part('C').rest(1).voice(1).note(4, n::E, 47).rest(48);
  } else {
    b.part('C').fm3_extend().voice(1).rest(24).note(4, n::E, 48).rest(24);
    b.extensions.emplace_back().slot_mask(0xc0).voice(1).note(4, n::B, 48).rest(48);
  }
  return b;
}

// Which of channel 3's parts a slot sounds for: the one that turned it on
// (when it owns it), until it is keyed off; of the parts that key at one
// moment, the last.
TEST(SongLog, ChannelThreeSlotsSoundForThePartThatKeyedThem) {
  struct key {
    int value;
    std::uint8_t maker;
    std::array<std::uint8_t, 2> keyed;  // for C and for the second part
    bool operator==(const key&) const = default;
  };
  struct channel3_case {
    const char* what;
    pmd::board board;
    n::song_builder song;
    std::vector<key> keys;  // of the writes that key a slot
  };
  n::song_builder together;  // C and D end their first notes at one tick
  together.voices = test_voices();
  together.part('C').voice(1).note(4, n::E, 24).note(4, n::F, 24);
  together.part('D').note(4, n::B, 24).note(4, n::A, 24);
  const std::uint8_t c = pmd::PART_C, d = pmd::PART_D, extension = pmd::PART_EXTENSION_1;
  const std::vector<channel3_case> cases = {
      {"26K, a note over another's", pmd::board::pc98_26k, channel3_shared(pmd::board::pc98_26k),
       {{0xf2, c, {0xf0, 0x00}}, {0xf2, d, {0xf0, 0x00}}, {0xf2, d, {0x00, 0xf0}}}},
      {"26K, notes at one tick", pmd::board::pc98_26k, together,
       {{0xf2, c, {0xf0, 0x00}}, {0xf2, d, {0xf0, 0x00}}, {0xf2, c, {0x00, 0xf0}}, {0xf2, d, {0x00, 0xf0}}}},
      {"86, slots two parts own", pmd::board::pc98_86, channel3_shared(pmd::board::pc98_86),
       {{0xc2, extension, {0x00, 0xc0}}, {0xf2, c, {0x30, 0xc0}}, {0x32, extension, {0x30, 0x00}}}},
  };
  for (const channel3_case& cc : cases) {
    SCOPED_TRACE(cc.what);
    pmd::song song;
    std::string error;
    ASSERT_TRUE(pmd::read_song(cc.song.build(), song, error)) << error;
    song_log log;
    diagnostics diag;
    ASSERT_TRUE(log_song(song, cc.board, 60, log, diag)) << diag.error;
    std::vector<key> keys;
    for (const logged_write& w : log.writes) {
      if (w.address == 0x28 && (w.value & 7) == 2 && (w.value & 0xf0) != 0) {
        keys.push_back({w.value, w.maker.part,
                        {static_cast<std::uint8_t>(w.value & w.channel3_keyed[0]),
                         static_cast<std::uint8_t>(w.value & w.channel3_keyed[1])}});
      }
    }
    EXPECT_EQ(keys, cc.keys);
  }
}

TEST(SongLog, PlaysABuiltSongWithoutTimerWrites) {
  n::song_builder b;
  b.title = "\x93\x8c\x95\xfb";
  b.composer = "ZUN";
  n::voice_description v;
  v.algorithm = 7;
  b.voices.push_back(v);
  b.part('A').voice(0).note(4, n::C, 24).loop_point().note(4, n::D, 24);
  b.part('H').note(4, n::E, 12).rest(12).loop_point().note(4, n::F, 24);
  pmd::song song;
  std::string error;
  ASSERT_TRUE(pmd::read_song(b.build(), song, error)) << error;
  for (const pmd::board board : {pmd::board::pc98_86, pmd::board::pc98_26k}) {
    song_log log;
    diagnostics diag;
    ASSERT_TRUE(log_song(song, board, 60, log, diag)) << diag.error;
    EXPECT_TRUE(diag.warnings.empty());
    EXPECT_EQ(log.title, "\u6771\u65b9");
    EXPECT_EQ(log.composer, "ZUN");
    ASSERT_TRUE(log.loop_clock);
    const std::uint64_t tick = (256 - 200) * (board == pmd::board::pc98_86 ? 2304 : 1152);
    EXPECT_EQ(*log.loop_clock, 49 * tick);
    EXPECT_EQ(log.end_clock, 73 * tick);
    ASSERT_EQ(log.parts.size(), 2u);
    EXPECT_EQ(log.parts[0].name, "A");
    EXPECT_EQ(log.parts[1].name, "H");
    bool start = false, first_tick = false;
    for (const logged_write& w : log.writes) {
      EXPECT_FALSE(w.port == 0 && w.address >= 0x24 && w.address <= 0x26) << "a timer write at " << w.clock;
      EXPECT_LT(w.clock, log.end_clock);
      EXPECT_TRUE(w.clock == 0 || w.clock % tick == 0) << w.clock;
      start = start || w.clock == 0;
      first_tick = first_tick || w.clock == tick;
    }
    EXPECT_TRUE(start && first_tick);
  }
}

// The sound of a VGM played once through, without a fade.
testing::wav_sound rendered(const std::vector<std::uint8_t>& vgm) {
  render_options options;
  options.loops = 1;
  options.fade_seconds = 0;
  vgm_render render;
  diagnostics diag;
  std::vector<std::uint8_t> wav;
  EXPECT_TRUE(start_render(vgm, options, nullptr, render, diag)) << diag.error;
  wav_pieces pieces(render, diag);
  for (auto piece = next_wav_piece(pieces); !piece.empty(); piece = next_wav_piece(pieces)) {
    wav.insert(wav.end(), piece.begin(), piece.end());
  }
  testing::wav_sound sound;
  std::string error;
  EXPECT_TRUE(testing::read_wav(wav, sound, error)) << error;
  return sound;
}

// Parts that each sound on their own, or as the chip makes them sound
// together: channel 3 shared as above; A on FM 1; G; I's note, then K's
// SSG drum on I's channel.
n::song_builder parts_apart(pmd::board board) {
  n::song_builder b = channel3_shared(board);
  b.part('A').voice(0).volume(110).note(4, n::C, 48).rest(48);
  b.part('G').volume(12).note(5, n::G, 24).rest(24).note(5, n::C, 24).rest(24);
  b.part('I').volume(12).note(4, n::A, 24).rest(72);
  b.part('K').pattern(0);
  b.patterns.emplace_back().rest(48).hit(1, 24).rest(24);  // a bass drum at tick 49
  return b;
}

TEST(SongLog, StemsAddUpToTheMixOnBothBoards) {
  for (const pmd::board board : {pmd::board::pc98_86, pmd::board::pc98_26k}) {
    const bool opna = board == pmd::board::pc98_86;
    SCOPED_TRACE(opna ? "86" : "26K");
    pmd::song song;
    std::string error;
    ASSERT_TRUE(pmd::read_song(parts_apart(board).build(), song, error)) << error;
    song_log log;
    diagnostics diag;
    ASSERT_TRUE(log_song(song, board, 60, log, diag)) << diag.error;
    std::vector<std::string> names;
    for (const part_use& part : log.parts) names.push_back(part.name);
    const std::string second = opna ? "C1" : "D";  // C's partner on channel 3
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C", second, "G", "I", "K"}));
    const testing::wav_sound mix = rendered(song_vgm(log));
    std::vector<int> left(mix.left.size()), right(mix.right.size());
    for (const part_use& part : log.parts) {
      SCOPED_TRACE(part.name);
      const testing::wav_sound stem = rendered(song_vgm(log, part.index));
      ASSERT_EQ(stem.left.size(), mix.left.size());
      EXPECT_GT(testing::rms(stem.left, 0, stem.left.size()), 50.0);
      for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] += stem.left[i];
        right[i] += stem.right[i];
      }
    }
    int worst = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
      worst = std::max({worst, std::abs(mix.left[i] - left[i]), std::abs(mix.right[i] - right[i])});
    }
    // Each stem rounds its samples apart; the YM2203's DAC keeps nine
    // significant bits of the chip's, losing up to 1/512 of the largest.
    const int rounding = static_cast<int>(log.parts.size()) + (opna ? 0 : testing::peak(mix.left) / 256);
    EXPECT_LE(worst, rounding);
    EXPECT_GT(testing::rms(mix.left, 0, mix.left.size()), 200.0);
  }
}

// Notes of a tick at the fastest tempo, 255 x 255 x 255 of them on six
// parts: more than an hour of song, every tick keying every part.
TEST(SongLog, BoundedInTimeAndWrites) {
  n::song_builder b;
  b.voices.emplace_back();
  for (char part : {'A', 'B', 'C', 'G', 'H', 'I'}) {
    if (part == 'A') b.part(part).tempo(255);
    if (part < 'G') b.part(part).voice(0);
    b.part(part).loop_begin().loop_begin().loop_begin().note(4, n::C, 1).loop_end(255).loop_end(255).loop_end(255);
  }
  pmd::song song;
  std::string error;
  ASSERT_TRUE(pmd::read_song(b.build(), song, error)) << error;
  song_log capped;
  diagnostics diag;
  ASSERT_TRUE(log_song(song, pmd::board::pc98_86, 10, capped, diag)) << diag.error;
  EXPECT_TRUE(capped.capped);
  EXPECT_FALSE(capped.loop_clock);
  EXPECT_EQ(capped.end_clock, 10u * 7'987'200);
  ASSERT_EQ(diag.warnings.size(), 1u);
  EXPECT_EQ(diag.warnings[0], "does not reach the end of its loop within 10 seconds; the song stops there (--max-seconds)");
  song_log full;
  diagnostics refused;
  EXPECT_FALSE(log_song(song, pmd::board::pc98_86, 1800, full, refused));
  EXPECT_EQ(refused.error, "writes more than 2097152 registers before its loop ends");
  EXPECT_EQ(full.writes.size(), MAX_LOGGED_WRITES);
}

TEST(SongLog, TitlesAndTheirText) {
  pmd::song song;
  EXPECT_EQ(song_title(song, "NAME.M"), "NAME.M");
  song.title = "Song  ";
  EXPECT_EQ(song_title(song, "NAME.M"), "Song");
  song.title = "\x82\xa0\x81";  // a lead byte cut short
  EXPECT_EQ(song_title(song, "NAME.M"), "???");
  struct utf16_case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<utf16_case> cases = {
      {"abc", u"abc"},
      {"\u00e9\u6771", u"\u00e9\u6771"},
      {"\U0001F3B5", u"\U0001F3B5"},
      {"a\xff" "b", u"a\ufffdb"},
      {"\xe6\x9d", u"\ufffd\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_of(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace pmd2wav
