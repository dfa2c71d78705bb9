// VARNOX run as a user runs it, in a fresh directory, on archives built from
// readable descriptions.
#include <gtest/gtest.h>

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
    result = testsupport::run_program(testsupport::program_path("VARNOX_EXE", VARNOX_DEFAULT_EXE), args, dir.path);
  }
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

TEST(Varnox, EmptyArchiveIsIncomplete) {
  run r(std::string{});
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.out(), "");
  EXPECT_EQ(r.err(), "VARNO: File entries seem incomplete.");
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

TEST(Varnox, CodeThatEndsEarlyLeavesZeroBytes) {
  run r(build_archive({{{.name = "A.M", .stored = std::string("\x41\x41\x02", 3), .extracted_size = 4096}}}));
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.file("A.M"), std::string(4, 'A') + std::string(4092, '\0'));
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

// A full disk shows in the write of a large file or, for a small one, only
// when the file is closed: both end the run as failures.
TEST(Varnox, FullDiskIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  struct test_case {
    std::size_t size;
    const char* word;
  };
  for (const test_case c : {test_case{10, "fclose"}, test_case{1 << 20, "fwrite"}}) {
    run r;
    testsupport::write_file(r.dir.path / "ARCHIVE", build_archive({{{.name = "FULL.M", .content = std::string(c.size, 'f')}}}));
    std::filesystem::create_symlink("/dev/full", r.dir.path / "FULL.M");
    r.start({"ARCHIVE"});
    EXPECT_EQ(r.result.status, 1) << c.word;
    EXPECT_EQ(r.out(), "Extracting FULL.M...\n") << c.word;
    expect_error_report(r.err(), c.word, ENOSPC);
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
