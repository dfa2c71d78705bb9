// Finding the control files a song's header names: each name refused when
// it would lead out of its folder, then looked up where the front end keeps
// the song's companions (the song's folder for the program, the files
// dropped with it for the page: a control_finder), by its bytes, then
// ignoring ASCII case, as names on the sequencer's DOS disks were, and read
// up to the size of the largest layout. Nothing here fails: each file that
// cannot be had gives a warning "control file NAME: what", and the song is
// converted without it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control_names.h"
#include "rcp_file.h"
#include "setup_measure.h"

namespace rcp2smf {

// The name as text: its UTF-8 form, or, when its bytes are no Shift-JIS,
// its ASCII with every other byte as \xNN.
std::string shown_name(std::span<const std::uint8_t> name);

// Why the name is not looked up (it names a path: '/', '\', ':' or ".."),
// or empty.
std::string refused_name(std::span<const std::uint8_t> name);

// Which of `candidates` (file names as bytes: UTF-8, or a POSIX file
// system's own) the name stands for: one equal to its bytes (the first
// such), then one equal to them but for ASCII case (the first such by
// name); a name that is not ASCII the same way as its Shift-JIS bytes, then
// as their UTF-8 form.
std::optional<std::size_t> match_control_name(std::span<const std::uint8_t> name,
                                              std::span<const std::string> candidates);

// The longest name a song gives a control file (RCP 3.0's 16 bytes), and
// the longest UTF-8 form of such a name: a file name longer than these
// never matches.
inline constexpr std::size_t CONTROL_NAME_MAX_SIZE = 16;
inline constexpr std::size_t CONTROL_NAME_MAX_UTF8_SIZE = 3 * CONTROL_NAME_MAX_SIZE;

// What looking a name up found.
enum class control_search {
  found,       // `bytes` holds the file, up to CONTROL_FILE_MAX_SIZE
  missing,     // no file of that name
  unreadable,  // `why` says what kept it from being read
};

// Where a front end finds the control files a song names.
struct control_finder {
  // How the warning for a missing file ends: "in DIR", say.
  std::string where;
  const void* context = nullptr;
  control_search (*find)(const void* context, std::span<const std::uint8_t> name, std::vector<std::uint8_t>& bytes,
                         std::string& why) = nullptr;
};

// The files of a song, read; `files` refers to `bytes`, so that a
// loaded_controls stays where it was filled.
struct loaded_controls {
  std::array<std::vector<std::uint8_t>, CONTROL_SLOTS> bytes;  // by control_slot
  control_files files;
  std::vector<std::string> warnings;
  loaded_controls() = default;
  loaded_controls(const loaded_controls&) = delete;
  loaded_controls& operator=(const loaded_controls&) = delete;
};

// Looks up and reads the files `names` gives through `finder`. Without a
// finder (a song from standard input, which has no folder) each name gives
// a warning.
void load_control_files(std::span<const control_name> names, const control_finder* finder, loaded_controls& out);

// Control files a user handed a front end with the songs, with their names
// as the lookup matches them.
struct offered_controls {
  std::span<const control_file_bytes> files;
  std::vector<std::string> names;
};

offered_controls offer_control_files(std::span<const control_file_bytes> files);

// A finder among `offered`, which must outlive it; `where` ends the warning
// for a name that matches none.
control_finder offered_control_finder(const offered_controls& offered, std::string where);

}  // namespace rcp2smf
