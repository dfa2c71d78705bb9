#include "common/file_identity.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace th02 {

#ifdef _WIN32

bool identify_handle(void* handle, file_identity& identity, unsigned long* attributes) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity = {information.dwVolumeSerialNumber,
              (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
  if (attributes != nullptr) *attributes = information.dwFileAttributes;
  return true;
}

// Opened for no access at all, sharing everything, so that it works on a
// file that others hold open; FILE_FLAG_BACKUP_SEMANTICS lets it open a
// directory too.
bool identify_name(const std::string& name, file_identity& identity) {
  const HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = identify_handle(file, identity);
  CloseHandle(file);
  return known;
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return false;
  const intptr_t os_handle = _get_osfhandle(descriptor);
  if (os_handle == -1 || os_handle == -2) return false;
  return identify_handle(reinterpret_cast<HANDLE>(os_handle), identity);
}

#else

namespace {

file_identity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

bool identify_name(const std::string& name, file_identity& identity) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return false;
  identity = identity_of(status);
  return true;
}

bool identify_stream(std::FILE* stream, file_identity& identity) {
  const int descriptor = fileno(stream);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return false;
  identity = identity_of(status);
  return true;
}

#endif

bool is_same_file(const std::string& a, const std::string& b) {
  file_identity first;
  file_identity second;
  return identify_name(a, first) && identify_name(b, second) && first == second;
}

}  // namespace th02
