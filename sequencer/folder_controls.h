// The program's place for a song's control files: the song's folder (or the
// one --control-dir names). A run lists each folder once, the first time a
// name is looked up in it, and keeps only the entries whose names could be
// a control file's; every later song of the run looks its names up in that
// listing. Files are opened once each, without waiting, and read only when
// what was opened is a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control_lookup.h"

namespace rcp2smf {

// A folder's entries that could be control files, as UTF-8 names (on
// POSIX systems, their bytes) in the order the folder gives them, and where
// each is by its name with ASCII letters in lower case.
struct folder_listing {
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::size_t>> by_folded_name;
};

// The folders listed in one run, shared by its workers.
struct folder_listings {
  std::mutex lock;
  std::map<std::filesystem::path, folder_listing> folders;
};

// The file in `folder` (the current folder when empty) that the name
// stands for, read up to CONTROL_FILE_MAX_SIZE: its exact name first, then
// match_control_name over the folder's listing, an entry that is no regular
// file passed over for the next that matches.
control_search find_in_folder(folder_listings& listings, const std::filesystem::path& folder,
                              std::span<const std::uint8_t> name, std::vector<std::uint8_t>& bytes, std::string& why);

// What a folder finder looks in; it must outlive the finder.
struct folder_search {
  folder_listings* listings = nullptr;
  std::filesystem::path folder;
};

control_finder folder_control_finder(const folder_search& search);

}  // namespace rcp2smf
