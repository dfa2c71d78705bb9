// rcpconv run as a user runs it, in a fresh directory each time.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mmd_song.h"
#include "process.h"
#include "rcp_song.h"

namespace {

namespace fs = std::filesystem;
using mmd_testing::build_mmd;
using mmd_testing::mmd_song;
using rcp_testing::build_rcp;
using rcp_testing::rcp_song;
using testsupport::console_text;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::run_result;
using testsupport::temp_dir;
using testsupport::windows_platform;
using testsupport::write_file;

const char* const SJIS_FILE_NOT_FOUND =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\n";
const char* const UTF8_FILE_NOT_FOUND = "ファイルが存在しません\n";
const char* const SJIS_NOT_MMD =
    "MMD\x82\xc5\x82\xcd\x82\xc8\x82\xa2\x82\xc6\x8e\x76\x82\xed\x82\xea\x82\xdc\x82\xb7\n";
const char* const UTF8_NOT_MMD = "MMDではないと思われます\n";
const char* const SJIS_CONVERSION_FAILED =
    "\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";
const char* const UTF8_CONVERSION_FAILED = "コンバートに失敗しました\n";
const char* const SJIS_OUTPUT_IS_INPUT =
    "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x96\xbc\x91\x4f\x82\xc9"
    "\x82\xcd\x8f\x6f\x97\xcd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n";
const char* const UTF8_OUTPUT_IS_INPUT = "入力ファイルと同じ名前には出力できません\n";

run_result rcpconv(const temp_dir& dir, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {"LC_ALL=C"}) {
  return testsupport::run_program(testsupport::program_path("RCPCONV_EXE", RCPCONV_DEFAULT_EXE), args,
                                  dir.path, env);
}

std::string as_text(const mmd_testing::bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A plausible song with a title, events of every form and an exclusive
// message, tracks 0 and 1 sharing one stream.
mmd_song sample_song() {
  mmd_song song;
  song.tempo = 0x78;
  song.play_bias = 0xFB;
  song.title = "Hello";
  song.streams = {
      {.events = {{0x3C, 0x30, 0x28, 0x64}, {0x80}, {0x82, 0x18}, {0x8C, 0x40, 0x18}}},
      {.events = {{0x98, 0x0C, 0x00, 0x00}, {0x41, 0x10}, {0x40, 0xF7}, {0x8A, 0x3C, 0x30}}},
      {.events = {}},
  };
  for (std::size_t t = 0; t < 18; ++t) song.tracks[t].stream = 2;
  song.tracks[0].stream = 0;
  song.tracks[0].channel = 1;
  song.tracks[0].key_shift = 0x0C;
  song.tracks[1].stream = 0;
  song.tracks[1].channel = 2;
  song.tracks[2].stream = 1;
  song.tracks[2].channel = 9;
  return song;
}

// The RCP file of sample_song() with the given title and memo fields.
std::string sample_rcp(const std::string& title, const std::string& memo) {
  const std::vector<rcp_testing::event> stream0 = {
      {0x3C, 0x30, 0x28, 0x64}, {0x3C, 0x30, 0x28, 0x64}, {0x3C, 0x30, 0x18, 0x64}, {0x40, 0x18, 0x18, 0x64}};
  rcp_song rcp;
  rcp.title = title;
  rcp.memo = memo;
  rcp.tempo = 0x78;
  rcp.play_bias = 0xFB;
  rcp.tracks[0] = {1, 0x0C, stream0};
  rcp.tracks[1] = {2, 0, stream0};
  rcp.tracks[2] = {9, 0, {{0x98, 0x0C, 0x00, 0x00}, {0xF7, 0x00, 0x41, 0x10}, {0xF7, 0x00, 0x40, 0xF7},
                          {0x3C, 0x0C, 0x30, 0x00}}};
  return as_text(build_rcp(rcp));
}

void expect_message(const run_result& result, const char* message) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_text(result.out), message);
  EXPECT_EQ(result.err, "");
}

void expect_silent_failure(const run_result& result) {
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(Rcpconv, WithoutANameDoesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-C"}, {"-C", "/NM"}, {"/tmp/song"}, {""}, {"-", "/"}};
  for (const auto& args : cases) {
    temp_dir dir;
    write_file(dir.path / "tmp", std::string("x"));
    expect_silent_failure(rcpconv(dir, args));
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"tmp"});
  }
}

TEST(Rcpconv, ConvertsIntoTheCurrentDirectory) {
  temp_dir dir;
  const std::string mmd = as_text(build_mmd(sample_song()));
  write_file(dir.path / "SONG.MMD", mmd);
  const run_result result = rcpconv(dir, {"SONG.MMD"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"SONG.MMD", "SONG.RCP"}));
  EXPECT_EQ(read_file(dir.path / "SONG.RCP"), sample_rcp("Hello", ""));
  EXPECT_EQ(read_file(dir.path / "SONG.MMD"), mmd);
}

TEST(Rcpconv, DerivesTheOutputNameFromTheInputName) {
  const struct {
    std::string input;
    std::string output;  // relative to the current directory
  } cases[] = {
      {"song.mmd", "song.RCP"},
      {"SONG", "SONG.RCP"},
      {"A.B.MMD", "A.B.RCP"},
      {".MMD", ".RCP"},
      {"MUSIC/SONG.MMD", "MUSIC/SONG.RCP"},  // "/" is part of the name
      {"./song", ".RCP"},                    // the "." of "./" begins the extension
      {"-C.MMD", "-C.RCP"},                  // holds a ".", so a name
  };
  for (const auto& c : cases) {
    temp_dir dir;
    fs::create_directory(dir.path / "MUSIC");
    write_file(dir.path / c.input, build_mmd(sample_song()));
    const run_result result = rcpconv(dir, {c.input});
    EXPECT_EQ(result.status, 0) << c.input;
    EXPECT_EQ(read_file(dir.path / c.output), sample_rcp("Hello", "")) << c.input;
  }
}

TEST(Rcpconv, TrailingDotsBackslashesAndShiftJisNames) {
  if (windows_platform()) GTEST_SKIP() << "backslashes separate directories there, trailing dots are dropped";
  {
    temp_dir dir;
    write_file(dir.path / "SONG.", build_mmd(sample_song()));
    EXPECT_EQ(rcpconv(dir, {"SONG."}).status, 0);
    EXPECT_EQ(read_file(dir.path / "SONG.RCP"), sample_rcp("Hello", ""));
  }
  // On this platform "DIR\表.MMD" is a file of the current directory; its
  // name part is 表 (0x95 0x5C), whose 0x5C separates nothing.
  temp_dir dir;
  write_file(dir.path / "DIR\\\x95\x5C.MMD", build_mmd(sample_song()));
  EXPECT_EQ(rcpconv(dir, {"DIR\\\x95\x5C.MMD"}).status, 0);
  EXPECT_EQ(read_file(dir.path / "\x95\x5C.RCP"), sample_rcp("Hello", ""));
}

TEST(Rcpconv, HoldsLongNamesWhole) {
  if (windows_platform()) GTEST_SKIP() << "paths there are limited to 260 characters";
  // A name part of over 255 bytes, its directories joined by "/".
  temp_dir dir;
  const std::string a(120, 'a'), b(120, 'b'), c(40, 'c');
  fs::create_directories(dir.path / a / b);
  const std::string input = a + "/" + b + "/" + c + ".MMD";
  write_file(dir.path / input, build_mmd(sample_song()));
  EXPECT_EQ(rcpconv(dir, {input}).status, 0);
  EXPECT_EQ(read_file(dir.path / a / b / (c + ".RCP")), sample_rcp("Hello", ""));

  // A given output name of over 255 bytes.
  const std::string output = a + "/" + b + "/" + std::string(100, 'o') + ".RCP";
  EXPECT_EQ(rcpconv(dir, {input, output}).status, 0);
  EXPECT_EQ(read_file(dir.path / output), sample_rcp("Hello", ""));
}

TEST(Rcpconv, UsesAGivenOutputNameUnchanged) {
  temp_dir dir;
  write_file(dir.path / "SONG.MMD", build_mmd(sample_song()));
  EXPECT_EQ(rcpconv(dir, {"SONG.MMD", "out"}).status, 0);
  EXPECT_EQ(rcpconv(dir, {"", "SONG.MMD", "", "x.rcp", "third"}).status, 0);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"SONG.MMD", "out", "x.rcp"}));
  EXPECT_EQ(read_file(dir.path / "out"), sample_rcp("Hello", ""));
  EXPECT_EQ(read_file(dir.path / "x.rcp"), sample_rcp("Hello", ""));
}

TEST(Rcpconv, OptionsChooseTheTitleOrMemoField) {
  const struct {
    std::vector<std::string> args;
    std::string title;
    std::string memo;
  } cases[] = {
      {{"-T"}, "Hello", ""},
      {{"-M"}, "Hello", ""},
      {{"-N"}, "", ""},
      {{"-NM"}, "", "Hello"},
      {{"/n", "/m"}, "", "Hello"},
      {{"-CN"}, "", ""},
      {{"-NC"}, "", ""},
      {{"-cmt"}, "Hello", ""},
      {{"-NXM"}, "", ""},  // X ends the group
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir.path / "SONG.MMD", build_mmd(sample_song()));
    std::vector<std::string> args = c.args;
    args.push_back("SONG.MMD");
    args.push_back("OUT.RCP");
    EXPECT_EQ(rcpconv(dir, args).status, 0) << args[0];
    EXPECT_EQ(read_file(dir.path / "OUT.RCP"), sample_rcp(c.title, c.memo)) << args[0];
  }
}

TEST(Rcpconv, MessagesFollowTheLocale) {
  temp_dir dir;
  expect_message(rcpconv(dir, {"MISSING.MMD"}, {"LC_ALL=C"}), SJIS_FILE_NOT_FOUND);
  expect_message(rcpconv(dir, {"MISSING.MMD"}, {"LC_ALL=C.UTF-8"}),
                 windows_platform() ? SJIS_FILE_NOT_FOUND : UTF8_FILE_NOT_FOUND);
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(Rcpconv, RefusesAnInputThatCannotBeRead) {
  temp_dir dir;
  fs::create_directory(dir.path / "SONG.MMD");
  expect_message(rcpconv(dir, {"SONG.MMD"}), SJIS_FILE_NOT_FOUND);
  expect_message(rcpconv(dir, {"."}), SJIS_FILE_NOT_FOUND);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"SONG.MMD"});
}

TEST(Rcpconv, ChecksThePlausibilityOnlyWhenAsked) {
  mmd_song bad = sample_song();
  bad.tracks[4].offset = 10;  // below the offset before it
  temp_dir dir;
  write_file(dir.path / "BAD.MMD", build_mmd(bad));
  write_file(dir.path / "GOOD.MMD", build_mmd(sample_song()));
  write_file(dir.path / "OLD.RCP", std::string("keep"));

  expect_message(rcpconv(dir, {"-C", "BAD.MMD", "OLD.RCP"}), SJIS_NOT_MMD);
  expect_message(rcpconv(dir, {"-C", "BAD.MMD"}, {"LC_ALL=C.UTF-8"}),
                 windows_platform() ? SJIS_NOT_MMD : UTF8_NOT_MMD);
  EXPECT_EQ(read_file(dir.path / "OLD.RCP"), "keep");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"BAD.MMD", "GOOD.MMD", "OLD.RCP"}));

  EXPECT_EQ(rcpconv(dir, {"-c", "GOOD.MMD"}).status, 0);
  EXPECT_EQ(read_file(dir.path / "GOOD.RCP"), sample_rcp("Hello", ""));
  // Without C the song is converted; track 4 then reads from offset 10,
  // inside the header, where a stream ends in time.
  EXPECT_EQ(rcpconv(dir, {"BAD.MMD"}).status, 0);
}

TEST(Rcpconv, RefusesATruncatedSongAndWritesNothing) {
  const std::string whole = as_text(build_mmd(sample_song()));
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}, whole.size() - 80,
                          whole.size() - 20, whole.size()}) {
    temp_dir dir;
    write_file(dir.path / "SONG.MMD", whole.substr(0, whole.size() - cut));
    write_file(dir.path / "KEEP.RCP", std::string("old contents"));
    expect_message(rcpconv(dir, {"SONG.MMD"}), SJIS_CONVERSION_FAILED);
    expect_message(rcpconv(dir, {"SONG.MMD", "KEEP.RCP"}, {"LC_ALL=C.UTF-8"}),
                   windows_platform() ? SJIS_CONVERSION_FAILED : UTF8_CONVERSION_FAILED);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"KEEP.RCP", "SONG.MMD"})) << cut;
    EXPECT_EQ(read_file(dir.path / "KEEP.RCP"), "old contents");
  }
}

TEST(Rcpconv, RefusesATrackTooLongForItsSizeField) {
  mmd_song song;
  song.streams[0].events.assign(16371, {0x80});
  temp_dir dir;
  write_file(dir.path / "LONG.MMD", build_mmd(song));
  expect_message(rcpconv(dir, {"LONG.MMD"}), SJIS_CONVERSION_FAILED);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"LONG.MMD"});

  song.streams[0].events.pop_back();
  write_file(dir.path / "LONG.MMD", build_mmd(song));
  EXPECT_EQ(rcpconv(dir, {"LONG.MMD"}).status, 0);
  EXPECT_EQ(read_file(dir.path / "LONG.RCP").size(), 1414u + 18 * 65532);
}

// No stream is read past 65535 + 16371 * 5 + 1 bytes: a stream begins at
// offset 65535 at most, and one that converts holds at most 16370 events of
// at most 5 bytes each.
constexpr std::size_t READ_BOUND = 147391;

TEST(Rcpconv, ReadsASongNoFurtherThanAStreamCanReach) {
  // The longest stream that converts, from the last offset a stream can
  // have: 16370 five-byte events end 5 bytes before the bound.
  mmd_song longest;
  longest.title = std::string(65535 - 81, 'A');
  longest.streams[0].events.assign(16370, {0x8F, 0x3C, 0x30, 0x28, 0x64});
  longest.trailer.assign(1 << 20, 0xFF);
  rcp_song longest_rcp;
  longest_rcp.title = std::string(64, 'A');
  for (auto& track : longest_rcp.tracks) track.events.assign(16370, {0x3C, 0x30, 0x28, 0x64});

  // A title that ends at the last byte read, and one a byte later, which
  // counts as cut off: stream 0 is the first five bytes of the title.
  auto title_ending_at = [](std::size_t zero) {
    mmd_song song;
    song.title = std::string("\x3C\x30\x28\x64\xFE") + std::string(zero - 85, 'A');
    for (auto& track : song.tracks) track.offset = 80;
    song.streams.clear();
    song.trailer.assign(100, 'B');
    return build_mmd(song);
  };
  rcp_song short_stream_rcp;
  short_stream_rcp.title = "\x3C\x30\x28\x64\xFE" + std::string(59, 'A');
  for (auto& track : short_stream_rcp.tracks) track.events = {{0x3C, 0x30, 0x28, 0x64}};

  const struct {
    const char* what;
    mmd_testing::bytes mmd;
    std::optional<std::string> rcp;  // nullopt: the conversion fails
  } cases[] = {
      {"longest stream", build_mmd(longest), as_text(build_rcp(longest_rcp))},
      {"title ends at the bound", title_ending_at(READ_BOUND - 1), as_text(build_rcp(short_stream_rcp))},
      {"title ends past it", title_ending_at(READ_BOUND), std::nullopt},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir.path / "SONG.MMD", c.mmd);
    const run_result result = rcpconv(dir, {"SONG.MMD"});
    if (c.rcp) {
      EXPECT_EQ(result.status, 0) << c.what;
      EXPECT_TRUE(read_file(dir.path / "SONG.RCP") == *c.rcp) << c.what;
    } else {
      expect_message(result, SJIS_CONVERSION_FAILED);
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"SONG.MMD"}) << c.what;
    }
  }
}

// A song followed by 256 TiB of holes converts as the song alone: nothing
// past the bound is read, nor is memory taken for it.
TEST(Rcpconv, ConvertsAHugeSparseSongFromItsStart) {
  temp_dir dir;
  write_file(dir.path / "HUGE.MMD", build_mmd(sample_song()));
  // 256 TiB, or 15 TiB where the file system goes no further.
  std::error_code error;
  for (const std::uintmax_t size : {std::uintmax_t{1} << 48, std::uintmax_t{15} << 40}) {
    fs::resize_file(dir.path / "HUGE.MMD", size, error);
    if (!error) break;
  }
  if (error) GTEST_SKIP() << "the file system holds no such file: " << error.message();
  const run_result result = rcpconv(dir, {"HUGE.MMD"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(dir.path / "HUGE.RCP"), sample_rcp("Hello", ""));
}

TEST(Rcpconv, FailsSilentlyWhenTheOutputCannotBeWritten) {
  temp_dir dir;
  write_file(dir.path / "SONG.MMD", build_mmd(sample_song()));
  expect_silent_failure(rcpconv(dir, {"SONG.MMD", "NO/SUCH/DIR.RCP"}));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"SONG.MMD"});
  // An output name that is a directory.
  fs::create_directory(dir.path / "OUT.RCP");
  expect_silent_failure(rcpconv(dir, {"SONG.MMD", "OUT.RCP"}));
  EXPECT_TRUE(fs::is_directory(dir.path / "OUT.RCP"));
  fs::remove(dir.path / "OUT.RCP");
  // A name part too long for one file name is not cut to fit.
  const std::string long_name(253, 'n');
  write_file(dir.path / (long_name + ".M"), build_mmd(sample_song()));
  expect_silent_failure(rcpconv(dir, {long_name + ".M"}));
  EXPECT_EQ(list_dir(dir.path).size(), 2u);
}

// A full disk: the output name is a symbolic link to /dev/full. A small
// image fails only when it is flushed at the close, a large one already in
// the write; both end with status 1.
TEST(Rcpconv, FailsWhenTheOutputIsNotWrittenWhole) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  mmd_song large = sample_song();
  large.streams[0].events.assign(4000, {0x3C, 0x30, 0x28, 0x64});
  for (const mmd_song& song : {sample_song(), large}) {
    temp_dir dir;
    write_file(dir.path / "SONG.MMD", build_mmd(song));
    fs::create_symlink("/dev/full", dir.path / "SONG.RCP");
    expect_silent_failure(rcpconv(dir, {"SONG.MMD"}));
    // "/dev/full" alone would be an option group.
    expect_silent_failure(rcpconv(dir, {"SONG.MMD", "/dev/./full"}));
  }
}

// Without a second name the output name is made from the input's, and
// where that leads back to the input file itself (by another spelling, a
// link, or letter case that the file system ignores), the run refuses
// before writing anything.
TEST(Rcpconv, NeverWritesAMadeOutputNameOverItsInput) {
  const bool windows = windows_platform();
  const struct {
    const char* what;
    std::string input;  // holds the sample song
    std::string link;   // a link of this name to the input, or none
    bool hard = false;  // a hard link rather than a symbolic one
  } cases[] = {
      {"the same name", "T.RCP", ""},
      {"another spelling", "./T.RCP", ""},
      // Windows ignores the case of letters; here a link stands in for that.
      {"letter case", "t.rcp", windows ? "" : "t.RCP"},
      {"a symbolic link", "SONG.MMD", "SONG.RCP"},
      {"a hard link", "SONG.MMD", "SONG.RCP", true},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const std::string mmd = as_text(build_mmd(sample_song()));
    write_file(dir.path / c.input, mmd);
    if (c.hard) {
      fs::create_hard_link(dir.path / c.input, dir.path / c.link);
    } else if (!c.link.empty()) {
      fs::create_symlink(c.input, dir.path / c.link);
    }
    const std::vector<std::string> before = list_dir(dir.path);
    expect_message(rcpconv(dir, {c.input}), SJIS_OUTPUT_IS_INPUT);
    expect_message(rcpconv(dir, {"-C", c.input}, {"LC_ALL=C.UTF-8"}),
                   windows ? SJIS_OUTPUT_IS_INPUT : UTF8_OUTPUT_IS_INPUT);
    EXPECT_EQ(read_file(dir.path / c.input), mmd) << c.what;
    EXPECT_EQ(list_dir(dir.path), before) << c.what;
  }
}

// On Windows a backslash separates folders: "..\<this folder>\T.RCP" is
// the T.RCP that the made name "T.RCP" names too.
TEST(Rcpconv, NeverWritesAMadeOutputNameOverItsInputThroughAnotherFolder) {
  if (!windows_platform()) GTEST_SKIP() << "a backslash separates nothing here";
  temp_dir dir;
  const std::string mmd = as_text(build_mmd(sample_song()));
  write_file(dir.path / "T.RCP", mmd);
  expect_message(rcpconv(dir, {"..\\" + dir.path.filename().string() + "\\T.RCP"}), SJIS_OUTPUT_IS_INPUT);
  EXPECT_EQ(read_file(dir.path / "T.RCP"), mmd);
}

// A made name that leads to another file replaces it, as before.
TEST(Rcpconv, ReplacesAnotherFileOfTheMadeOutputName) {
  temp_dir dir;
  write_file(dir.path / "SONG.MMD", build_mmd(sample_song()));
  write_file(dir.path / "SONG.RCP", build_mmd(sample_song()));  // a copy, not the same file
  EXPECT_EQ(rcpconv(dir, {"SONG.MMD"}).status, 0);
  EXPECT_EQ(read_file(dir.path / "SONG.RCP"), sample_rcp("Hello", ""));
}

// An output named on the command line is written even where it is the input.
TEST(Rcpconv, ReplacesTheInputWhenItIsNamedAsTheOutput) {
  const struct {
    std::string input;
    std::string output;
  } cases[] = {
      {"SONG.MMD", "SONG.MMD"},
      {"T.RCP", "T.RCP"},
      {"T.RCP", "./T.RCP"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir.path / c.input, build_mmd(sample_song()));
    EXPECT_EQ(rcpconv(dir, {c.input, c.output}).status, 0) << c.output;
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{c.input});
    EXPECT_EQ(read_file(dir.path / c.input), sample_rcp("Hello", "")) << c.output;
  }
}

}  // namespace
