#include "control_lookup.h"

#include <algorithm>
#include <string_view>

#include "common/ascii.h"
#include "common/hex.h"
#include "common/shift_jis.h"

namespace rcp2smf {
namespace {

bool is_ascii(std::span<const std::uint8_t> name) {
  return std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x80; });
}

std::string as_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }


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

// True, with a warning, when the name is not to be looked up.
bool refused(const control_name& named, std::vector<std::string>& warnings) {
  std::string why = refused_name(named.name);
  if (why.empty()) return false;
  warnings.push_back("control file " + shown_name(named.name) + ": " + why);
  return true;
}

std::string missing_warning(const control_name& named, const std::string& shown, std::string_view where) {
  return "control file " + shown + ": no " + std::string(control_kind_name(slot_kind(named.slot))) +
         " file of that name " + std::string(where);
}

control_search find_offered(const void* context, std::span<const std::uint8_t> name, std::vector<std::uint8_t>& bytes,
                            std::string&) {
  const offered_controls& offered = *static_cast<const offered_controls*>(context);
  std::optional<std::size_t> found = match_control_name(name, offered.names);
  if (!found) return control_search::missing;
  std::span<const std::uint8_t> file = offered.files[*found].bytes;
  file = file.first(std::min(file.size(), CONTROL_FILE_MAX_SIZE));
  bytes.assign(file.begin(), file.end());
  return control_search::found;
}

}  // namespace

std::string shown_name(std::span<const std::uint8_t> name) {
  if (std::optional<std::string> utf8 = th02::shift_jis_to_utf8(name)) {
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
  std::string text = th02::shift_jis_to_utf8(name).value_or(as_string(name));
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
  std::optional<std::string> utf8 = th02::shift_jis_to_utf8(name);
  if (!utf8) return std::nullopt;
  if (auto found = find_name(*utf8, candidates, false)) return found;
  return find_name(*utf8, candidates, true);
}

void load_control_files(std::span<const control_name> names, const control_finder* finder, loaded_controls& out) {
  for (const control_name& named : names) {
    if (refused(named, out.warnings)) continue;
    std::string shown = shown_name(named.name);
    if (finder == nullptr) {
      out.warnings.push_back("control file " + shown +
                             ": not looked up: a song from standard input has no folder (see --control-dir)");
      continue;
    }
    std::vector<std::uint8_t>& bytes = out.bytes[static_cast<std::size_t>(named.slot)];
    std::string why;
    switch (finder->find(finder->context, named.name, bytes, why)) {
      case control_search::found:
        out.files[named.slot] = control_file_bytes{shown, bytes};
        break;
      case control_search::missing:
        out.warnings.push_back(missing_warning(named, shown, finder->where));
        break;
      case control_search::unreadable:
        out.warnings.push_back("control file " + shown + ": " + why);
        break;
    }
  }
}

offered_controls offer_control_files(std::span<const control_file_bytes> files) {
  offered_controls offered{files, {}};
  offered.names.reserve(files.size());
  for (const control_file_bytes& file : files) offered.names.push_back(file.name);
  return offered;
}

control_finder offered_control_finder(const offered_controls& offered, std::string where) {
  return {std::move(where), &offered, find_offered};
}

}  // namespace rcp2smf
