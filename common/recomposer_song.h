// Telling a Recomposer song (RCP, R36, G36, G18, MCP) by its first bytes,
// and an MCP song by its name too: for rcp2smf, which reads them, and for
// the programs that must not write over one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace th02 {

// RCP 3.0's signature (G36, G18); v2's is rcp_layout::RCP_SIGNATURE.
inline constexpr std::string_view RCP3_SIGNATURE = "COME ON MUSIC RECOMPOSER RCP3.0";
// An MCP song's header, the bytes a song is told by at most.
inline constexpr std::size_t MCP_HEADER_SIZE = 0x100;

// The file begins with the signature "M1" or "MC". (Some begin with two
// zero bytes, which many other files do too: only the caller, knowing the
// file's name, can tell.)
bool has_mcp_signature(std::span<const std::uint8_t> file);

// A name ending in ".mcp", in any case.
bool has_mcp_extension(const std::filesystem::path& path);

// Whether the first bytes of a file (MCP_HEADER_SIZE of them will do) are
// a Recomposer song's: a signature, or for a file named as an MCP song
// (`named_mcp`) a full header beginning with two zero bytes.
bool looks_like_rcp_song(std::span<const std::uint8_t> head, bool named_mcp);

}  // namespace th02
