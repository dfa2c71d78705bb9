// TEMPORARY: the program's walk run in the module's own file system.
#include "extractor/archive_memory.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <sys/stat.h>

#include "extractor/walk.h"

namespace varnox {
// Writes the archive to a file, runs the stream-based walk on it from a numbered directory, then
// reads the walk's captured output to learn which files to load back into memory. A separate
// function converts MMD bytes to RCP under a set of option letters.
void walk_archive_in_memory(std::span<const std::uint8_t> archive, const memory_walk_options& options, memory_walk& result) {
  result = {};
  mkdir("/walk", 0700);
  static int run = 0;
  // A new number per call keeps one run's relative file names apart from the last run's.
  std::string dir = "/walk/" + std::to_string(++run);
  mkdir(dir.c_str(), 0700);
  chdir(dir.c_str());
  std::FILE* a = std::fopen("/walk/archive", "wb");
  std::fwrite(archive.data(), 1, archive.size(), a);
  std::fclose(a);
  a = std::fopen("/walk/archive", "rb");
  char* ob = nullptr; size_t os = 0; char* eb = nullptr; size_t es = 0;
  std::FILE* out = open_memstream(&ob, &os);
  std::FILE* err = open_memstream(&eb, &es);
  result.status = run_walk(a, out, err);
  std::fclose(a);
  // Closing flushes the memory streams and settles their pointers and sizes, so it must come
  // before the copies below.
  std::fclose(out); std::fclose(err);
  result.out.assign(ob, os); result.err.assign(eb, es);
  std::free(ob); std::free(eb);
  std::istringstream lines(result.out);
  std::string line;
  std::size_t done = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Extracting ", 0) != 0) continue;
    music_file f;
    // Drops the 11-character prefix and three trailing characters: a 19-character line leaves a
    // 5-character name.
    f.name = line.substr(11, line.size() - 14);
    std::ifstream in(f.name, std::ios::binary);
    if (!in) continue;
    f.bytes.assign(std::istreambuf_iterator<char>(in), {});
    result.files.push_back(std::move(f));
    // Only files that opened are counted, from 1; the total is passed as 0.
    if (options.progress) options.progress(options.context, ++done, 0);
  }
}
}

#include "converter/command_line.h"
#include "converter/mmd.h"
#include "converter/options.h"
#include "converter/rcp_image.h"
namespace rcpconv {
bool convert_mmd_bytes(std::span<const std::uint8_t> mmd, std::string_view option_letters, std::vector<std::uint8_t>& rcp, message& failure) {
  unsigned flags = OPT_START;
  apply_option_group("-" + std::string(option_letters), flags);
  // The input is tested only when the flags ask for it.
  if ((flags & OPT_CHECK_MMD) && !looks_like_mmd(mmd)) { failure = message::not_mmd; return false; }
  return convert_mmd_to_rcp(mmd, flags & OPT_CONVERSION_MASK, rcp, failure);
}
}
