#include "folder_controls.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>
#include <system_error>

#include "common/ascii.h"
#include "common/io_text.h"
#include "common/regular_file.h"
#include "common/shift_jis.h"
#include "file_io.h"

namespace rcp2smf {
namespace {

bool is_ascii(std::span<const std::uint8_t> name) {
  return std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b < 0x80; });
}

// True when an entry of this name could be the file a control name stands
// for: as long as a name can be, or, with bytes past ASCII, as long as a
// name's UTF-8 form can be.
bool could_match(const std::string& entry) {
  if (entry.size() <= CONTROL_NAME_MAX_SIZE) return true;
  return entry.size() <= CONTROL_NAME_MAX_UTF8_SIZE &&
         std::any_of(entry.begin(), entry.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}


// The folder's entries that could match; none when it cannot be read.
folder_listing list_folder(const std::filesystem::path& folder) {
  folder_listing listing;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return listing;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    std::u8string name = entries->path().filename().u8string();
    std::string entry(name.begin(), name.end());
    if (!could_match(entry)) continue;
    listing.by_folded_name[th02::ascii_lowered(entry)].push_back(listing.names.size());
    listing.names.push_back(std::move(entry));
  }
  return listing;
}

// The entries of the folder's listing (made on its first use in the run)
// that equal `name` or its UTF-8 form but for ASCII case, in the folder's
// order: the only ones match_control_name can choose.
std::vector<std::string> candidates_for(folder_listings& listings, const std::filesystem::path& folder,
                                        std::span<const std::uint8_t> name) {
  std::vector<std::string> forms{std::string(name.begin(), name.end())};
  if (!is_ascii(name)) {
    if (std::optional<std::string> utf8 = th02::shift_jis_to_utf8(name)) forms.push_back(*utf8);
  }
  std::lock_guard<std::mutex> hold(listings.lock);
  auto place = listings.folders.find(folder);
  if (place == listings.folders.end()) place = listings.folders.emplace(folder, list_folder(folder)).first;
  const folder_listing& listing = place->second;
  std::vector<std::size_t> at;
  for (const std::string& form : forms) {
    auto found = listing.by_folded_name.find(th02::ascii_lowered(form));
    if (found != listing.by_folded_name.end()) at.insert(at.end(), found->second.begin(), found->second.end());
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<std::string> candidates;
  for (std::size_t i : at) candidates.push_back(listing.names[i]);
  return candidates;
}

// Reads `path` when it is a regular file: found, unreadable with `why`, or
// missing when no regular file has that name.
control_search read_candidate(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& why) {
  th02::io_error error;
  th02::regular_read read = th02::regular_read::failed;
  try {
    read = th02::read_regular_file(path.string(), CONTROL_FILE_MAX_SIZE, bytes, error);
  } catch (const std::bad_alloc&) {
    why = NOT_ENOUGH_MEMORY;
    return control_search::unreadable;
  } catch (const std::exception& failure) {
    // A name the ANSI code page cannot hold, say.
    why = failure.what();
    return control_search::unreadable;
  }
  switch (read) {
    case th02::regular_read::read:
      return control_search::found;
    case th02::regular_read::not_regular:
      return control_search::missing;
    case th02::regular_read::failed:
      break;
  }
  why = th02::read_error_text(error);
  return control_search::unreadable;
}

control_search find_through_search(const void* context, std::span<const std::uint8_t> name,
                                   std::vector<std::uint8_t>& bytes, std::string& why) {
  const folder_search& search = *static_cast<const folder_search*>(context);
  return find_in_folder(*search.listings, search.folder, name, bytes, why);
}

}  // namespace

control_search find_in_folder(folder_listings& listings, const std::filesystem::path& given,
                              std::span<const std::uint8_t> name, std::vector<std::uint8_t>& bytes, std::string& why) {
  const std::filesystem::path folder = given.empty() ? std::filesystem::path(".") : given;
  // The name as it stands first, which spares listing the folder for the
  // songs that name their files as they are written.
  if (is_ascii(name)) {
    control_search search =
        read_candidate(folder / std::filesystem::path(std::string(name.begin(), name.end())), bytes, why);
    if (search != control_search::missing) return search;
  }
  std::vector<std::string> names = candidates_for(listings, folder, name);
  // An entry that matches but is no file (a folder, say) is passed over
  // for the next that matches.
  while (std::optional<std::size_t> found = match_control_name(name, names)) {
    const std::string& entry = names[*found];
    control_search search =
        read_candidate(folder / std::filesystem::path(std::u8string(entry.begin(), entry.end())), bytes, why);
    if (search != control_search::missing) return search;
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(*found));
  }
  return control_search::missing;
}

control_finder folder_control_finder(const folder_search& search) {
  std::u8string where = (search.folder.empty() ? std::filesystem::path(".") : search.folder).u8string();
  return {"in " + std::string(where.begin(), where.end()), &search, find_through_search};
}

}  // namespace rcp2smf
