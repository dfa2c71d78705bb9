#include "control_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control_builder.h"
#include "folder_controls.h"
#include "rcp_builder.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;
using bytes = std::vector<std::uint8_t>;

bytes text(std::string_view s) { return {s.begin(), s.end()}; }

// `name` into the header slot at `at`, of `size` bytes, the rest zero.
void put_name(bytes& song, std::size_t at, std::size_t size, const bytes& name) {
  std::fill(song.begin() + static_cast<std::ptrdiff_t>(at), song.begin() + static_cast<std::ptrdiff_t>(at + size), 0);
  std::copy(name.begin(), name.end(), song.begin() + static_cast<std::ptrdiff_t>(at));
}

bytes v2_song(const bytes& cm6, const bytes& gsd) {
  bytes song = build_rcp({note(60, 48, 48, 100)});
  put_name(song, 0x1C6, 16, cm6);
  put_name(song, 0x1D6, 16, gsd);
  return song;
}

// The song's control files looked up in `folder` as the program looks
// them up; without a folder, as for a song from standard input.
void load_control_files(const bytes& song, const std::optional<std::filesystem::path>& folder, loaded_controls& out,
                        bool named_mcp = false) {
  rcp_song parsed;
  diagnostics ignored;
  if (!read_rcp(song, parsed, ignored, named_mcp)) return;
  folder_listings listings;
  const folder_search search{&listings, folder.value_or(std::filesystem::path())};
  const control_finder finder = folder_control_finder(search);
  load_control_files(parsed.control_names, folder ? &finder : nullptr, out);
}

// The same among files handed over with the song, as the page has them.
void take_control_files(const bytes& song, std::span<const control_file_bytes> files, std::string_view WHERE,
                        loaded_controls& out, bool named_mcp = false) {
  rcp_song parsed;
  diagnostics ignored;
  if (!read_rcp(song, parsed, ignored, named_mcp)) return;
  const offered_controls offered = offer_control_files(files);
  const control_finder finder = offered_control_finder(offered, std::string(WHERE));
  load_control_files(parsed.control_names, &finder, out);
}

struct scratch_dir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("rcp2smf_control_lookup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  scratch_dir() { std::filesystem::create_directories(path); }
  ~scratch_dir() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const bytes& content) const {
    std::ofstream out(path / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
};

TEST(ControlLookup, NamesAreCutAtANulAndTrimmed) {
  const std::pair<bytes, bytes> cases[] = {
      {text("SONG.CM6    "), text("SONG.CM6")},
      {text("  SONG.CM6"), text("SONG.CM6")},
      {bytes{'A', '.', 'G', 'S', 'D', 0, 'X', 'Y'}, text("A.GSD")},
      {bytes{0, 'A', '.', 'G', 'S', 'D'}, bytes{}},
      {text("            "), bytes{}},
      {text("MY SONG.CM6"), text("MY SONG.CM6")},
  };
  for (const auto& [slot, expected] : cases) EXPECT_EQ(trimmed_name(slot), expected);
}

TEST(ControlLookup, SlotsByFormat) {
  // v2: CM6 then GSD, 12 bytes each; what stands after them is not read.
  bytes song = v2_song(text("ABCDEFGH.CM6XXXX"), text("SONG.GSD"));
  std::vector<control_name> names = control_names(song, rcp_format::v2);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].slot, control_slot::cm6);
  EXPECT_EQ(names[0].name, text("ABCDEFGH.CM6"));
  EXPECT_EQ(names[1].slot, control_slot::gsd_a);
  EXPECT_EQ(names[1].name, text("SONG.GSD"));
  // An empty slot names nothing.
  EXPECT_EQ(control_names(v2_song({}, text("SONG.GSD")), rcp_format::v2).size(), 1u);

  // RCP 3.0: GSD for port A, GSD for port B, CM6, 16 bytes each.
  bytes song3 = build_rcp3({rcp3_note(60, 48, 48, 100)});
  put_name(song3, 0x298, 16, text("PORT_A_SETUP.GSD"));
  put_name(song3, 0x2A8, 16, text("B.GSD"));
  put_name(song3, 0x2B8, 16, text("SONG.CM6"));
  names = control_names(song3, rcp_format::rcp3);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].slot, control_slot::gsd_a);
  EXPECT_EQ(names[0].name, text("PORT_A_SETUP.GSD"));
  EXPECT_EQ(names[1].slot, control_slot::gsd_b);
  EXPECT_EQ(names[1].name, text("B.GSD"));
  EXPECT_EQ(names[2].slot, control_slot::cm6);
  EXPECT_EQ(names[2].name, text("SONG.CM6"));
}

// MCP: the MTD's name in 6 + 3 bytes at 0x60, NAME.EXT.
TEST(ControlLookup, McpSongsNameTheirMtd) {
  const std::pair<bytes, bytes> cases[] = {
      {text("SONG  MTD"), text("SONG.MTD")},
      {bytes{'A', 'B', 0, 0, 0, 0, 'M', 'T', 'D'}, text("AB.MTD")},
      {text("SETUP1MTD"), text("SETUP1.MTD")},
      {text("NAME     "), text("NAME")},
      {text(" SONG MTD"), {}},  // a space first: no file
      {bytes{0, 'O', 'N', 'G', ' ', ' ', 'M', 'T', 'D'}, {}},
      {text("      MTD"), {}},
  };
  for (const auto& [slot, expected] : cases) {
    bytes song = build_mcp({});
    put_name(song, MCP_MTD_NAME_AT, 9, slot);
    std::vector<control_name> names = control_names(song, rcp_format::mcp);
    if (expected.empty()) {
      EXPECT_TRUE(names.empty()) << ::testing::PrintToString(slot);
      continue;
    }
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(slot);
    EXPECT_EQ(names[0].slot, control_slot::mtd);
    EXPECT_EQ(names[0].name, expected);
  }

  // Found beside the song ignoring case; a song of two zero bytes only by
  // its .MCP name.
  scratch_dir dir;
  bytes mtd = build_mtd();
  dir.write("song.mtd", mtd);
  mcp_song_description description;
  description.signature = {0, 0};
  bytes song = build_mcp(description);
  put_name(song, MCP_MTD_NAME_AT, 9, text("SONG  MTD"));
  loaded_controls unnamed;
  load_control_files(song, dir.path, unnamed);
  EXPECT_FALSE(unnamed.files[control_slot::mtd]);
  loaded_controls loaded;
  load_control_files(song, dir.path, loaded, true);
  EXPECT_TRUE(loaded.warnings.empty()) << ::testing::PrintToString(loaded.warnings);
  ASSERT_TRUE(loaded.files[control_slot::mtd]);
  EXPECT_EQ(loaded.files[control_slot::mtd]->name, "SONG.MTD");
  EXPECT_EQ(bytes(loaded.files[control_slot::mtd]->bytes.begin(), loaded.files[control_slot::mtd]->bytes.end()), mtd);
}

TEST(ControlLookup, NamesThatLeadOutOfTheFolderAreRefused) {
  const std::pair<bytes, bool> cases[] = {
      {text("SONG.CM6"), false},
      {text("../SONG.CM6"), true},
      {text("SUB/SONG.CM6"), true},
      {text("SUB\\SONG.CM6"), true},
      {text("C:SONG.CM6"), true},
      {text(".."), true},
      {text("A..CM6"), true},
      {text(".CM6"), false},
      // 83 5C is a katakana: its trail byte is no backslash.
      {bytes{0x83, 0x5C, '.', 'C', 'M', '6'}, false},
      // 81 5F is the full-width backslash, a character of its own.
      {bytes{0x81, 0x5F, '.', 'C', 'M', '6'}, false},
      // No Shift-JIS: judged by its bytes.
      {bytes{0x80, '\\', 'A'}, true},
  };
  for (const auto& [name, refused] : cases) {
    EXPECT_EQ(!refused_name(name).empty(), refused) << shown_name(name);
  }
}

TEST(ControlLookup, ShownNames) {
  EXPECT_EQ(shown_name(text("SONG.CM6")), "SONG.CM6");
  EXPECT_EQ(shown_name(bytes{0x8B, 0xC8, '.', 'C', 'M', '6'}), "\xE6\x9B\xB2.CM6");
  EXPECT_EQ(shown_name(bytes{'A', 0x80, 0x1B, 'B'}), "A\\x80\\x1BB");
}

TEST(ControlLookup, MatchesNamesByBytesThenIgnoringAsciiCase) {
  const std::vector<std::string> names{
      "song.cm6", "SONG.GSD", "Song.GSD", "\xE6\x9B\xB2.CM6", "\x8B\xC8.GSD", "\xE6\x9B\xB2.gsd", "\x8B\xC8.gsd",
  };
  struct case_t {
    bytes name;
    std::optional<std::size_t> found;
  };
  const case_t cases[] = {
      {text("song.cm6"), 0},
      {text("SONG.CM6"), 0},
      {text("SONG.GSD"), 1},  // the exact name first
      {text("Song.GSD"), 2},
      {text("song.gsd"), 1},  // the first of two by name, wherever it stands
      {text("song.cm"), std::nullopt},
      {text("SONG.CM6 "), std::nullopt},
      {bytes{0x8B, 0xC8, '.', 'C', 'M', '6'}, 3},  // as UTF-8
      {bytes{0x8B, 0xC8, '.', 'c', 'm', '6'}, 3},
      {bytes{0x8B, 0xC8, '.', 'G', 'S', 'D'}, 4},  // its bytes before their UTF-8 form
      {bytes{0x8B, 0xC8, '.', 'g', 's', 'd'}, 6},
      {bytes{0x80, '.', 'C', 'M', '6'}, std::nullopt},  // no Shift-JIS: its bytes alone
  };
  for (const case_t& c : cases) EXPECT_EQ(match_control_name(c.name, names), c.found) << shown_name(c.name);
  EXPECT_EQ(match_control_name(text("SONG.CM6"), std::vector<std::string>{}), std::nullopt);
  // Equal names: the first.
  EXPECT_EQ(match_control_name(text("A.CM6"), std::vector<std::string>{"B", "A.CM6", "A.CM6"}), 1u);
}

TEST(ControlLookup, FindsByBytesThenIgnoringAsciiCase) {
  scratch_dir dir;
  dir.write("song.cm6", {1});
  dir.write("SONG.GSD", {2});
  dir.write("Song.GSD", {3});
  dir.write("\xE6\x9B\xB2.CM6", {4});  // a UTF-8 name
  dir.write("\x8B\xC8.GSD", {5});      // a Shift-JIS name
  std::filesystem::create_directory(dir.path / "DIR.CM6");
  struct case_t {
    bytes name;
    std::optional<std::string> found;
  };
  const case_t cases[] = {
      {text("song.cm6"), "song.cm6"},
      {text("SONG.CM6"), "song.cm6"},
      {text("Song.Cm6"), "song.cm6"},
      {text("SONG.GSD"), "SONG.GSD"},  // the exact name first
      {text("Song.GSD"), "Song.GSD"},
      {text("song.gsd"), "SONG.GSD"},  // the first of two by name
      {text("OTHER.CM6"), std::nullopt},
      {text("song.cm"), std::nullopt},
      {text("DIR.CM6"), std::nullopt},  // a folder is no file
      {text("dir.cm6"), std::nullopt},
      {bytes{0x8B, 0xC8, '.', 'C', 'M', '6'}, "\xE6\x9B\xB2.CM6"},  // as UTF-8
      {bytes{0x8B, 0xC8, '.', 'c', 'm', '6'}, "\xE6\x9B\xB2.CM6"},
      {bytes{0x8B, 0xC8, '.', 'G', 'S', 'D'}, "\x8B\xC8.GSD"},  // as its bytes
  };
  folder_listings listings;
  for (const case_t& c : cases) {
    // Each file holds bytes of its own.
    bytes found;
    std::string why;
    const control_search search = find_in_folder(listings, dir.path, c.name, found, why);
    ASSERT_EQ(search == control_search::found, c.found.has_value()) << shown_name(c.name);
    if (c.found) {
      std::ifstream file(dir.path / *c.found, std::ios::binary);
      const bytes expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(found, expected) << shown_name(c.name);
    }
  }
  // The folder was listed once for all the names.
  EXPECT_EQ(listings.folders.size(), 1u);
}

TEST(ControlLookup, PassesOverWhatIsNoRegularFileWithoutWaiting) {
  scratch_dir dir;
  // A FIFO without a writer, which an open that waits would hang on, and a
  // link to it: neither is read, and the next entry of the name is.
  ASSERT_EQ(mkfifo((dir.path / "SONG.CM6").c_str(), 0600), 0);
  std::filesystem::create_symlink("SONG.CM6", dir.path / "LINK.CM6");
  dir.write("song.cm6", {7});
  folder_listings listings;
  bytes found;
  std::string why;
  EXPECT_EQ(find_in_folder(listings, dir.path, text("SONG.CM6"), found, why), control_search::found);
  EXPECT_EQ(found, bytes{7});
  EXPECT_EQ(find_in_folder(listings, dir.path, text("LINK.CM6"), found, why), control_search::missing);
}

TEST(ControlLookup, ListsOnlyNamesThatCouldMatch) {
  scratch_dir dir;
  dir.write("A_NAME_OF_16.CM6", {1});
  dir.write("A_NAME_OF_SEVENTEEN.CM6", {2});
  folder_listings listings;
  bytes found;
  std::string why;
  EXPECT_EQ(find_in_folder(listings, dir.path, text("a_name_of_16.cm6"), found, why), control_search::found);
  ASSERT_EQ(listings.folders.size(), 1u);
  EXPECT_EQ(listings.folders.begin()->second.names, std::vector<std::string>{"A_NAME_OF_16.CM6"});
}

TEST(ControlLookup, LoadsWhatItFindsAndWarnsOfTheRest) {
  scratch_dir dir;
  bytes cm6 = build_cm6();
  bytes large = build_gsd();
  large.resize(CONTROL_FILE_MAX_SIZE + 1000, 0x11);
  dir.write("song.cm6", cm6);
  dir.write("SONG.GSD", large);
  {
    loaded_controls loaded;
    load_control_files(v2_song(text("SONG.CM6"), text("song.gsd")), dir.path, loaded);
    EXPECT_TRUE(loaded.warnings.empty()) << ::testing::PrintToString(loaded.warnings);
    ASSERT_TRUE(loaded.files[control_slot::cm6]);
    ASSERT_TRUE(loaded.files[control_slot::gsd_a]);
    EXPECT_FALSE(loaded.files[control_slot::gsd_b]);
    EXPECT_EQ(loaded.files[control_slot::cm6]->name, "SONG.CM6");
    EXPECT_EQ(bytes(loaded.files[control_slot::cm6]->bytes.begin(), loaded.files[control_slot::cm6]->bytes.end()), cm6);
    // Bytes past the largest layout are not read.
    EXPECT_EQ(loaded.files[control_slot::gsd_a]->bytes.size(), CONTROL_FILE_MAX_SIZE);
  }
  {
    loaded_controls loaded;
    load_control_files(v2_song(text("NONE.CM6"), text("../SONG.GSD")), dir.path, loaded);
    std::u8string WHERE = dir.path.u8string();
    EXPECT_EQ(loaded.warnings,
              (std::vector<std::string>{
                  "control file NONE.CM6: no CM6 file of that name in " + std::string(WHERE.begin(), WHERE.end()),
                  "control file ../SONG.GSD: not looked up: a name with '/', '\\', ':' or '..' leads out of the "
                  "folder"}));
    EXPECT_FALSE(loaded.files[control_slot::cm6]);
    EXPECT_FALSE(loaded.files[control_slot::gsd_a]);
  }
  {
    // Without a folder, nothing is looked up.
    loaded_controls loaded;
    load_control_files(v2_song(text("SONG.CM6"), {}), std::nullopt, loaded);
    EXPECT_EQ(loaded.warnings, (std::vector<std::string>{"control file SONG.CM6: not looked up: a song from "
                                                         "standard input has no folder (see --control-dir)"}));
    EXPECT_FALSE(loaded.files[control_slot::cm6]);
  }
  {
    // A song without names, and a file that is no song.
    loaded_controls loaded;
    load_control_files(build_rcp({note(60, 48, 48, 100)}), dir.path, loaded);
    load_control_files(cm6, dir.path, loaded);
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_FALSE(loaded.files[control_slot::cm6]);
  }
}

TEST(ControlLookup, TakesOfferedFilesByName) {
  bytes cm6 = build_cm6();
  bytes large = build_gsd();
  large.resize(CONTROL_FILE_MAX_SIZE + 1000, 0x11);
  const bytes tiny{1, 2};
  const std::vector<control_file_bytes> offered{{"song.cm6", cm6}, {"Song.Gsd", large}, {"B.GSD", tiny}};
  constexpr std::string_view WHERE = "among the files given";
  {
    loaded_controls loaded;
    take_control_files(v2_song(text("SONG.CM6"), text("SONG.GSD")), offered, WHERE, loaded);
    EXPECT_TRUE(loaded.warnings.empty()) << ::testing::PrintToString(loaded.warnings);
    ASSERT_TRUE(loaded.files[control_slot::cm6]);
    ASSERT_TRUE(loaded.files[control_slot::gsd_a]);
    EXPECT_EQ(loaded.files[control_slot::cm6]->name, "SONG.CM6");
    EXPECT_EQ(bytes(loaded.files[control_slot::cm6]->bytes.begin(), loaded.files[control_slot::cm6]->bytes.end()), cm6);
    EXPECT_NE(loaded.files[control_slot::cm6]->bytes.data(), cm6.data());  // a copy of its own
    EXPECT_EQ(loaded.files[control_slot::gsd_a]->bytes.size(), CONTROL_FILE_MAX_SIZE);
  }
  {
    loaded_controls loaded;
    take_control_files(v2_song(text("NONE.CM6"), text("../B.GSD")), offered, WHERE, loaded);
    EXPECT_EQ(loaded.warnings,
              (std::vector<std::string>{
                  "control file NONE.CM6: no CM6 file of that name among the files given",
                  "control file ../B.GSD: not looked up: a name with '/', '\\', ':' or '..' leads out of the "
                  "folder"}));
    EXPECT_FALSE(loaded.files[control_slot::cm6]);
    EXPECT_FALSE(loaded.files[control_slot::gsd_a]);
  }
  {
    // RCP 3.0: both ports may name one file.
    bytes song3 = build_rcp3({rcp3_note(60, 48, 48, 100)});
    put_name(song3, 0x298, 16, text("b.gsd"));
    put_name(song3, 0x2A8, 16, text("B.GSD"));
    loaded_controls loaded;
    take_control_files(song3, offered, WHERE, loaded);
    EXPECT_TRUE(loaded.warnings.empty()) << ::testing::PrintToString(loaded.warnings);
    ASSERT_TRUE(loaded.files[control_slot::gsd_a] && loaded.files[control_slot::gsd_b]);
    EXPECT_EQ(loaded.files[control_slot::gsd_a]->name, "b.gsd");
    EXPECT_EQ(bytes(loaded.files[control_slot::gsd_b]->bytes.begin(), loaded.files[control_slot::gsd_b]->bytes.end()), (bytes{1, 2}));
  }
  {
    loaded_controls loaded;
    take_control_files(cm6, offered, WHERE, loaded);  // no song
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_FALSE(loaded.files[control_slot::cm6]);
  }
}

}  // namespace
}  // namespace rcp2smf
