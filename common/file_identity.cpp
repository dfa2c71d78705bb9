#include "common/file_identity.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdint>

namespace th02 {
namespace {

struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

#ifdef _WIN32
// Opened for no access at all, sharing everything, so that it works on a
// file that others hold open; FILE_FLAG_BACKUP_SEMANTICS lets it open a
// directory too.
bool identify(const std::string& name, file_identity& identity) {
  const HANDLE file =
      CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) return false;
  identity.device = information.dwVolumeSerialNumber;
  identity.file = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return true;
}
#else
bool identify(const std::string& name, file_identity& identity) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return false;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.file = static_cast<std::uint64_t>(status.st_ino);
  return true;
}
#endif

}  // namespace

bool is_same_file(const std::string& a, const std::string& b) {
  file_identity first;
  file_identity second;
  return identify(a, first) && identify(b, second) && first == second;
}

}  // namespace th02
