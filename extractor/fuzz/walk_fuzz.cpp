// Runs the whole walk and extraction over arbitrary archive bytes twice: as
// the program does, in a scratch directory of its own that is emptied after
// every input, and held in memory. Both must print the same text, end with
// the same status and make the same files; a difference aborts. The walks
// run with the program's own limits: an input that makes one take much
// memory (the fuzzer's -rss_limit_mb and -malloc_limit_mb) is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive_memory.h"
#include "walk.h"

namespace {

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
}

struct console {
  char* out = nullptr;
  std::size_t out_size = 0;
  char* err = nullptr;
  std::size_t err_size = 0;
};

int walk_as_the_program(const std::uint8_t* data, std::size_t size, console& text) {
  static std::uint8_t empty = 0;
  void* bytes = size == 0 ? &empty : const_cast<std::uint8_t*>(data);
  std::FILE* archive = fmemopen(bytes, size, "rb");
  std::FILE* out = open_memstream(&text.out, &text.out_size);
  std::FILE* err = open_memstream(&text.err, &text.err_size);
  if (archive == nullptr || out == nullptr || err == nullptr) std::abort();
  const int status = varnox::run_walk(archive, out, err);
  std::fclose(archive);
  std::fclose(out);
  std::fclose(err);
  return status;
}

void expect(bool same, const char* what) {
  if (same) return;
  std::fprintf(stderr, "the walk in memory differs from the program's: %s\n", what);
  std::abort();
}

// The last file made of each name is the one the directory holds.
void compare_files(const varnox::memory_walk& result) {
  std::map<std::string, const varnox::music_file*> last;
  for (const varnox::music_file& file : result.files) last[file.name] = &file;
  std::error_code ec;
  std::size_t written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    ++written;
    const auto found = last.find(entry.path().filename().string());
    expect(found != last.end(), "a file written that is not kept");
    if (!found->second->built) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<std::uint8_t>& kept = found->second->bytes;
    expect(bytes == std::string_view(reinterpret_cast<const char*>(kept.data()), kept.size()), "the bytes of a file");
  }
  expect(written == last.size(), "a file kept that is not written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (scratch.empty()) enter_scratch();
  console text;
  const int status = walk_as_the_program(data, size, text);

  varnox::memory_walk result;
  // Small limits, so that an input spends its time on the walk rather than
  // on zero tails.
  varnox::walk_archive_in_memory({data, size}, {.max_entry_size = 1 << 20, .max_total_size = 8 << 20}, result);
  expect(result.status == status, "exit status");
  expect(result.out == std::string_view(text.out, text.out_size), "standard output");
  expect(result.err == std::string_view(text.err, text.err_size), "standard error");
  std::free(text.out);
  std::free(text.err);
  compare_files(result);

  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove(file.path(), ec);
  return 0;
}
