#include "control_lookup.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "common/ascii.h"
#include "common/hex.h"
#include "file_io.h"
#include "shift_jis.h"

namespace rcp2smf {
namespace {

bool is_ascii(std::span<const std::uint8_t> name) {
  return std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x80; });
}

std::string as_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The entry's name as UTF-8 bytes (on POSIX systems, its bytes).
std::string entry_name(const std::filesystem::path& entry) {
  std::u8string name = entry.filename().u8string();
  return {name.begin(), name.end()};
}

// The first of `candidates` equal to `name` (but for ASCII case when
// `any_case`, the first such by name).
std::optional<std::size_t> find_name(std::string_view name, std::span<const std::string> candidates, bool any_case) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& candidate = candidates[i];
    if (!any_case) {
      if (candidate == name) return i;
      continue;
    }
    if (th02::equal_ignoring_ascii_case(candidate, name) && (!best || candidate < candidates[*best])) best = i;
  }
  return best;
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
  } catch (const std::bad_alloc&) {
    warnings.push_back("control file " + shown + ": " + NOT_ENOUGH_MEMORY);
    return false;
  } catch (const std::exception& failure) {
    // A name the ANSI code page cannot hold, say.
    warnings.push_back("control file " + shown + ": " + failure.what());
    return false;
  }
  if (!read) warnings.push_back("control file " + shown + ": " + read_error_text(error));
  return read;
}

// The names a song gives; a file that is no RCP song names none.
std::vector<control_name> names_in(std::span<const std::uint8_t> song, bool named_mcp) {
  rcp_song header;
  diagnostics ignored;
  if (!read_rcp(song, header, ignored, named_mcp)) return {};
  return control_names(song, header.format);
}

// True, with a warning, when the name is not to be looked up.
bool refused(const control_name& named, std::vector<std::string>& warnings) {
  std::string why = refused_name(named.name);
  if (why.empty()) return false;
  warnings.push_back("control file " + shown_name(named.name) + ": " + why);
  return true;
}

std::string missing_warning(const control_name& named, const std::string& shown, std::string_view where) {
  return "control file " + shown + ": no " + std::string(slot_kind(named.slot)) + " file of that name " +
         std::string(where);
}

// The slot's bytes, read into `out`, taken for the song.
void keep(control_slot slot, const std::string& shown, loaded_controls& out) {
  control_file_bytes file{shown, out.bytes[static_cast<std::size_t>(slot)]};
  switch (slot) {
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
      shown += "\\x" + th02::hex(byte);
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

std::optional<std::size_t> match_control_name(std::span<const std::uint8_t> name,
                                              std::span<const std::string> candidates) {
  const std::string bytes = as_string(name);
  if (auto found = find_name(bytes, candidates, false)) return found;
  if (auto found = find_name(bytes, candidates, true)) return found;
  if (is_ascii(name)) return std::nullopt;
  std::optional<std::string> utf8 = shift_jis_to_utf8(name);
  if (!utf8) return std::nullopt;
  if (auto found = find_name(*utf8, candidates, false)) return found;
  return find_name(*utf8, candidates, true);
}

std::optional<std::filesystem::path> find_control_file(const std::filesystem::path& folder,
                                                       std::span<const std::uint8_t> name) {
  // The name as it stands first, which spares reading the folder for the
  // songs that name their files as they are written.
  if (is_ascii(name)) {
    std::filesystem::path path = folder / std::filesystem::path(as_string(name));
    if (is_file(path)) return path;
  }
  std::error_code error;
  std::filesystem::directory_iterator entries(folder.empty() ? std::filesystem::path(".") : folder, error);
  if (error) return std::nullopt;
  // Only the entries of the name's length, or of its UTF-8 form's, can
  // match: a large folder is not held whole.
  const std::size_t utf8_size = is_ascii(name) ? name.size() : shift_jis_to_utf8(name).value_or("").size();
  std::vector<std::string> names;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    std::string entry = entry_name(entries->path());
    if (entry.size() == name.size() || entry.size() == utf8_size) names.push_back(std::move(entry));
  }
  // An entry that matches but is no file (a folder, say) is passed over
  // for the next that matches.
  while (std::optional<std::size_t> found = match_control_name(name, names)) {
    const std::string& entry = names[*found];
    std::filesystem::path path = folder / std::filesystem::path(std::u8string(entry.begin(), entry.end()));
    if (is_file(path)) return path;
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(*found));
  }
  return std::nullopt;
}

void load_control_files(std::span<const std::uint8_t> song, const std::optional<std::filesystem::path>& folder,
                        loaded_controls& out, bool named_mcp) {
  for (const control_name& named : names_in(song, named_mcp)) {
    if (refused(named, out.warnings)) continue;
    std::string shown = shown_name(named.name);
    if (!folder) {
      out.warnings.push_back("control file " + shown +
                             ": not looked up: a song from standard input has no folder (see --control-dir)");
      continue;
    }
    std::optional<std::filesystem::path> path = find_control_file(*folder, named.name);
    if (!path) {
      std::u8string where = (folder->empty() ? std::filesystem::path(".") : *folder).u8string();
      out.warnings.push_back(missing_warning(named, shown, "in " + std::string(where.begin(), where.end())));
      continue;
    }
    std::vector<std::uint8_t>& bytes = out.bytes[static_cast<std::size_t>(named.slot)];
    if (!read_control_file(*path, shown, bytes, out.warnings)) continue;
    keep(named.slot, shown, out);
  }
}

void take_control_files(std::span<const std::uint8_t> song, std::span<const offered_file> offered,
                        std::string_view where, loaded_controls& out, bool named_mcp) {
  std::vector<std::string> names;
  names.reserve(offered.size());
  for (const offered_file& file : offered) names.push_back(file.name);
  for (const control_name& named : names_in(song, named_mcp)) {
    if (refused(named, out.warnings)) continue;
    std::string shown = shown_name(named.name);
    std::optional<std::size_t> found = match_control_name(named.name, names);
    if (!found) {
      out.warnings.push_back(missing_warning(named, shown, where));
      continue;
    }
    std::span<const std::uint8_t> bytes = offered[*found].bytes;
    bytes = bytes.first(std::min(bytes.size(), CONTROL_FILE_MAX_SIZE));
    out.bytes[static_cast<std::size_t>(named.slot)].assign(bytes.begin(), bytes.end());
    keep(named.slot, shown, out);
  }
}

}  // namespace rcp2smf
