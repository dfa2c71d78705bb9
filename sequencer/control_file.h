// The sound-module control files a song names: CM6 (an MT-32 or CM-64
// memory dump), GSD (an SC-55's GS setup) and MTD (the MT-32 dump of MCP
// songs). Each is a fixed layout behind a "COME ON MUSIC" signature; what
// the module receives from it is a list of Roland DT1 exclusive messages,
// built here in the order the sequencer sends them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rcp2smf {

enum class control_kind : std::uint8_t { cm6, gsd, mtd };

// "CM6", "GSD", "MTD".
std::string_view control_kind_name(control_kind kind);

// Where a song names a control file: v2 names a CM6 and a GSD, RCP 3.0 a
// GSD for each port and a CM6, MCP an MTD.
enum class control_slot : std::uint8_t { gsd_a, gsd_b, cm6, mtd };
inline constexpr std::size_t CONTROL_SLOTS = 4;

// The kind of file a slot names.
control_kind slot_kind(control_slot slot);

// A name a song gives a control file, and the slot that gives it.
struct control_name {
  control_slot slot = control_slot::cm6;
  std::vector<std::uint8_t> name;  // the slot's bytes up to a NUL, spaces trimmed; never empty
};

// A control file's bytes by its name: one a song named, or one a user
// handed a front end with the songs.
struct control_file_bytes {
  std::string name;
  std::span<const std::uint8_t> bytes;
};

// The layouts' sizes. A CM6 is read up to its PCM system area; the six
// bytes after it are never sent, and files without them are accepted.
inline constexpr std::size_t CM6_SIZE = 0x5849;
inline constexpr std::size_t CM6_MIN_SIZE = 0x5843;
inline constexpr std::size_t GSD_SIZE = 0xA71;
inline constexpr std::size_t MTD_SIZE = 0x4FE0;
// No control file is read past this: bytes after the layout are never used.
inline constexpr std::size_t CONTROL_FILE_MAX_SIZE = CM6_SIZE;

// MTD: the 64 user patches of 8 bytes that an MCP program change of
// 128-191 loads into patch memory when it is played.
inline constexpr std::size_t MTD_USER_PATCHES_AT = 0x0DE0;
inline constexpr std::size_t MTD_USER_PATCH_SIZE = 8;

// Roland model IDs.
inline constexpr std::uint8_t MODEL_MT32 = 0x16;
inline constexpr std::uint8_t MODEL_GS = 0x42;

// The resets sent before the setup: GS reset (mode set to GS) and an
// MT-32 reset, each a DT1 with its one data byte.
inline constexpr std::array<std::uint8_t, 11> GS_RESET{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40,
                                                       0x00, 0x7F, 0x00, 0x41, 0xF7};
inline constexpr std::array<std::uint8_t, 11> MT32_RESET{0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F,
                                                         0x00, 0x00, 0x00, 0x01, 0xF7};

// One complete exclusive message, F0 to F7.
using sysex_message = std::vector<std::uint8_t>;

// Empty when `file` holds a control file of `kind`: its signatures, and
// bytes up to the end of its layout. Otherwise what is wrong with it
// ("not a CM6 file", "too short for a GSD file: 100 of 2673 bytes").
std::string check_control_file(control_kind kind, std::span<const std::uint8_t> file);

// The kind whose signatures `file` carries, its layout whole or not: a
// GSD, or an MT-32 dump, an MTD when it is of an MTD's size but too short
// for a CM6; nothing for any other file.
std::optional<control_kind> signed_control_kind(std::span<const std::uint8_t> file);

// A 21-bit device address, 7 bits a byte: aH << 14 | aM << 7 | aL.
using device_address = std::uint32_t;
constexpr device_address address_of(std::uint8_t high, std::uint8_t middle, std::uint8_t low) {
  return static_cast<device_address>(high) << 14 | static_cast<device_address>(middle) << 7 | low;
}

// F0 41 10 <model> 12 aH aM aL <data> <checksum> F7, device ID 10. Data
// bytes keep their low 7 bits, so that a damaged file still gives messages
// that end at their F7.
sysex_message roland_dt1(std::uint8_t model, device_address address, std::span<const std::uint8_t> data);

// The messages of `file` as a file of `kind`: false, with `why` as
// check_control_file says it, when it is not one.
bool control_messages(control_kind kind, std::span<const std::uint8_t> file, std::vector<sysex_message>& messages,
                      std::string& why);

}  // namespace rcp2smf
