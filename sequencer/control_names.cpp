/*
 * Reads the control file names out of a song file's raw header bytes. The format picks the path:
 * an MCP song has one split name that is joined with a dot, while the others walk a table of fixed
 * offsets. On both paths the bytes go through the same trimming, and a name that comes out empty
 * is dropped, so the result may hold no entries.
 */
#include "control_names.h"

#include <algorithm>
#include <array>

namespace rcp2smf {
namespace {

// NAME.EXT from an MCP song's 9 bytes, each part cut at a NUL and trimmed;
// no dot without an extension.
std::vector<std::uint8_t> mcp_mtd_name(std::span<const std::uint8_t> slot) {
  if (slot[0] == 0x00 || slot[0] == ' ') return {};
  // The two parts are trimmed apart, so padding inside the 9 bytes goes: "SONG  MTD" gives
  // "SONG.MTD".
  std::vector<std::uint8_t> name = trimmed_name(slot.first(MCP_MTD_NAME_SIZE));
  std::vector<std::uint8_t> extension = trimmed_name(slot.subspan(MCP_MTD_NAME_SIZE, MCP_MTD_EXTENSION_SIZE));
  if (name.empty()) return {};
  if (!extension.empty()) {
    name.push_back('.');
    name.insert(name.end(), extension.begin(), extension.end());
  }
  return name;
}

}  // namespace

std::vector<std::uint8_t> trimmed_name(std::span<const std::uint8_t> slot) {
  // The cut at the NUL comes first, so bytes after it never count, and spaces just before it are
  // trimmed as trailing ones.
  auto end = std::find(slot.begin(), slot.end(), std::uint8_t{0});
  auto begin = slot.begin();
  while (begin != end && *begin == ' ') ++begin;
  while (end != begin && end[-1] == ' ') --end;
  return {begin, end};
}

std::vector<control_name> control_names(std::span<const std::uint8_t> file, rcp_format format) {
  struct slot_at {
    control_slot slot;
    std::size_t at;
    std::size_t size;
  };
  const std::array<slot_at, 2> v2{{{control_slot::cm6, RCP_CM6_NAME_AT, RCP_CONTROL_NAME_SIZE},
                                   {control_slot::gsd_a, RCP_GSD_NAME_AT, RCP_CONTROL_NAME_SIZE}}};
  const std::array<slot_at, 3> rcp3{
      {{control_slot::gsd_a, RCP3_CONTROL_FILES_AT, RCP3_CONTROL_FILE_SIZE},
       {control_slot::gsd_b, RCP3_CONTROL_FILES_AT + RCP3_CONTROL_FILE_SIZE, RCP3_CONTROL_FILE_SIZE},
       {control_slot::cm6, RCP3_CONTROL_FILES_AT + 2 * RCP3_CONTROL_FILE_SIZE, RCP3_CONTROL_FILE_SIZE}}};
  // The spans view the local arrays, so they are good only within this call.
  std::span<const slot_at> slots =
      format == rcp_format::rcp3 ? std::span<const slot_at>(rcp3) : std::span<const slot_at>(v2);
  std::vector<control_name> names;
  if (format == rcp_format::mcp) {
    // subspan needs its range to lie inside the file, so the length is checked first.
    if (file.size() < MCP_MTD_NAME_AT + MCP_MTD_NAME_SIZE + MCP_MTD_EXTENSION_SIZE) return names;
    std::vector<std::uint8_t> name =
        mcp_mtd_name(file.subspan(MCP_MTD_NAME_AT, MCP_MTD_NAME_SIZE + MCP_MTD_EXTENSION_SIZE));
    if (!name.empty()) names.push_back({control_slot::mtd, std::move(name)});
    return names;
  }
  for (const slot_at& slot : slots) {
    // A slot the file is too short to hold is skipped like an empty one, without an error.
    if (file.size() < slot.at + slot.size) continue;
    std::vector<std::uint8_t> name = trimmed_name(file.subspan(slot.at, slot.size));
    if (!name.empty()) names.push_back({slot.slot, std::move(name)});
  }
  return names;
}

}  // namespace rcp2smf
