// Finding the control files a song's header names: the names taken from
// their slots, refused when they would lead out of the folder, looked up in
// that one folder (by their bytes, then ignoring ASCII case, as names on the
// sequencer's DOS disks were), and read up to the size of the largest
// layout. Nothing here fails: each file that cannot be had gives a warning
// "control file NAME: what", and the song is converted without it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rcp_file.h"
#include "setup_measure.h"

namespace rcp2smf {

enum class control_slot : std::uint8_t { gsd_a, gsd_b, cm6, mtd };

struct control_name {
  control_slot slot = control_slot::cm6;
  std::vector<std::uint8_t> name;  // the slot's bytes up to a NUL, spaces trimmed; never empty
};

// v2 names 12 bytes of a 16-byte slot.
inline constexpr std::size_t RCP_CONTROL_NAME_SIZE = 12;
inline constexpr std::size_t RCP_CM6_NAME_AT = th02::rcp_layout::RCP_CONTROL_FILES_AT;
inline constexpr std::size_t RCP_GSD_NAME_AT = th02::rcp_layout::RCP_CONTROL_FILES_AT + 16;

// The slot's bytes up to the first NUL, without the spaces on either side.
std::vector<std::uint8_t> trimmed_name(std::span<const std::uint8_t> slot);

// An MCP song names its MTD in 9 bytes: 6 of the name and 3 of the
// extension, without the dot; none when the first is 00 or a space.
inline constexpr std::size_t MCP_MTD_NAME_AT = 0x60;
inline constexpr std::size_t MCP_MTD_NAME_SIZE = 6;
inline constexpr std::size_t MCP_MTD_EXTENSION_SIZE = 3;

// The names a song file's header gives, the empty slots left out: v2, CM6
// and GSD; RCP 3.0, GSD for port A, GSD for port B and CM6; MCP, the MTD.
// The file must be one read_rcp read as `format`.
std::vector<control_name> control_names(std::span<const std::uint8_t> file, rcp_format format);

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

// The file in `folder` the name stands for, by match_control_name over the
// folder's entries. Only regular files (links followed) count.
std::optional<std::filesystem::path> find_control_file(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> name);

// The files of a song, read; `files` refers to `bytes`, so that a
// loaded_controls stays where it was filled.
struct loaded_controls {
  std::array<std::vector<std::uint8_t>, 4> bytes;  // by control_slot
  control_files files;
  std::vector<std::string> warnings;
  loaded_controls() = default;
  loaded_controls(const loaded_controls&) = delete;
  loaded_controls& operator=(const loaded_controls&) = delete;
};

// Looks up and reads every file `song` names in `folder` (the current
// folder when it is empty); a song that is no RCP file names none, and an
// MCP song of two zero bytes is one only when `named_mcp` (its name ends
// in .MCP). Without a folder (a song from standard input) each name gives
// a warning.
void load_control_files(std::span<const std::uint8_t> song, const std::optional<std::filesystem::path>& folder,
                        loaded_controls& out, bool named_mcp = false);

// A control file given by name with its bytes, as a front end holds the
// files a user handed it with the songs.
struct offered_file {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// The same over `offered` in place of a folder: each name the song gives
// is matched among their names, and a name that matches none gives the
// warning "control file NAME: no CM6 file of that name " + `where`. The
// bytes are copied, up to the size of the largest layout.
void take_control_files(std::span<const std::uint8_t> song, std::span<const offered_file> offered,
                        std::string_view where, loaded_controls& out, bool named_mcp = false);

}  // namespace rcp2smf
