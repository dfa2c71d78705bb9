// Which file a name or an open stream stands for, however it is spelt:
// another path to it, a symbolic or hard link, or other letter case where
// the file system ignores case. Files are told apart by their identity, not
// their names: the device and inode numbers on POSIX systems, the volume
// serial number and file index on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace th02 {

struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The identity of the file `name` names, links followed. False when it
// names no file, or one without an identity (on Windows a device). `name`
// is bytes as the C library's fopen takes them (on Windows, text in the
// ANSI code page).
bool identify_name(const std::string& name, file_identity& identity);

// The identity of the file behind `stream`; false when it has none that a
// file written could share (a memory stream; on Windows a pipe or device).
bool identify_stream(std::FILE* stream, file_identity& identity);

#ifdef _WIN32
// The identity of the file behind a Windows HANDLE, and its attributes
// when `attributes` is given; false for a device or a pipe.
bool identify_handle(void* handle, file_identity& identity, unsigned long* attributes = nullptr);
#endif

// Whether both names name one file; false when either has no identity.
bool is_same_file(const std::string& a, const std::string& b);

}  // namespace th02
