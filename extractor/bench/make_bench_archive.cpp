// Writes a synthetic archive of music entries for the whole-run benchmark:
// about TOTAL_MIB MiB of extracted music, every other entry run-length coded.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "archive_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: varnox_bench_archive OUT TOTAL_MIB\n", stderr);
    return 2;
  }
  const std::size_t total = static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10)) << 20;
  const char* const extensions[] = {"M", "M2", "M26", "M86", "MMD"};
  std::mt19937 rng(2026);
  varnox::testing::archive_description archive;
  std::size_t sum = 0;
  for (int i = 0; sum < total; ++i) {
    const std::size_t size = std::min<std::size_t>((128 << 10) + rng() % (256 << 10), total - sum);
    varnox::testing::archive_entry entry;
    char name[16];
    std::snprintf(name, sizeof name, "S%04d.%s", i % 10000, extensions[i % 5]);
    entry.name = name;
    entry.coded = i % 2 == 1;
    entry.content.reserve(size);
    while (entry.content.size() < size) {
      // Coded entries: runs among literals, as in music data; plain ones: noise.
      const std::size_t run = entry.coded && rng() % 4 == 0 ? 2 + rng() % 120 : 1;
      entry.content.append(std::min(run, size - entry.content.size()), static_cast<char>(rng()));
    }
    sum += size;
    archive.entries.push_back(std::move(entry));
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << varnox::testing::build_archive(archive);
  std::printf("%zu entries, %zu bytes extracted\n", archive.entries.size(), sum);
  return out ? 0 : 1;
}
