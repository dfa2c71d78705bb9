// The names of the control files a song's header gives, each with the slot
// that names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rcp_file.h"

namespace rcp2smf {

// v2 names 12 bytes of a 16-byte slot.
inline constexpr std::size_t RCP_CONTROL_NAME_SIZE = 12;
inline constexpr std::size_t RCP_CM6_NAME_AT = th02::rcp_layout::RCP_CONTROL_FILES_AT;
inline constexpr std::size_t RCP_GSD_NAME_AT = th02::rcp_layout::RCP_CONTROL_FILES_AT + 16;

// An MCP song names its MTD in 9 bytes: 6 of the name and 3 of the
// extension, without the dot; none when the first is 00 or a space.
inline constexpr std::size_t MCP_MTD_NAME_AT = 0x60;
inline constexpr std::size_t MCP_MTD_NAME_SIZE = 6;
inline constexpr std::size_t MCP_MTD_EXTENSION_SIZE = 3;

// The slot's bytes up to the first NUL, without the spaces on either side.
std::vector<std::uint8_t> trimmed_name(std::span<const std::uint8_t> slot);

// The names a song file's header gives, the empty slots left out: v2, CM6
// and GSD; RCP 3.0, GSD for port A, GSD for port B and CM6; MCP, the MTD.
// The file must be one read_rcp read as `format` (read_rcp keeps them in
// rcp_song::control_names).
std::vector<control_name> control_names(std::span<const std::uint8_t> file, rcp_format format);

}  // namespace rcp2smf
