// Runs the whole walk and extraction over arbitrary archive bytes, in a
// scratch directory of its own that is emptied after every input. The walk
// runs with the program's own limits: an input that makes it take much
// memory (the fuzzer's -rss_limit_mb and -malloc_limit_mb) is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "walk.h"

namespace {

std::FILE* sink = nullptr;
std::filesystem::path scratch;

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

// The extracted files land in the current directory: a fresh one, entered
// at the first input only, so that the paths given to the fuzzer (which
// must be absolute) and the logs of a -jobs run stay where they were.
void enter_scratch() {
  std::string dir = (std::filesystem::temp_directory_path() / "varnox_fuzz.XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
    std::perror("scratch directory");
    std::abort();
  }
  scratch = dir;
  std::atexit(remove_scratch);
  sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (scratch.empty()) enter_scratch();
  static std::uint8_t empty = 0;
  void* bytes = size == 0 ? &empty : const_cast<std::uint8_t*>(data);
  std::FILE* archive = fmemopen(bytes, size, "rb");
  if (archive == nullptr) return 0;
  varnox::run_walk(archive, sink, sink);
  std::fclose(archive);
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove(file.path(), ec);
  return 0;
}
