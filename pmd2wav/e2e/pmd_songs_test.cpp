// pmd2wav over PMD songs as a user runs it: small songs built from readable
// descriptions, rendered on both boards and measured (pitch, timing, the
// length their loop gives), the VGM it writes read back, stems, --list,
// -d; and TH02's own songs when they are at hand.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/vgm_layout.h"
#include "pmd_builder.h"
#include "pmd_driver.h"
#include "process.h"
#include "wav_reader.h"

namespace {

using testsupport::console_text;
using testsupport::temp_dir;
namespace fs = std::filesystem;
using namespace pmd2wav::testing;
namespace n = pmd::testing;
using namespace th02::vgm_layout;

std::string program() { return testsupport::program_path("PMD2WAV_EXE", PMD2WAV_DEFAULT_EXE); }

testsupport::run_result run(const temp_dir& dir, const std::vector<std::string>& args) {
  return testsupport::run_program(program(), args, dir.path);
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  const std::string bytes = testsupport::read_file(path);
  return {bytes.begin(), bytes.end()};
}

wav_sound read_sound(const fs::path& path) {
  wav_sound sound;
  std::string error;
  EXPECT_TRUE(read_wav(bytes_of(path), sound, error)) << path << ": " << error;
  return sound;
}

void write_song(const temp_dir& dir, const std::string& name, const n::song_builder& song) {
  const std::vector<std::uint8_t> bytes = song.build();
  testsupport::write_file(dir.path / name, std::string(bytes.begin(), bytes.end()));
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& file, std::size_t at) {
  return th02::read_u32le(std::span(file).subspan(at).first<4>());
}

// A sine: algorithm 7 with slot 4 alone at TL 0.
n::voice_description sine_voice() {
  n::voice_description v;
  v.algorithm = 7;
  for (std::size_t i = 0; i < 3; ++i) v.slots[i].tl = 127;
  return v;
}

// Timer B's period at PMD's default tempo (Timer B 200), in master clocks
// of the YM2608 (the YM2203's half of them at half the clock: the same
// time); the VGM sample of tick k.
constexpr std::uint64_t TICK_CLOCKS_86 = (256 - 200) * 2304;
std::uint64_t sample_of_tick(std::uint64_t tick) { return tick * TICK_CLOCKS_86 * 44'100 / 7'987'200; }

// A: o4 A for 96 ticks, then a rest of 48; G: silent. No loop.
n::song_builder one_note_song() {
  n::song_builder b;
  b.voices.push_back(sine_voice());
  b.part('A').voice(0).volume(127).note(4, n::A, 96).rest(48);
  return b;
}

// A: a note of 48 ticks, then L and a note of 96; G alike. The parts end
// first at tick 145 (T1), their loop again at tick 241 (T2).
n::song_builder looped_song() {
  n::song_builder b;
  b.voices.push_back(sine_voice());
  b.part('A').voice(0).volume(120).note(4, n::C, 48).loop_point().note(4, n::E, 96);
  b.part('G').volume(12).note(5, n::G, 24).rest(24).loop_point().note(5, n::C, 48).rest(48);
  return b;
}

std::size_t first_sound(const std::vector<std::int16_t>& samples, int threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) return i;
  }
  return samples.size();
}

TEST(Pmd2wavSongs, PitchAndTimingOnBothBoards) {
  for (const char* board : {"86", "26k"}) {
    SCOPED_TRACE(board);
    temp_dir dir;
    write_song(dir, "TONE.M", one_note_song());
    auto result = run(dir, {"--board", board, "--loops", "1", "--fade", "0", "TONE.M"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const wav_sound sound = read_sound(dir.path / "TONE.wav");
    // The note keys at tick 1 (one Timer B period after the start), and
    // the song ends where its part does, at tick 145.
    EXPECT_EQ(sound.left.size(), sample_of_tick(145));
    const std::size_t onset = first_sound(sound.left, 50);
    EXPECT_GE(onset, sample_of_tick(1));
    EXPECT_LE(onset, sample_of_tick(1) + 3);
    const std::size_t start = sample_of_tick(10), end = sample_of_tick(90);
    const std::vector<std::int16_t> steady(sound.left.begin() + static_cast<std::ptrdiff_t>(start),
                                           sound.left.begin() + static_cast<std::ptrdiff_t>(end));
    const double frequency = dominant_frequency(steady, sound.rate);
    EXPECT_LT(std::abs(1200.0 * std::log2(frequency / 440.0)), 5.0) << frequency << " Hz";
    // Keyed off at tick 97: a short release, then silence.
    EXPECT_LT(rms(sound.left, sample_of_tick(130), sample_of_tick(145) - sample_of_tick(130)), 1.0);
  }
}

TEST(Pmd2wavSongs, LengthFromTheLoop) {
  struct length_case {
    std::vector<std::string> args;
    std::uint64_t frames;
  };
  const std::uint64_t t1 = sample_of_tick(145), t2 = sample_of_tick(241);
  const std::vector<length_case> cases = {
      {{"--loops", "1", "--fade", "0"}, t2},
      {{"--loops", "3", "--fade", "0"}, t1 + 3 * (t2 - t1)},
      {{}, t1 + 2 * (t2 - t1) + 8 * 44'100},
      {{"--board", "26k", "--loops", "2", "--fade", "1"}, t1 + 2 * (t2 - t1) + 44'100},
      {{"--loops", "100", "--max-seconds", "3"}, 3 * 44'100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "defaults" : c.args[1]);
    temp_dir dir;
    write_song(dir, "LOOP.M2", looped_song());
    std::vector<std::string> args = c.args;
    args.push_back("LOOP.M2");
    auto result = run(dir, args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_sound(dir.path / "LOOP.wav").left.size(), c.frames);
  }
}

TEST(Pmd2wavSongs, TheVgmPlaysAsTheDirectRender) {
  for (const char* board : {"86", "26k"}) {
    SCOPED_TRACE(board);
    temp_dir dir;
    n::song_builder song = looped_song();
    song.title = "\x93\x8c\x95\xfb test";  // Shift-JIS
    write_song(dir, "SONG.M86", song);
    ASSERT_EQ(run(dir, {"-b", board, "SONG.M86", "song.vgm"}).status, 0);
    const std::vector<std::uint8_t> vgm = bytes_of(dir.path / "song.vgm");
    ASSERT_GT(vgm.size(), 0x100u);
    EXPECT_EQ(std::string(vgm.begin(), vgm.begin() + 4), "Vgm ");
    EXPECT_EQ(u32_at(vgm, VGM_VERSION_AT), 0x171u);
    EXPECT_EQ(u32_at(vgm, VGM_EOF_OFFSET_AT), vgm.size() - 4);
    const bool opna = std::string(board) == "86";
    EXPECT_EQ(u32_at(vgm, VGM_YM2203_CLOCK_AT), opna ? 0u : 3'993'600u);
    EXPECT_EQ(u32_at(vgm, VGM_YM2608_CLOCK_AT), opna ? 7'987'200u : 0u);
    // The song up to T2, its loop from T1.
    EXPECT_EQ(u32_at(vgm, VGM_TOTAL_SAMPLES_AT), sample_of_tick(241));
    EXPECT_EQ(u32_at(vgm, VGM_LOOP_SAMPLES_AT), sample_of_tick(241) - sample_of_tick(145));
    EXPECT_NE(u32_at(vgm, VGM_LOOP_OFFSET_AT), 0u);
    // The GD3's first string: the title in UTF-16LE.
    const std::size_t gd3 = VGM_GD3_OFFSET_AT + u32_at(vgm, VGM_GD3_OFFSET_AT);
    ASSERT_LT(gd3 + VGM_GD3_HEADER_SIZE + 8, vgm.size());
    EXPECT_EQ(std::string(vgm.begin() + static_cast<std::ptrdiff_t>(gd3), vgm.begin() + static_cast<std::ptrdiff_t>(gd3) + 4), "Gd3 ");
    const std::vector<std::uint8_t> title(vgm.begin() + static_cast<std::ptrdiff_t>(gd3 + VGM_GD3_HEADER_SIZE),
                                          vgm.begin() + static_cast<std::ptrdiff_t>(gd3 + VGM_GD3_HEADER_SIZE + 8));
    EXPECT_EQ(title, (std::vector<std::uint8_t>{0x71, 0x67, 0xb9, 0x65, ' ', 0, 't', 0}));  // 東方 t
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--loops", "1", "--fade", "0"},
          std::vector<std::string>{"--loops", "3", "--rate", "48000"}}) {
      std::vector<std::string> direct = options, played = options;
      direct.insert(direct.end(), {"-b", board, "SONG.M86", "direct.wav"});
      played.insert(played.end(), {"song.vgm", "played.wav"});
      ASSERT_EQ(run(dir, direct).status, 0);
      ASSERT_EQ(run(dir, played).status, 0);
      EXPECT_EQ(bytes_of(dir.path / "direct.wav"), bytes_of(dir.path / "played.wav"));
    }
  }
}

TEST(Pmd2wavSongs, StemsAddUpToTheMix) {
  temp_dir dir;
  write_song(dir, "MIX.M", looped_song());
  auto result = run(dir, {"--stems", "--loops", "1", "--fade", "0", "MIX.M"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"MIX.A.wav", "MIX.G.wav", "MIX.M", "MIX.wav"}));
  const wav_sound mix = read_sound(dir.path / "MIX.wav");
  const wav_sound a = read_sound(dir.path / "MIX.A.wav");
  const wav_sound g = read_sound(dir.path / "MIX.G.wav");
  ASSERT_EQ(a.left.size(), mix.left.size());
  ASSERT_EQ(g.left.size(), mix.left.size());
  EXPECT_GT(rms(a.left, 0, a.left.size()), 100.0);
  EXPECT_GT(rms(g.left, 0, g.left.size()), 50.0);
  int worst = 0;
  for (std::size_t i = 0; i < mix.left.size(); ++i) {
    worst = std::max(worst, std::abs(mix.left[i] - a.left[i] - g.left[i]));
  }
  EXPECT_LE(worst, 2);
  // Each alone is its own tone: A's C4, G's G6 (nibble 5 on the SSG, one
  // octave above FM's; period 80: 7,987,200 / 64 / 80 Hz).
  const std::size_t from = sample_of_tick(2), count = sample_of_tick(20) - sample_of_tick(2);
  const std::vector<std::int16_t> g_alone(g.left.begin() + static_cast<std::ptrdiff_t>(from),
                                          g.left.begin() + static_cast<std::ptrdiff_t>(from + count));
  const std::vector<std::int16_t> a_alone(a.left.begin() + static_cast<std::ptrdiff_t>(from),
                                          a.left.begin() + static_cast<std::ptrdiff_t>(from + count));
  EXPECT_NEAR(dominant_frequency(g_alone, g.rate), 7'987'200 / 64.0 / 80, 2.0);
  EXPECT_NEAR(dominant_frequency(a_alone, a.rate), 261.6, 2.0);
}

TEST(Pmd2wavSongs, ListsTheSong) {
  temp_dir dir;
  n::song_builder song = looped_song();
  song.title = "Little Song";
  write_song(dir, "LIST.M26", song);
  auto result = run(dir, {"--list", "--board", "26k", "LIST.M26"});
  ASSERT_EQ(result.status, 0) << result.err;
  auto seconds = [](std::uint64_t samples) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", samples / 44'100.0);
    return std::string(text);
  };
  const std::uint64_t t1 = sample_of_tick(145), t2 = sample_of_tick(241);
  EXPECT_EQ(console_text(result.out),
            "title: Little Song\n"
            "board: 26k (PMD.COM, YM2203 at 3993600 Hz)\n"
            "parts: A G\n"
            "loop: from " + seconds(t1) + ", " + seconds(t2 - t1) + " long (ticks 145 to 241)\n"
            "length: " + seconds(t1 + 2 * (t2 - t1) + 8 * 44'100) + " (2 loops, 8 s fade)\n");
  EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"LIST.M26"});
}

TEST(Pmd2wavSongs, AFolderOfSongs) {
  temp_dir dir;
  write_song(dir, "ONE.M", one_note_song());
  write_song(dir, "TWO.M", looped_song());
  auto result = run(dir, {"-d", "out", "--loops", "1", "--fade", "0", "ONE.M", "TWO.M"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(console_text(result.err), "pmd2wav: 2 converted, 0 failed\n");
  EXPECT_EQ(testsupport::list_dir(dir.path / "out"), (std::vector<std::string>{"ONE.wav", "TWO.wav"}));
  EXPECT_EQ(read_sound(dir.path / "out/TWO.wav").left.size(), sample_of_tick(241));
  // Each as the one-song form renders it.
  ASSERT_EQ(run(dir, {"--loops", "1", "--fade", "0", "ONE.M", "one.wav"}).status, 0);
  EXPECT_EQ(bytes_of(dir.path / "out/ONE.wav"), bytes_of(dir.path / "one.wav"));

  fs::create_directory(dir.path / "sub");
  write_song(dir, "sub/one.m2", one_note_song());
  auto collision = run(dir, {"-d", "out2", "ONE.M", "sub/one.m2"});
  EXPECT_EQ(collision.status, 2);
  EXPECT_EQ(console_text(collision.err),
            "pmd2wav: 'ONE.M' and 'sub/one.m2' would both be rendered to 'one.wav'; try 'pmd2wav --help'\n");
  EXPECT_FALSE(fs::exists(dir.path / "out2"));
  // A bad song among good ones fails alone.
  testsupport::write_file(dir.path / "BAD.M", std::string("\x00\x18\x00\xff\xff", 5));
  auto mixed = run(dir, {"-d", "out3", "-q", "BAD.M", "ONE.M"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_TRUE(fs::exists(dir.path / "out3/ONE.wav"));
  EXPECT_FALSE(fs::exists(dir.path / "out3/BAD.wav"));
}

TEST(Pmd2wavSongs, BadSongsAreRefusedOrBounded) {
  temp_dir dir;
  // Part offsets past the end of the file.
  std::vector<std::uint8_t> past(0x20, 0x80);
  past[0] = 0;
  for (int i = 0; i < 12; ++i) {
    past[1 + 2 * i] = static_cast<std::uint8_t>(i == 3 ? 0xf0 : 0x18 + i);
    past[2 + 2 * i] = 0;
  }
  testsupport::write_file(dir.path / "PAST.M", std::string(past.begin(), past.end()));
  auto refused = run(dir, {"PAST.M"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(console_text(refused.err).rfind("pmd2wav: PAST.M: ", 0), 0u) << refused.err;
  EXPECT_FALSE(fs::exists(dir.path / "PAST.wav"));
  // Junk under a PMD song's name.
  testsupport::write_file(dir.path / "JUNK.M", std::string("just some text"));
  auto junk = run(dir, {"JUNK.M"});
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(console_text(junk.err).rfind("pmd2wav: JUNK.M: ", 0), 0u);
  // A part that loops for ever without time passing: the driver stops it
  // with a warning, the render ends.
  n::song_builder idle;
  idle.part('A').loop_point().volume(100);
  write_song(dir, "IDLE.M", idle);
  auto bounded = run(dir, {"IDLE.M", "idle.vgm"});
  EXPECT_EQ(bounded.status, 0);
  EXPECT_NE(bounded.err, "");
  // A loop far beyond the time limit: the VGM and WAV stop there.
  n::song_builder slow;
  slow.voices.push_back(sine_voice());
  slow.part('A').voice(0).timer_b(0).note(4, n::C, 255).loop_point();
  for (int i = 0; i < 40; ++i) slow.part('A').note(4, n::D, 255);
  write_song(dir, "SLOW.M", slow);
  auto capped = run(dir, {"--max-seconds", "2", "SLOW.M", "slow.vgm"});
  EXPECT_EQ(capped.status, 0);
  EXPECT_NE(console_text(capped.err).find("--max-seconds"), std::string::npos) << capped.err;
  const std::vector<std::uint8_t> vgm = bytes_of(dir.path / "slow.vgm");
  EXPECT_EQ(u32_at(vgm, VGM_TOTAL_SAMPLES_AT), 2u * 44'100);
  EXPECT_EQ(u32_at(vgm, VGM_LOOP_OFFSET_AT), 0u);
  // Options that need a PMD song.
  ASSERT_EQ(run(dir, {"SLOW.M", "slow2.vgm"}).status, 0);
  auto stems = run(dir, {"--stems", "slow2.vgm", "x.wav"});
  EXPECT_EQ(stems.status, 1);
  EXPECT_EQ(console_text(stems.err), "pmd2wav: slow2.vgm: is a VGM: --stems takes PMD songs\n");
  auto board = run(dir, {"--board", "26", "SLOW.M"});
  EXPECT_EQ(board.status, 2);
  EXPECT_EQ(console_text(board.err), "pmd2wav: board '26' is neither 86 nor 26k; try 'pmd2wav --help'\n");
}

// TH02's songs, when they are at hand.
const char* const GAME_SONGS[] = {"OP",     "STAGE0", "STAGE1", "STAGE2", "STAGE3", "STAGE4", "STAGE5", "BOSS1",
                                  "BOSS2",  "BOSS3",  "BOSS4",  "BOSS5",  "MIMA",   "END1",   "ENDING"};

fs::path game_song(const char* name) { return fs::path(TH02_PMD_SONGS) / ("th02_" + std::string(name) + ".M"); }

bool have_game_songs() {
  std::error_code error;
  return fs::is_regular_file(game_song("OP"), error);
}

// T2 of the song on the board, as the driver gives it, in VGM samples.
std::uint64_t loop_end_sample(const fs::path& path, pmd::board board) {
  pmd::song song;
  std::string error;
  EXPECT_TRUE(pmd::read_song(bytes_of(path), song, error)) << error;
  pmd::driver d;
  pmd::start_driver(d, song, board);
  std::vector<pmd::register_write> writes;
  EXPECT_TRUE(pmd::run_until_loop(d, 2, 1'000'000, writes));
  return d.loop2_clock ? *d.loop2_clock * 44'100 / pmd::master_clock(board) : 0;
}

TEST(Pmd2wavSongs, GameSongsAsVgm) {
  if (!have_game_songs()) GTEST_SKIP() << TH02_PMD_SONGS << " holds no TH02 songs";
  for (const char* name : GAME_SONGS) {
    for (const auto& [board, chip] : {std::pair{"86", pmd::board::pc98_86}, std::pair{"26k", pmd::board::pc98_26k}}) {
      SCOPED_TRACE(std::string(name) + " on " + board);
      temp_dir dir;
      auto result = run(dir, {"--board", board, game_song(name).string(), "song.vgm"});
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      const std::vector<std::uint8_t> vgm = bytes_of(dir.path / "song.vgm");
      ASSERT_GT(vgm.size(), 0x100u);
      EXPECT_EQ(u32_at(vgm, VGM_TOTAL_SAMPLES_AT), loop_end_sample(game_song(name), chip));
      EXPECT_NE(u32_at(vgm, VGM_LOOP_OFFSET_AT), 0u);
      EXPECT_GT(u32_at(vgm, VGM_LOOP_SAMPLES_AT), 0u);
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define PMD_SONGS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define PMD_SONGS_SANITIZED 1
#endif
#endif

TEST(Pmd2wavSongs, GameSongsDoNotClip) {
#ifdef PMD_SONGS_SANITIZED
  GTEST_SKIP() << "a whole song's render is slow under the sanitizers";
#endif
  if (!have_game_songs()) GTEST_SKIP() << TH02_PMD_SONGS << " holds no TH02 songs";
  for (const auto& [name, board] : {std::pair{"STAGE1", "86"}, std::pair{"BOSS4", "26k"}}) {
    SCOPED_TRACE(name);
    temp_dir dir;
    auto result = run(dir, {"--board", board, "--loops", "1", "--fade", "0", game_song(name).string(), "song.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("clipped"), std::string::npos) << result.err;
    const wav_sound sound = read_sound(dir.path / "song.wav");
    EXPECT_EQ(sound.left.size(), loop_end_sample(game_song(name), std::string(board) == "86" ? pmd::board::pc98_86
                                                                                            : pmd::board::pc98_26k));
    EXPECT_GT(rms(sound.left, 0, sound.left.size()), 300.0);
    EXPECT_LT(peak(sound.left), 32767);
    EXPECT_LT(peak(sound.right), 32767);
  }
}

}  // namespace
