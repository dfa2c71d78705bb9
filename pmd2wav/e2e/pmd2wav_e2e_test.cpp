// pmd2wav as a user runs it: small VGM files built from readable
// descriptions, rendered and measured (pitch, level, length, loop and
// fade), the WAV read back by sox, and the command line's errors and
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pmd_builder.h"
#include "process.h"
#include "vgm_builder.h"
#include "wav_builder.h"
#include "wav_reader.h"

namespace {

using testsupport::console_text;
using testsupport::temp_dir;
namespace fs = std::filesystem;
using namespace pmd2wav::testing;

std::string program() { return testsupport::program_path("PMD2WAV_EXE", PMD2WAV_DEFAULT_EXE); }

testsupport::run_result run(const temp_dir& dir, const std::vector<std::string>& args) {
  return testsupport::run_program(program(), args, dir.path);
}

void write_vgm(const temp_dir& dir, const std::string& name, const std::string& description) {
  testsupport::write_file(dir.path / name, build_vgm(description));
}

wav_sound read_sound(const fs::path& path) {
  const std::string bytes = testsupport::read_file(path);
  wav_sound sound;
  std::string error;
  EXPECT_TRUE(read_wav(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), sound, error)) << path << ": " << error;
  return sound;
}

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

constexpr std::uint32_t OPN_CLOCK = 3'993'600;
constexpr std::uint32_t OPNA_CLOCK = 7'987'200;

// The FM tone's frequency: the F-number's phase step, doubled per block
// above 1, in a 20-bit phase at the chip's sample rate.
double fm_frequency(int block, int fnumber, double chip_rate) {
  return fnumber * std::ldexp(1.0, block - 1) * chip_rate / 1048576.0;
}

TEST(Pmd2wav, FmAndSsgPitchWithinACent) {
  struct pitch_case {
    const char* name;
    std::string chip;
    std::string tone;
    double expected;
    std::string rate;
  };
  const double opn_rate = OPN_CLOCK / 72.0;
  const std::vector<pitch_case> cases = {
      {"FM A4 on the YM2203", "ym2203 3993600", sine_tone_lines(4, 1038), fm_frequency(4, 1038, opn_rate), "44100"},
      {"FM A4 on the YM2608", "ym2608 7987200", sine_tone_lines(4, 1038), fm_frequency(4, 1038, opn_rate), "44100"},
      {"FM high at 48 kHz", "ym2203 3993600", sine_tone_lines(6, 1100), fm_frequency(6, 1100, opn_rate), "48000"},
      {"FM low at 8 kHz", "ym2608 7987200", sine_tone_lines(2, 700), fm_frequency(2, 700, opn_rate), "8000"},
      // The SSG's tone: master clock / 32 / period on the YM2203, / 64 on the
      // YM2608 (its generator steps at master clock / 16 and / 32, and the
      // wave turns every period's steps).
      {"SSG on the YM2203", "ym2203 3993600", ssg_tone_lines(142), OPN_CLOCK / 32.0 / 142, "44100"},
      {"SSG on the YM2608", "ym2608 7987200", ssg_tone_lines(284), OPNA_CLOCK / 64.0 / 284, "96000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    write_vgm(dir, "tone.vgm", c.chip + "\n" + c.tone + "wait 132300\nend");
    auto result = run(dir, {"--rate", c.rate, "tone.vgm"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const wav_sound sound = read_sound(dir.path / "tone.wav");
    EXPECT_EQ(sound.rate, std::stoul(c.rate));
    ASSERT_EQ(sound.left.size(), 3 * sound.rate);
    EXPECT_EQ(sound.left, sound.right);
    // A second of the tone once it has settled.
    const std::vector<std::int16_t> steady(sound.left.begin() + sound.rate, sound.left.begin() + 3 * sound.rate);
    EXPECT_GT(rms(steady, 0, steady.size()), 100.0);
    const double measured = dominant_frequency(steady, sound.rate);
    EXPECT_LT(std::abs(cents(measured, c.expected)), 1.0) << measured << " Hz for " << c.expected;
  }
}

TEST(Pmd2wav, LevelsFollowTheGains) {
  temp_dir dir;
  write_vgm(dir, "tone.vgm", "ym2608 7987200\n" + sine_tone_lines(4, 1038) + ssg_tone_lines(300) + "wait 44100\nend");
  auto level_of = [&](const std::string& gains) {
    auto result = run(dir, {"--gain", gains, "tone.vgm", "out.wav"});
    EXPECT_EQ(result.status, 0) << result.err;
    const wav_sound sound = read_sound(dir.path / "out.wav");
    return rms(sound.left, 11'025, 22'050);
  };
  const double fm = level_of("0,off,off");
  const double fm_lower = level_of("-6,off,off");
  const double ssg = level_of("off,0,off");
  const double ssg_higher = level_of("off,+3.5,off");
  EXPECT_GT(fm, 1000.0);
  EXPECT_GT(ssg, 100.0);
  EXPECT_NEAR(fm_lower / fm, std::pow(10.0, -6.0 / 20), 0.002);
  EXPECT_NEAR(ssg_higher / ssg, std::pow(10.0, 3.5 / 20), 0.002);
  EXPECT_EQ(level_of("off,off,off"), 0.0);
}

// A tone of 10,000 samples, then a loop of two notes of 10,000 samples each.
std::string looped_song() {
  return "ym2203 3993600\n" + sine_tone_lines(4, 1038) +
         "wait 10000\nloop\nwrite 0 28 00\nwait 10000\nwrite 0 28 F0\nwait 10000\nend";
}

TEST(Pmd2wav, LengthToTheFrame) {
  struct length_case {
    std::vector<std::string> args;
    std::size_t frames;
  };
  const std::vector<length_case> cases = {
      {{"song.vgm"}, 10'000 + 2 * 20'000 + 8 * 44'100},
      {{"--loops", "1", "--fade", "0", "song.vgm"}, 30'000},
      {{"--loops=5", "--fade=0", "song.vgm"}, 110'000},
      {{"-l3", "--fade", "2", "song.vgm"}, 70'000 + 88'200},
      {{"--loops", "1", "--fade", "0", "--rate", "48000", "song.vgm"}, 32'653},  // 30,000 / 44,100 s
      {{"--rate", "22050", "song.vgm"}, 5'000 + 20'000 + 4 * 44'100},
      {{"--max-seconds", "1", "song.vgm"}, 44'100},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    testsupport::write_file(dir.path / "song.vgm", build_vgm(looped_song()));
    auto result = run(dir, c.args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_sound(dir.path / "song.wav").left.size(), c.frames) << c.args[0];
  }
  // No loop: the waits, whatever the loops and fade.
  temp_dir dir;
  write_vgm(dir, "once.vgm", "ym2203 3993600\nwait 12345\nend");
  ASSERT_EQ(run(dir, {"--loops", "3", "--fade", "5", "once.vgm"}).status, 0);
  EXPECT_EQ(read_sound(dir.path / "once.wav").left.size(), 12'345u);
}

TEST(Pmd2wav, LoopAndFade) {
  temp_dir dir;
  write_vgm(dir, "song.vgm", looped_song());
  auto result = run(dir, {"--loops", "2", "--fade", "2", "song.vgm"});
  ASSERT_EQ(result.status, 0) << result.err;
  const wav_sound sound = read_sound(dir.path / "song.wav");
  ASSERT_EQ(sound.left.size(), 50'000u + 88'200u);
  // The loop's passes: silence (keyed off, after the release), then the
  // tone again; the fade starts at 50,000.
  const double tone = rms(sound.left, 2'000, 6'000);
  EXPECT_GT(tone, 1000.0);
  EXPECT_LT(rms(sound.left, 14'000, 5'000), tone * 0.001);
  EXPECT_NEAR(rms(sound.left, 22'000, 6'000), tone, tone * 0.01);
  EXPECT_NEAR(rms(sound.left, 42'000, 6'000), tone, tone * 0.01);
  // Under the fade the song goes on: its loop's tone at 1/4 and 3/4 of the
  // fade, each measured over 2,000 frames of a note.
  const double fade_start = 50'000, fade = 88'200;
  for (double at : {62'000.0, 82'000.0, 122'000.0}) {
    const double gain = 1.0 - (at + 1'000 - fade_start) / fade;
    EXPECT_NEAR(rms(sound.left, static_cast<std::size_t>(at), 2'000), tone * gain, tone * 0.02) << at;
  }
  EXPECT_LT(std::abs(int(sound.left.back())), 200);
}

bool sox_installed() {
  temp_dir dir;
  return testsupport::run_host_program("sh", {"-c", "command -v sox"}, dir.path).status == 0;
}

TEST(Pmd2wav, SoxReadsTheWav) {
  if (!sox_installed()) GTEST_SKIP() << "sox is not installed";
  temp_dir dir;
  write_vgm(dir, "song.vgm", looped_song());
  ASSERT_EQ(run(dir, {"--rate", "48000", "--fade", "1", "song.vgm"}).status, 0);
  auto info = testsupport::run_host_program("sox", {"--i", "song.wav"}, dir.path);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Channels       : 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Sample Rate    : 48000"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Precision      : 16-bit"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("= 102422 samples"), std::string::npos) << info.out;  // 50,000 / 44,100 s, then 1 s
  EXPECT_NE(info.out.find("Signed Integer PCM"), std::string::npos) << info.out;
  auto stats = testsupport::run_host_program("sox", {"song.wav", "-n", "stat"}, dir.path);
  ASSERT_EQ(stats.status, 0) << stats.err;
  const std::size_t read_at = stats.err.find("Samples read:");
  ASSERT_NE(read_at, std::string::npos) << stats.err;
  EXPECT_EQ(std::stoul(stats.err.substr(read_at + 13)), 2u * 102'422) << stats.err;
}

TEST(Pmd2wav, UsageErrors) {
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<usage_case> cases = {
      {{}, "no input file"},
      {{"a.vgm", "b.wav", "c"}, "too many arguments"},
      {{"-"}, "an OUTPUT must be named when INPUT is '-'"},
      {{"--rate", "7999", "a.vgm"}, "sample rate '7999' is not a number from 8000 to 192000"},
      {{"--rate=192001", "a.vgm"}, "sample rate '192001' is not a number from 8000 to 192000"},
      {{"--rate"}, "option '--rate' needs a number"},
      {{"--loops", "0", "a.vgm"}, "loop count '0' is not a number from 1 to 100"},
      {{"-l101", "a.vgm"}, "loop count '101' is not a number from 1 to 100"},
      {{"--fade", "601", "a.vgm"}, "fade '601' is not a number from 0 to 600"},
      {{"--fade", "-1", "a.vgm"}, "fade '-1' is not a number from 0 to 600"},
      {{"--max-seconds", "0", "a.vgm"}, "time limit '0' is not a number from 1 to 3600"},
      {{"--gain", "0,0", "a.vgm"}, "levels '0,0' are not three figures FM,SSG,RHYTHM"},
      {{"--gain", "0,25,0", "a.vgm"}, "level '25' is not a figure of decibels from -96 to +24 or 'off'"},
      {{"--rhythm", "", "a.vgm"}, "option '--rhythm' needs a folder"},
      {{"--frobnicate", "a.vgm"}, "unknown option '--frobnicate'"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    auto result = run(dir, c.args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(console_text(result.err), "pmd2wav: " + c.message + "; try 'pmd2wav --help'\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(testsupport::list_dir(dir.path).empty());
  }
  temp_dir dir;
  auto help = run(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(console_text(help.out).rfind("Usage: pmd2wav [options] INPUT.vgm [OUTPUT.wav]\n", 0), 0u);
  auto version = run(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(console_text(version.out).rfind("pmd2wav ", 0), 0u);
}

TEST(Pmd2wav, OutputNames) {
  temp_dir dir;
  fs::create_directory(dir.path / "sub");
  write_vgm(dir, "sub/song.VGM", "ym2203 3993600\nwait 100\nend");
  write_vgm(dir, "noext", "ym2203 3993600\nwait 100\nend");
  ASSERT_EQ(run(dir, {"sub/song.VGM"}).status, 0);
  ASSERT_EQ(run(dir, {"noext"}).status, 0);
  ASSERT_EQ(run(dir, {"noext", "sub/named.out"}).status, 0);
  EXPECT_EQ(testsupport::list_dir(dir.path / "sub"), (std::vector<std::string>{"named.out", "song.VGM", "song.wav"}));
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"noext", "noext.wav", "sub"}));
}

TEST(Pmd2wav, NeverWritesOverASong) {
  pmd::testing::song_builder builder;
  builder.part('A').note(4, pmd::testing::C, 24);
  const std::vector<std::uint8_t> pmd = builder.build();
  std::vector<std::uint8_t> rcp(0x600, 0);
  const std::string signature = "RCM-PC98V2.0(C)COME ON MUSIC\r\n";
  std::copy(signature.begin(), signature.end(), rcp.begin());
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> songs = {
      {"old.wav", build_vgm("ym2203 3993600\nend")},
      {"packed.wav", {0x1F, 0x8B, 0x08, 0x00}},
      {"STAGE1.M", pmd},
      {"song.m86", pmd},
      {"tune.wav", rcp},
  };
  for (const auto& [name, bytes] : songs) {
    SCOPED_TRACE(name);
    temp_dir dir;
    write_vgm(dir, "in.vgm", "ym2203 3993600\nwait 100\nend");
    testsupport::write_file(dir.path / name, bytes);
    auto result = run(dir, {"in.vgm", name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(console_text(result.err), "pmd2wav: " + name + ": holds a song; give another output name\n");
    const std::string kept = testsupport::read_file(dir.path / name);
    EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), bytes);
    EXPECT_EQ(testsupport::list_dir(dir.path).size(), 2u);
  }
  // A PMD song's bytes under another name, and a WAV, are replaced.
  for (const std::string name : {"STAGE1.wav", "old.wav"}) {
    temp_dir dir;
    write_vgm(dir, "in.vgm", "ym2203 3993600\nwait 100\nend");
    testsupport::write_file(dir.path / name, name == "old.wav" ? std::string("RIFF....WAVE") : std::string(pmd.begin(), pmd.end()));
    auto result = run(dir, {"in.vgm", name});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_sound(dir.path / name).left.size(), 100u);
  }
  temp_dir dir;
  write_vgm(dir, "in.vgm", "ym2203 3993600\nwait 100\nend");
  auto same = run(dir, {"in.vgm", "./in.vgm"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(console_text(same.err), "pmd2wav: ./in.vgm: is the input file; give another output name\n");
}

// An output that is a symbolic link is judged as the file it leads to: the
// write goes there. Parts' own files too.
TEST(Pmd2wav, LinksAreJudgedByWhereTheyLead) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "symbolic links are POSIX's here";
  pmd::testing::song_builder builder;
  builder.part('A').note(4, pmd::testing::C, 24);
  const std::vector<std::uint8_t> pmd = builder.build();
  const std::string song(pmd.begin(), pmd.end());
  temp_dir dir;
  testsupport::write_file(dir.path / "a.M", song);
  testsupport::write_file(dir.path / "b.M", song);
  fs::create_symlink("b.M", dir.path / "out.wav");
  fs::create_symlink("out.wav", dir.path / "chain.wav");
  for (const std::string link : {"out.wav", "chain.wav"}) {
    SCOPED_TRACE(link);
    auto result = run(dir, {"a.M", link});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(console_text(result.err), "pmd2wav: " + link + ": holds a song; give another output name\n");
    EXPECT_TRUE(testsupport::read_file(dir.path / "b.M") == song) << "b.M was written over";
  }
  // A part's file that leads to the input, or to another song.
  fs::create_symlink("a.M", dir.path / "a.A.wav");
  auto own = run(dir, {"--stems", "a.M"});
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(console_text(own.err), "pmd2wav: a.A.wav: is the input file; give another output name\n");
  EXPECT_TRUE(testsupport::read_file(dir.path / "a.M") == song) << "a.M was written over";
  fs::create_symlink("b.M", dir.path / "c.A.wav");
  auto other = run(dir, {"--stems", "a.M", "c.wav"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(console_text(other.err), "pmd2wav: c.A.wav: holds a song; give another output name\n");
  EXPECT_TRUE(testsupport::read_file(dir.path / "b.M") == song) << "b.M was written over";
  // A link to no file makes the file it names, even a song's name.
  fs::create_symlink("new.M", dir.path / "dangling.wav");
  auto made = run(dir, {"a.M", "dangling.wav"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.wav"));
  EXPECT_GT(read_sound(dir.path / "new.M").left.size(), 0u);
}

// With --stems, a part's own file is an output: two inputs whose files
// would share a name are refused before any is rendered.
TEST(Pmd2wav, StemsCollideWithOtherOutputs) {
  pmd::testing::song_builder builder;
  builder.part('A').note(4, pmd::testing::C, 24);
  const std::vector<std::uint8_t> pmd = builder.build();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"X.M", "X.A.M"}, "'X.M' and 'X.A.M' would both be rendered to 'X.A.wav'"},
      {{"x.c1.m", "sub/X.M"}, "'x.c1.m' and 'sub/X.M' would both be rendered to 'X.C1.wav'"},
      {{"Y.M", "X.M", "x.k.m"}, "'X.M' and 'x.k.m' would both be rendered to 'x.k.wav'"},
  };
  for (const auto& [files, message] : cases) {
    SCOPED_TRACE(message);
    temp_dir dir;
    fs::create_directory(dir.path / "sub");
    std::vector<std::string> args = {"--stems", "-d", "out"};
    for (const std::string& file : files) {
      testsupport::write_file(dir.path / file, std::string(pmd.begin(), pmd.end()));
      args.push_back(file);
    }
    auto result = run(dir, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(console_text(result.err), "pmd2wav: " + message + "; try 'pmd2wav --help'\n");
    EXPECT_FALSE(fs::exists(dir.path / "out"));
  }
}

TEST(Pmd2wav, BadFilesNameThemselves) {
  struct bad_case {
    std::string description;
    int status;
    std::string message;
  };
  const std::vector<bad_case> cases = {
      {"version 150\nym2203 3993600\nend", 1,
       "pmd2wav: bad.vgm: is a VGM of version 1.50, which has no YM2203 or YM2608 clock; version 1.51 or later is "
       "needed\n"},
      {"end", 1, "pmd2wav: bad.vgm: has neither a YM2203 nor a YM2608 clock: no chip that pmd2wav plays\n"},
      {"ym2203 3993600\nbytes 2F\nend", 1, "pmd2wav: bad.vgm: has an unknown command 0x2F at offset 0x100\n"},
      {"ym2203 3993600\nwait 100\nbytes 61 01", 0,
       "pmd2wav: bad.vgm: is cut short: the command at offset 0x103 does not fit; played up to there\n"},
      {"ym2203 3993600\nwait 10\nloop\nwrite 0 28 00\nend", 0, "pmd2wav: bad.vgm: has a loop without waits; played once\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_vgm(dir, "bad.vgm", c.description);
    auto result = run(dir, {"bad.vgm"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(console_text(result.err), c.message);
    EXPECT_EQ(testsupport::list_dir(dir.path).size(), c.status == 0 ? 2u : 1u);
    // Quiet: no warnings, the errors still.
    auto quiet = run(dir, {"-q", "bad.vgm", "quiet.wav"});
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(console_text(quiet.err), c.status == 0 ? "" : c.message);
  }
  temp_dir dir;
  auto missing = run(dir, {"nothing.vgm"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(console_text(missing.err),
            "pmd2wav: nothing.vgm: cannot open: " + testsupport::system_error_text(ENOENT) + "\n");
  testsupport::write_file(dir.path / "text.vgm", std::string("hello"));
  auto text = run(dir, {"text.vgm"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(console_text(text.err), "pmd2wav: text.vgm: is not a VGM file (no \"Vgm \" signature)\n");
}

TEST(Pmd2wav, LongSongsStopAtTheLimit) {
  temp_dir dir;
  // Two hours of waits.
  write_vgm(dir, "long.vgm", "ym2203 3993600\n" + sine_tone_lines(4, 1038) + "wait 317520000\nend");
  auto result = run(dir, {"--max-seconds", "3", "long.vgm"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(console_text(result.err),
            "pmd2wav: long.vgm: would play past 3 seconds; the WAV stops there (--max-seconds)\n");
  EXPECT_EQ(read_sound(dir.path / "long.wav").left.size(), 3u * 44'100);
}

TEST(Pmd2wav, StandardInputAndOutput) {
  temp_dir dir;
  write_vgm(dir, "song.vgm", looped_song());
  ASSERT_EQ(run(dir, {"--fade", "1", "song.vgm", "file.wav"}).status, 0);
  const std::string expected = testsupport::read_file(dir.path / "file.wav");

  testsupport::redirection both{dir.path / "song.vgm", dir.path / "piped.wav"};
  auto piped = testsupport::run_program_redirected(program(), {"--fade", "1", "-", "-"}, dir.path, both);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(testsupport::read_file(dir.path / "piped.wav"), expected);

  testsupport::redirection in{dir.path / "song.vgm", {}};
  auto from_input = testsupport::run_program_redirected(program(), {"--fade", "1", "-", "in.wav"}, dir.path, in);
  EXPECT_EQ(from_input.status, 0) << from_input.err;
  EXPECT_EQ(testsupport::read_file(dir.path / "in.wav"), expected);

  auto to_output = run(dir, {"--fade", "1", "song.vgm", "-"});
  EXPECT_EQ(to_output.status, 0);
  EXPECT_EQ(to_output.out, expected);

  testsupport::write_file(dir.path / "text", std::string("not a song"));
  testsupport::redirection text{dir.path / "text", {}};
  auto bad = testsupport::run_program_redirected(program(), {"-", "-"}, dir.path, text);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(console_text(bad.err), "pmd2wav: standard input: is not a VGM file (no \"Vgm \" signature)\n");
  EXPECT_EQ(bad.out, "");
}

TEST(Pmd2wav, GzippedVgm) {
  temp_dir dir;
  write_vgm(dir, "song.vgm", looped_song());
  if (testsupport::run_host_program("gzip", {"-k", "-S", ".gz", "song.vgm"}, dir.path).status != 0) {
    GTEST_SKIP() << "gzip is not installed";
  }
  fs::rename(dir.path / "song.vgm.gz", dir.path / "song.vgz");
  ASSERT_EQ(run(dir, {"song.vgm", "plain.wav"}).status, 0);
  auto result = run(dir, {"song.vgz"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testsupport::read_file(dir.path / "song.wav"), testsupport::read_file(dir.path / "plain.wav"));

  // Cut short, damaged, and a stream that unpacks to more than 64 MiB.
  std::string packed = testsupport::read_file(dir.path / "song.vgz");
  testsupport::write_file(dir.path / "cut.vgz", packed.substr(0, packed.size() / 2));
  auto cut = run(dir, {"cut.vgz"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(console_text(cut.err), "pmd2wav: cut.vgz: is cut short: its gzip data ends early\n");
  // Past the gzip header and the file name it keeps: the deflate data.
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 4; ++i) packed[i] = static_cast<char>(packed[i] ^ 0x55);
  testsupport::write_file(dir.path / "damaged.vgz", packed);
  auto damaged = run(dir, {"damaged.vgz"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(console_text(damaged.err).find("pmd2wav: damaged.vgz: "), std::string::npos);

  std::vector<std::uint8_t> large = build_vgm("ym2203 3993600\nwait 100\nend");
  large.resize((65u << 20), 0);
  testsupport::write_file(dir.path / "large.vgm", large);
  ASSERT_EQ(testsupport::run_host_program("gzip", {"-1", "large.vgm"}, dir.path).status, 0);
  auto bomb = run(dir, {"large.vgm.gz", "large.wav"});
  EXPECT_EQ(bomb.status, 1);
  EXPECT_EQ(console_text(bomb.err), "pmd2wav: large.vgm.gz: unpacks to more than 64 MiB\n");
}

TEST(Pmd2wav, AStopSignalLeavesNoTemporaryFile) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "signals are this machine's";
  temp_dir dir;
  // Ten minutes of sound take seconds to render: the signal comes first.
  write_vgm(dir, "long.vgm", "ym2608 7987200\n" + sine_tone_lines(4, 1038) + "loop\nwait 264600\nend");
  testsupport::write_file(dir.path / "long.wav", std::string("an old WAV"));
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal);
    auto result = testsupport::run_host_program(
        "timeout", {"-s", signal, "0.5", program(), "--loops", "100", "--fade", "0", "long.vgm"}, dir.path);
    EXPECT_EQ(result.status, 124) << result.err;
    EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"long.vgm", "long.wav"}));
    EXPECT_EQ(testsupport::read_file(dir.path / "long.wav"), "an old WAV");
  }
}

// A rhythm sound as a WAV file: 16-bit mono PCM at 44,100 Hz.
std::string rhythm_wav(int frames) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < frames; ++i) samples.push_back(i % 40 < 20 ? 8000 : -8000);
  const std::vector<std::uint8_t> bytes = pcm16_wav(1, 44'100, samples);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Pmd2wav, RhythmSounds) {
  // The bass drum keyed on at full level in the middle.
  const std::string song = "ym2608 7987200\nwrite 0 11 3F\nwrite 0 18 DF\nwait 1000\nwrite 0 10 01\nwait 20000\nend";
  temp_dir dir;
  write_vgm(dir, "drum.vgm", song);
  auto silent = run(dir, {"drum.vgm", "silent.wav"});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(console_text(silent.err),
            "pmd2wav: drum.vgm: plays the rhythm, whose sounds were not given (--rhythm DIR): it is silent\n");
  EXPECT_EQ(peak(read_sound(dir.path / "silent.wav").left), 0);

  fs::create_directory(dir.path / "sounds");
  for (const char* name : {"2608_bd.wav", "2608_SD.WAV", "2608_TOP.WAV", "2608_HH.WAV", "2608_TOM.WAV"}) {
    testsupport::write_file(dir.path / "sounds" / name, rhythm_wav(4000));
  }
  auto missing = run(dir, {"--rhythm", "sounds", "drum.vgm", "missing.wav"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(console_text(missing.err),
            "pmd2wav: sounds: holds neither ym2608_adpcm_rom.bin nor 2608_RIM.WAV (or 2608_RYM.WAV)\n");
  testsupport::write_file(dir.path / "sounds" / "2608_RYM.WAV", rhythm_wav(4000));
  auto played = run(dir, {"--rhythm", "sounds", "drum.vgm", "played.wav"});
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(played.err, "");
  const wav_sound sound = read_sound(dir.path / "played.wav");
  EXPECT_EQ(peak(std::vector<std::int16_t>(sound.left.begin(), sound.left.begin() + 900)), 0);
  EXPECT_GT(peak(sound.left), 100);

  // The ROM image, looked up ignoring case, goes before the WAV files: one
  // of the wrong size fails, naming it.
  testsupport::write_file(dir.path / "sounds" / "YM2608_ADPCM_ROM.BIN", std::string(100, '\x08'));
  auto short_rom = run(dir, {"--rhythm", "sounds", "drum.vgm", "rom.wav"});
  EXPECT_EQ(short_rom.status, 1);
  // Named as the folder and the name found (spelt as on Windows there).
  const std::string short_message = console_text(short_rom.err);
  EXPECT_EQ(short_message.rfind("pmd2wav: sounds", 0), 0u) << short_message;
  EXPECT_TRUE(short_message.ends_with("_ROM.BIN: the rhythm ROM image is 100 bytes; it must be 8192\n") ||
              short_message.ends_with("_rom.bin: the rhythm ROM image is 100 bytes; it must be 8192\n"))
      << short_message;
  testsupport::write_file(dir.path / "sounds" / "YM2608_ADPCM_ROM.BIN", std::string(8192, '\x08'));
  auto rom = run(dir, {"--rhythm", "sounds", "drum.vgm", "rom.wav"});
  EXPECT_EQ(rom.status, 0) << rom.err;
  EXPECT_EQ(rom.err, "");

  auto not_folder = run(dir, {"--rhythm", "drum.vgm", "drum.vgm", "x.wav"});
  EXPECT_EQ(not_folder.status, 1);
  EXPECT_EQ(console_text(not_folder.err), "pmd2wav: drum.vgm: is not a folder\n");
}

// TH02's songs as VGM logs, when the machine has them: each renders, is
// not silent and does not clip at the default levels.
TEST(Pmd2wav, GameSongs) {
  const fs::path folder = fs::path(TH02_PMD_SONGS) / "vgm";
  std::error_code error;
  if (!fs::is_directory(folder, error)) GTEST_SKIP() << folder << " is not here";
  std::vector<fs::path> songs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".vgm" || extension == ".vgz") songs.push_back(entry.path());
  }
  if (songs.empty()) GTEST_SKIP() << "no VGM files in " << folder;
  for (const fs::path& song : songs) {
    SCOPED_TRACE(song.filename().string());
    temp_dir dir;
    auto result = testsupport::run_program(program(), {"--fade", "1", "--loops", "1", song.string(), "out.wav"}, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("clipped"), std::string::npos) << result.err;
    const wav_sound sound = read_sound(dir.path / "out.wav");
    EXPECT_GT(rms(sound.left, 0, sound.left.size()), 100.0);
    EXPECT_LT(peak(sound.left), 32767);
    EXPECT_LT(peak(sound.right), 32767);
  }
}

}  // namespace
