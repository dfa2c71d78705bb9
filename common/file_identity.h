// Whether two names name one file, however each is spelt: another path to
// it, a symbolic or hard link, or other letter case where the file system
// ignores case. Files are told apart by their identity, not their names: the
// device and inode number, or on Windows the volume serial number and the
// file index.
#pragma once

#include <string>

namespace th02 {

// Names are bytes as the C library's fopen takes them (on Windows, text in
// the ANSI code page); links are followed. False when either name names no
// file, or one whose identity cannot be had (a device, on Windows).
bool is_same_file(const std::string& a, const std::string& b);

}  // namespace th02
