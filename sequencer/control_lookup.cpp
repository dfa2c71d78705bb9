#include "control_lookup.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>

#include "file_io.h"
#include "shift_jis.h"

namespace rcp2smf {
namespace {

bool is_ascii(std::span<const std::uint8_t> name) {
  return std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x80; });
}

std::string as_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_but_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A name as the file system takes it: the Shift-JIS bytes as they are
// (the ANSI code page on Windows), the UTF-8 form as UTF-8.
std::filesystem::path path_of(const std::string& name, bool utf8) {
  if (!utf8) return std::filesystem::path(name);
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The entry's name as UTF-8 bytes (on POSIX systems, its bytes).
std::string entry_name(const std::filesystem::directory_entry& entry) {
  std::u8string name = entry.path().filename().u8string();
  return {name.begin(), name.end()};
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::filesystem::path> find_exactly(const std::filesystem::path& folder, const std::string& name,
                                                  bool utf8) {
  std::filesystem::path path = folder / path_of(name, utf8);
  if (is_file(path)) return path;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ignoring_case(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder, error);
  if (error) return std::nullopt;
  std::optional<std::string> best;
  std::filesystem::path best_path;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    std::string entry = entry_name(*entries);
    if (!equal_but_ascii_case(entry, name) || (best && entry >= *best)) continue;
    std::filesystem::path path = folder / entries->path().filename();
    if (!is_file(path)) continue;
    best = entry;
    best_path = path;
  }
  if (best) return best_path;
  return std::nullopt;
}

std::string_view slot_kind(control_slot slot) {
  switch (slot) {
    case control_slot::cm6:
      return control_kind_name(control_kind::cm6);
    case control_slot::mtd:
      return control_kind_name(control_kind::mtd);
    case control_slot::gsd_a:
    case control_slot::gsd_b:
      break;
  }
  return control_kind_name(control_kind::gsd);
}

// NAME.EXT from an MCP song's 9 bytes, each part cut at a NUL and trimmed;
// no dot without an extension.
std::vector<std::uint8_t> mcp_mtd_name(std::span<const std::uint8_t> slot) {
  if (slot[0] == 0x00 || slot[0] == ' ') return {};
  std::vector<std::uint8_t> name = trimmed_name(slot.first(MCP_MTD_NAME_SIZE));
  std::vector<std::uint8_t> extension = trimmed_name(slot.subspan(MCP_MTD_NAME_SIZE, MCP_MTD_EXTENSION_SIZE));
  if (name.empty()) return {};
  if (!extension.empty()) {
    name.push_back('.');
    name.insert(name.end(), extension.begin(), extension.end());
  }
  return name;
}

// Reads a file found for `slot`; false, with a warning, when it cannot be read.
bool read_control_file(const std::filesystem::path& path, const std::string& shown, std::vector<std::uint8_t>& bytes,
                       std::vector<std::string>& warnings) {
  th02::io_error error;
  bool read = false;
  try {
    read = th02::read_file(path.string(), CONTROL_FILE_MAX_SIZE, bytes, error);
  } catch (const std::exception& failure) {
    // A name the ANSI code page cannot hold, say.
    warnings.push_back("control file " + shown + ": " + failure.what());
    return false;
  }
  if (!read) warnings.push_back("control file " + shown + ": " + read_error_text(error));
  return read;
}

}  // namespace

std::vector<std::uint8_t> trimmed_name(std::span<const std::uint8_t> slot) {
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
  std::span<const slot_at> slots =
      format == rcp_format::rcp3 ? std::span<const slot_at>(rcp3) : std::span<const slot_at>(v2);
  std::vector<control_name> names;
  if (format == rcp_format::mcp) {
    if (file.size() < MCP_MTD_NAME_AT + MCP_MTD_NAME_SIZE + MCP_MTD_EXTENSION_SIZE) return names;
    std::vector<std::uint8_t> name =
        mcp_mtd_name(file.subspan(MCP_MTD_NAME_AT, MCP_MTD_NAME_SIZE + MCP_MTD_EXTENSION_SIZE));
    if (!name.empty()) names.push_back({control_slot::mtd, std::move(name)});
    return names;
  }
  for (const slot_at& slot : slots) {
    if (file.size() < slot.at + slot.size) continue;
    std::vector<std::uint8_t> name = trimmed_name(file.subspan(slot.at, slot.size));
    if (!name.empty()) names.push_back({slot.slot, std::move(name)});
  }
  return names;
}

std::string shown_name(std::span<const std::uint8_t> name) {
  if (std::optional<std::string> utf8 = shift_jis_to_utf8(name)) {
    bool printable = std::none_of(utf8->begin(), utf8->end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (printable) return *utf8;
  }
  std::string shown;
  for (std::uint8_t byte : name) {
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(static_cast<char>(byte));
    } else {
      constexpr char digits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown.push_back(digits[byte >> 4]);
      shown.push_back(digits[byte & 0x0F]);
    }
  }
  return shown;
}

std::string refused_name(std::span<const std::uint8_t> name) {
  // A two-byte Shift-JIS code may end in 5C, the backslash: such a name is
  // judged by its characters.
  std::string text = shift_jis_to_utf8(name).value_or(as_string(name));
  if (text.find_first_of("/\\:") != std::string::npos || text.find("..") != std::string::npos) {
    return "not looked up: a name with '/', '\\', ':' or '..' leads out of the folder";
  }
  return {};
}

std::optional<std::filesystem::path> find_control_file(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> name) {
  std::string bytes = as_string(name);
  if (auto found = find_exactly(folder, bytes, is_ascii(name))) return found;
  if (auto found = find_ignoring_case(folder, bytes)) return found;
  if (is_ascii(name)) return std::nullopt;
  std::optional<std::string> utf8 = shift_jis_to_utf8(name);
  if (!utf8) return std::nullopt;
  if (auto found = find_exactly(folder, *utf8, true)) return found;
  return find_ignoring_case(folder, *utf8);
}

void load_control_files(std::span<const std::uint8_t> song, const std::optional<std::filesystem::path>& folder,
                        loaded_controls& out, bool named_mcp) {
  rcp_song header;
  diagnostics ignored;
  if (!read_rcp(song, header, ignored, named_mcp)) return;
  for (const control_name& named : control_names(song, header.format)) {
    std::string shown = shown_name(named.name);
    std::string refused = refused_name(named.name);
    if (!refused.empty()) {
      out.warnings.push_back("control file " + shown + ": " + refused);
      continue;
    }
    if (!folder) {
      out.warnings.push_back("control file " + shown +
                             ": not looked up: a song from standard input has no folder (see --control-dir)");
      continue;
    }
    std::optional<std::filesystem::path> path = find_control_file(*folder, named.name);
    if (!path) {
      std::u8string where = (folder->empty() ? std::filesystem::path(".") : *folder).u8string();
      out.warnings.push_back("control file " + shown + ": no " + std::string(slot_kind(named.slot)) +
                             " file of that name in " + std::string(where.begin(), where.end()));
      continue;
    }
    std::vector<std::uint8_t>& bytes = out.bytes[static_cast<std::size_t>(named.slot)];
    if (!read_control_file(*path, shown, bytes, out.warnings)) continue;
    control_file_bytes file{shown, bytes};
    switch (named.slot) {
      case control_slot::gsd_a:
        out.files.gsd_a = file;
        break;
      case control_slot::gsd_b:
        out.files.gsd_b = file;
        break;
      case control_slot::cm6:
        out.files.cm6 = file;
        break;
      case control_slot::mtd:
        out.files.mtd = file;
        break;
    }
  }
}

}  // namespace rcp2smf
