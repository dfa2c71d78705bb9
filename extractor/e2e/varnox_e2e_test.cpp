// VARNOX run as a user runs it, in a fresh directory, on archives built from
// readable descriptions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "process.h"

namespace {

using testsupport::console_text;
using testsupport::list_dir;
using testsupport::read_file;
using varnox::testing::archive_description;
using varnox::testing::archive_entry;
using varnox::testing::build_archive;
using varnox::testing::encode_record;

const char* const finished = "Finished extracting files.\n";

struct run {
  testsupport::temp_dir dir;
  testsupport::run_result result;

  // Writes `archive` as ARCHIVE into a fresh directory and runs VARNOX on it there.
  explicit run(const std::string& archive, std::vector<std::string> args = {"ARCHIVE"}) {
    testsupport::write_file(dir.path / "ARCHIVE", archive);
    start(std::move(args));
  }
  run() = default;
  void start(std::vector<std::string> args) {
    result = testsupport::run_program(program(), args, dir.path);
  }
  // Runs VARNOX from a POSIX shell `script`, which starts it as
  // `exec "$0" "$@"` after what it sets up (a redirection, a limit).
  void start_in_shell(const std::string& script, std::vector<std::string> args) {
    std::vector<std::string> words = {"-c", script, program()};
    words.insert(words.end(), args.begin(), args.end());
    result = testsupport::run_host_program("/bin/sh", words, dir.path);
  }
  static std::string program() { return testsupport::program_path("VARNOX_EXE", VARNOX_DEFAULT_EXE); }
  std::string out() const { return console_text(result.out); }
  std::string err() const { return console_text(result.err); }
  // The content of the file the program wrote under the byte name `name`.
  std::string file(const std::string& name) const {
    const std::optional<std::string> host = testsupport::host_name(name);
    EXPECT_TRUE(host.has_value()) << name;
    return host ? read_file(dir.path / *host) : std::string();
  }
  // The files written beside the archive.
  std::vector<std::string> written() const {
    std::vector<std::string> names = list_dir(dir.path);
    std::erase(names, "ARCHIVE");
    return names;
  }
};

// "word: <the platform's text for the error>\n".
void expect_error_report(const std::string& err, const std::string& word, int errnum) {
  EXPECT_EQ(err, word + ": " + testsupport::system_error_text(errnum) + "\n");
}

TEST(Varnox, NoArgumentPrintsTheUsage) {
  run r;
  r.start({});
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.out(), "VARNO for TH02.\n\nUsage: VARNOX FILE\n");
  EXPECT_EQ(r.err(), "");
  EXPECT_EQ(list_dir(r.dir.path), std::vector<std::string>{});
}

TEST(Varnox, MissingArchive) {
  run r;
  r.start({"NOSUCH.DAT"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.out(), "");
  expect_error_report(r.err(), "open", ENOENT);
}

TEST(Varnox, OnlyTheFirstArgumentIsUsed) {
  run r(build_archive({{{.name = "A.M", .content = "a"}}}), {"ARCHIVE", "NOSUCH.DAT", "-x"});
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.out(), std::string("Extracting A.M...\n") + finished);
  EXPECT_EQ(r.err(), "");
}

TEST(Varnox, DirectoriesWithoutMusic) {
  struct test_case {
    const char* what;
    std::string archive;
  };
  const test_case cases[] = {
      {"closing record first, other bytes set", std::string("\0\0", 2) + std::string(30, '\xAB') + "tail"},
      {"no entries at all", build_archive({})},
      {"only other files", build_archive({{{.name = "SONG.m", .content = "1"},
                                           {.name = "SONG.mmd", .content = "2"},
                                           {.name = "SONG.M3", .content = "3"},
                                           {.name = "SONG.MM", .content = "4"},
                                           {.name = "SONG", .content = "5"},
                                           {.name = "MMD.TXT", .content = "6"}}})},
  };
  for (const test_case& c : cases) {
    run r(c.archive);
    EXPECT_EQ(r.result.status, 0) << c.what;
    EXPECT_EQ(r.out(), finished) << c.what;
    EXPECT_EQ(r.err(), "") << c.what;
    EXPECT_EQ(r.written(), std::vector<std::string>{}) << c.what;
  }
}

TEST(Varnox, ExtractsEveryMusicEntryPlainAndCoded) {
  const std::string song(5000, '\0');
  std::string mixed;
  for (int i = 0; i < 200; ++i) mixed += std::string(static_cast<std::size_t>(i % 7 + 1), static_cast<char>(i));
  const archive_description archive{{
      {.name = "SONG.M", .content = "plain .M data"},
      {.name = "OTHER.TXT", .content = "skipped"},
      {.name = "SONG.M2", .kind = 0xF388, .content = song, .coded = true},
      {.name = "SONG.M26", .content = mixed, .coded = true},
      {.name = "SONG.M86", .content = std::string(300, 'A'), .coded = true},
      {.name = "ABCDEFGH.MMD", .content = "\x80\xFF\x01 bytes", .coded = false},
      {.name = "\x83\x7D\x83\x8B.MMD", .content = "Shift-JIS name"},
      {.name = "A B.M", .content = "space"},
      // Stored longer than extracted: the first bytes, not expanded.
      {.name = "LONG.M", .content = "AA\0B", .stored = std::string("AA\0BC", 5)},
  }};
  run r(build_archive(archive));
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.err(), "");
  std::string expected_out;
  for (const archive_entry& e : archive.entries) {
    if (e.name == "OTHER.TXT") continue;
    expected_out += "Extracting " + e.name + "...\n";
    EXPECT_EQ(r.file(e.name), e.content) << e.name;
  }
  EXPECT_EQ(r.out(), expected_out + finished);
  EXPECT_EQ(r.written().size(), 8u);
}

TEST(Varnox, DataInsideTheDirectoryOrSharedIsReadAllTheSame) {
  // The first entry's data is the directory itself, from its first byte; the
  // second shares the third's stored bytes.
  const std::string third = "shared bytes";
  archive_description archive{{
      {.name = "DIR.M", .content = std::string(40, '?'), .data_offset = 0},
      {.name = "TWIN.M", .content = third, .data_offset = 4 * 32},
      {.name = "REAL.M", .content = third},
  }};
  const std::string bytes = build_archive(archive);
  run r(bytes);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.out(), std::string("Extracting DIR.M...\nExtracting TWIN.M...\nExtracting REAL.M...\n") + finished);
  EXPECT_EQ(r.file("DIR.M"), varnox::testing::scramble_payload(bytes.substr(0, 40)));
  EXPECT_EQ(r.file("TWIN.M"), third);
  EXPECT_EQ(r.file("REAL.M"), third);
}

TEST(Varnox, LaterEntriesAndRunsReplaceFiles) {
  run r(build_archive({{{.name = "SAME.M", .content = "first, longer"}, {.name = "SAME.M", .content = "second"}}}));
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.file("SAME.M"), "second");
  testsupport::write_file(r.dir.path / "SAME.M", std::string_view("an old file, longer than the new"));
  r.start({"ARCHIVE"});
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.file("SAME.M"), "second");
}

// A directory that breaks off after two music entries and one other entry:
// the two files stay, the message follows their progress lines.
TEST(Varnox, FailuresAfterSomeEntriesKeepTheFilesWritten) {
  struct test_case {
    const char* what;
    std::vector<archive_entry> tail;  // entries after the good ones
    bool closing_record;
    std::string cut;                  // bytes appended to the directory
    std::string message;
  };
  const std::string short_closing(31, '\0');
  const test_case cases[] = {
      {"no closing record", {}, false, "", "VARNO: File entries seem incomplete."},
      {"closing record cut short", {}, false, short_closing, "VARNO: File entries seem incomplete."},
      {"unknown kind word", {{.name = "C.M", .kind = 0x9594, .content = "c"}}, true, "", "VARNO: File entry seems broken."},
      {"broken record of another file", {{.name = "C.TXT", .kind = 0x88F3, .content = "c"}}, true, "",
       "VARNO: File entry seems broken."},
      {"data beyond the end", {{.raw_record = encode_record(0x9595, "C.M", 10, 10, 1u << 20)}}, true, "",
       "VARNO: File entry seems broken."},
      {"extracted size 0", {{.name = "C.M", .content = "c", .extracted_size = 0}}, true, "",
       "VARNO: File entry seems broken."},
      {"name with a slash", {{.name = "X/C.M", .content = "c"}}, true, "", "VARNO: File name seems broken."},
      {"name of another file with two dots", {{.name = "A.B.C", .content = "c"}}, true, "",
       "VARNO: File name seems broken."},
      {"empty name", {{.name = "", .content = "c"}}, true, "", "VARNO: File name seems broken."},
  };
  for (const test_case& c : cases) {
    archive_description archive{{{.name = "A.M", .content = "aaaa"},
                                 {.name = "NOTE.TXT", .content = "n"},
                                 {.name = "B.MMD", .content = std::string(64, 'b'), .coded = true}},
                                c.closing_record};
    archive.entries.insert(archive.entries.end(), c.tail.begin(), c.tail.end());
    std::string bytes = build_archive(archive);
    if (!c.cut.empty()) {
      // The file ends inside the record after the directory, so the good
      // entries' stored bytes must lie before it: in the directory itself.
      const std::size_t dir_end = 32 * archive.entries.size();
      archive.entries[0].data_offset = 0;
      archive.entries[1].data_offset = 0;
      archive.entries[2].data_offset = 0;
      archive.entries[0].content = "";
      archive.entries[0].stored = std::string(4, '\0');
      archive.entries[0].extracted_size = 4;
      archive.entries[2].coded = false;
      archive.entries[2].stored = std::string(4, '\0');
      archive.entries[2].extracted_size = 4;
      bytes = build_archive(archive).substr(0, dir_end) + c.cut;
    }
    run r(bytes);
    EXPECT_EQ(r.result.status, 1) << c.what;
    EXPECT_EQ(r.out(), "Extracting A.M...\nExtracting B.MMD...\n") << c.what;
    EXPECT_EQ(r.err(), c.message) << c.what;
    EXPECT_EQ(r.written(), (std::vector<std::string>{"A.M", "B.MMD"})) << c.what;
    if (c.cut.empty()) {
      EXPECT_EQ(r.file("A.M"), "aaaa") << c.what;
      EXPECT_EQ(r.file("B.MMD"), std::string(64, 'b')) << c.what;
    }
  }
}

// Music entries that all point at one code: each would expand it again, so
// the entry whose file would take what the run writes (holes not counted)
// past 129 bytes for each byte of the archive is refused as broken, before
// its progress line and before its file is opened.
TEST(Varnox, EntriesSharingOneCodeStopAtTheOutputBound) {
  const std::string content(256001, 'S');
  const std::string code = varnox::testing::encode_runs(content);
  ASSERT_EQ(code.size(), 2001u);
  // Four records with the closing one: 2,131 bytes, so at most 274,899
  // bytes written; A.M and ONE.M take 256,003, TWO.M would pass it.
  archive_description archive{{
      {.name = "A.M", .content = "aa"},
      {.name = "ONE.M", .content = content, .stored = code},
      {.name = "TWO.M", .content = content, .stored = code, .data_offset = 4 * 32 + 2},
  }};
  const std::string bytes = build_archive(archive);
  ASSERT_EQ(bytes.size(), 4 * 32 + 2 + 2001u);
  run r(bytes);
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.out(), "Extracting A.M...\nExtracting ONE.M...\n");
  EXPECT_EQ(r.err(), "VARNO: File entry seems broken.");
  EXPECT_EQ(r.written(), (std::vector<std::string>{"A.M", "ONE.M"}));
  EXPECT_EQ(r.file("A.M"), "aa");
  EXPECT_EQ(r.file("ONE.M"), content);

  // A file of the refused entry's name stays as it was.
  testsupport::write_file(r.dir.path / "TWO.M", std::string_view("old"));
  const auto before = std::filesystem::last_write_time(r.dir.path / "TWO.M");
  r.start({"ARCHIVE"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.err(), "VARNO: File entry seems broken.");
  EXPECT_EQ(r.file("TWO.M"), "old");
  EXPECT_EQ(std::filesystem::last_write_time(r.dir.path / "TWO.M"), before);
  EXPECT_EQ(r.file("ONE.M"), content);
}

// Records are read only within the size the archive measures: an empty
// file, and a device that measures 0 however much it delivers, have no
// closing record.
TEST(Varnox, ArchivesThatMeasureNothingAreIncomplete) {
  const char* const device = testsupport::windows_platform() ? "NUL" : "/dev/zero";
  for (const char* archive : {"ARCHIVE", device}) {
    run r(std::string{}, {archive});
    EXPECT_EQ(r.result.status, 1) << archive;
    EXPECT_EQ(r.out(), "") << archive;
    EXPECT_EQ(r.err(), "VARNO: File entries seem incomplete.") << archive;
  }
}

TEST(Varnox, BrokenRunLengthCodes) {
  struct test_case {
    std::string stored;
    std::uint32_t size;
  };
  const test_case cases[] = {
      {std::string("\x41\x41\x05\x42\x43", 5), 6},  // output full, stored bytes left
      {std::string("\x41\x42\x42", 3), 5},          // count byte missing
  };
  for (const test_case& c : cases) {
    run r(build_archive({{{.name = "A.M", .content = "a"},
                          {.name = "BAD.M", .stored = c.stored, .extracted_size = c.size},
                          {.name = "C.M", .content = "c"}}}));
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.out(), "Extracting A.M...\nExtracting BAD.M...\n");
    EXPECT_EQ(r.err(), "VARNO: Failed to uncompress data");
    EXPECT_EQ(r.written(), std::vector<std::string>{"A.M"});
  }
}

// The zero bytes after a code that ends early read back as zero bytes; a
// large tail is a hole, which takes next to no disk blocks.
TEST(Varnox, CodeThatEndsEarlyLeavesZeroBytes) {
  for (const std::uint32_t size : {4096u, 32u << 20}) {
    run r(build_archive({{{.name = "A.M", .stored = std::string("\x41\x41\x02", 3), .extracted_size = size}}}));
    EXPECT_EQ(r.result.status, 0) << size;
    EXPECT_EQ(r.file("A.M"), std::string(4, 'A') + std::string(size - 4, '\0')) << size;
    struct stat status;
    ASSERT_EQ(stat((r.dir.path / "A.M").c_str(), &status), 0);
    EXPECT_LE(status.st_blocks * 512, 1 << 20) << size;
  }
}

TEST(Varnox, OutputFileThatCannotBeOpened) {
  run r;
  testsupport::write_file(r.dir.path / "ARCHIVE", build_archive({{{.name = "A.M", .content = "a"}, {.name = "B.M", .content = "b"}}}));
  std::filesystem::create_directory(r.dir.path / "B.M");
  r.start({"ARCHIVE"});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.out(), "Extracting A.M...\nExtracting B.M...\n");
  expect_error_report(r.err(), "fopen", testsupport::windows_platform() ? EACCES : EISDIR);
  EXPECT_EQ(r.file("A.M"), "a");
}

// An entry whose file would be the archive: the archive named like the
// entry, by another spelling, or a second name of it. The entries before it
// are written, the archive stays as it was and the run ends there.
TEST(Varnox, TheArchiveItselfIsNeverWritten) {
  struct test_case {
    const char* what;
    const char* archive;  // where the archive is written
    const char* argument;
    const char* second_name;  // a hard link made to it, or null
  };
  const test_case cases[] = {
      {"named like the entry", "TUNE.MMD", "TUNE.MMD", nullptr},
      {"another spelling", "TUNE.MMD", "./TUNE.MMD", nullptr},
      {"a second name in the directory", "ARCHIVE", "ARCHIVE", "TUNE.MMD"},
      {"a second name of an archive elsewhere", "sub/ARCHIVE", "sub/ARCHIVE", "TUNE.MMD"},
  };
  const std::string bytes = build_archive({{{.name = "A.M", .content = "a"},
                                            {.name = "TUNE.MMD", .content = std::string(5000, 't'), .coded = true},
                                            {.name = "C.M", .content = "c"}}});
  for (const test_case& c : cases) {
    run r;
    std::filesystem::create_directory(r.dir.path / "sub");
    testsupport::write_file(r.dir.path / c.archive, bytes);
    if (c.second_name != nullptr) std::filesystem::create_hard_link(r.dir.path / c.archive, r.dir.path / c.second_name);
    r.start({c.argument});
    EXPECT_EQ(r.result.status, 1) << c.what;
    EXPECT_EQ(r.out(), "Extracting A.M...\nExtracting TUNE.MMD...\n") << c.what;
    EXPECT_EQ(r.err(), "VARNO: The archive itself would be overwritten.") << c.what;
    EXPECT_EQ(read_file(r.dir.path / c.archive), bytes) << c.what;
    EXPECT_EQ(r.file("A.M"), "a") << c.what;
    EXPECT_FALSE(std::filesystem::exists(r.dir.path / "C.M")) << c.what;
  }
}

// A name of the current directory taken by a link, a FIFO or a device is
// refused untouched, and nothing is written outside the directory.
TEST(Varnox, OnlyRegularFilesOfTheCurrentDirectoryAreWritten) {
  struct test_case {
    const char* what;
    bool windows;  // a case of Windows, else of POSIX systems
    std::string message;
  };
  const std::string not_regular = "fopen: Not a regular file\n";
  const std::string loop = "fopen: " + std::string(std::strerror(ELOOP)) + "\n";
  const test_case cases[] = {
      {"link to a file outside", false, loop},
      {"dangling link", false, loop},
      {"FIFO without a reader", false, "fopen: " + std::string(std::strerror(ENXIO)) + "\n"},
      {"FIFO with a reader", false, not_regular},
      {"device node", false, not_regular},
      {"device name", true, not_regular},
  };
  for (const test_case& c : cases) {
    if (c.windows != testsupport::windows_platform()) continue;
    run r;
    testsupport::temp_dir elsewhere;
    const std::filesystem::path outside = elsewhere.path / "OUTSIDE";
    const std::string name = c.windows ? "NUL.M" : "X.M";
    const std::filesystem::path place = r.dir.path / name;
    int reader = -1;
    const std::string what = c.what;
    if (what == "link to a file outside") {
      testsupport::write_file(outside, std::string_view("outside"));
      std::filesystem::create_symlink(outside, place);
    } else if (what == "dangling link") {
      std::filesystem::create_symlink(outside, place);
    } else if (what.starts_with("FIFO")) {
      ASSERT_EQ(mkfifo(place.c_str(), 0666), 0);
      if (what == "FIFO with a reader") reader = open(place.c_str(), O_RDONLY | O_NONBLOCK);
    } else if (what == "device node") {
      // A copy of /dev/null; only where this user may make one.
      if (mknod(place.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;
    }
    testsupport::write_file(r.dir.path / "ARCHIVE", build_archive({{{.name = "A.M", .content = "a"},
                                                                    {.name = name, .content = "xyz"},
                                                                    {.name = "C.M", .content = "c"}}}));
    r.start({"ARCHIVE"});
    EXPECT_EQ(r.result.status, 1) << c.what;
    EXPECT_EQ(r.out(), "Extracting A.M...\nExtracting " + name + "...\n") << c.what;
    EXPECT_EQ(r.err(), c.message) << c.what;
    // A device name is no file of the directory.
    const std::vector<std::string> present = c.windows ? std::vector<std::string>{"A.M"}
                                                       : std::vector<std::string>{"A.M", name};
    EXPECT_EQ(r.written(), present) << c.what;
    if (what == "link to a file outside") {
      EXPECT_EQ(read_file(outside), "outside");
    }
    if (what == "dangling link") {
      EXPECT_FALSE(std::filesystem::exists(outside));
    }
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "nothing reached the FIFO";
      close(reader);
    }
  }
}

// A write that fails ends the run, for the file's bytes and for its zero
// tail alike; a file size limit fails them as a full disk would, and what
// was written stays.
TEST(Varnox, WriteFailuresEndTheRun) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "needs a POSIX file size limit";
  struct test_case {
    const char* what;
    archive_entry entry;
    std::string left;  // what the file holds afterwards
  };
  const test_case cases[] = {
      {"the file's bytes", {.name = "FULL.M", .content = std::string(100000, 'f')}, std::string(4096, 'f')},
      {"a zero tail", {.name = "FULL.M", .stored = std::string("\x41\x41\x02", 3), .extracted_size = 100000},
       std::string(4, 'A')},
  };
  for (const test_case& c : cases) {
    run r;
    testsupport::write_file(r.dir.path / "ARCHIVE", build_archive({{c.entry, {.name = "C.M", .content = "c"}}}));
    r.start_in_shell("ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"", {"ARCHIVE"});
    EXPECT_EQ(r.result.status, 1) << c.what;
    EXPECT_EQ(r.out(), "Extracting FULL.M...\n") << c.what;
    expect_error_report(r.err(), "fwrite", EFBIG);
    EXPECT_EQ(r.file("FULL.M"), c.left) << c.what;
    EXPECT_EQ(r.written(), std::vector<std::string>{"FULL.M"}) << c.what;
  }
}

// Standard output that cannot be written (a full disk) makes a run that
// succeeded a failure; a run that failed already keeps its own message.
TEST(Varnox, AFailedStandardOutputIsAFailure) {
  if (!std::filesystem::exists("/dev/full") || testsupport::windows_platform()) GTEST_SKIP() << "needs /dev/full";
  struct test_case {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string full = "fwrite: " + std::string(std::strerror(ENOSPC)) + "\n";
  const test_case cases[] = {
      {"usage", {}, full},
      {"every file written", {"ARCHIVE"}, full},
      {"more lines than a buffer holds", {"MANY"}, full},
      {"a broken archive", {"BROKEN"}, "VARNO: File entries seem incomplete."},
  };
  archive_description many;
  for (int i = 0; i < 500; ++i) many.entries.push_back({.name = "S" + std::to_string(i) + ".M", .content = "s"});
  for (const test_case& c : cases) {
    run r(build_archive({{{.name = "A.M", .content = "a"}}}));
    testsupport::write_file(r.dir.path / "MANY", build_archive(many));
    testsupport::write_file(r.dir.path / "BROKEN", std::string_view("short"));
    r.start_in_shell("exec \"$0\" \"$@\" > /dev/full", c.args);
    EXPECT_EQ(r.result.status, 1) << c.what;
    EXPECT_EQ(r.err(), c.err) << c.what;
  }
}

// An archive of more than 4 GiB (sparse) whose entries pass the checks only
// when its size is measured in 64 bits.
TEST(Varnox, ArchiveBeyondFourGiB) {
  run r;
  const std::filesystem::path path = r.dir.path / "ARCHIVE";
  {
    std::string head = build_archive({{{.name = "BIG.M", .content = std::string(100, 'x')}}});
    std::ofstream out(path, std::ios::binary);
    out << head;
  }
  std::error_code ec;
  std::filesystem::resize_file(path, (std::uintmax_t{1} << 32) + 50, ec);
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  r.start({"ARCHIVE"});
  std::filesystem::remove(path);
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.out(), std::string("Extracting BIG.M...\n") + finished);
  EXPECT_EQ(r.err(), "");
  EXPECT_EQ(r.file("BIG.M"), std::string(100, 'x'));
}

}  // namespace
