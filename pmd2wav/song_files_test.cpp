#include "song_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pmd2wav {
namespace {

// A PMD song's header: target byte, eleven part offsets, the rhythm table's.
std::vector<std::uint8_t> pmd_song(std::uint8_t target, std::uint16_t first, std::size_t size) {
  std::vector<std::uint8_t> file(std::max<std::size_t>(size, 25), 0x80);
  file[0] = target;
  for (int i = 0; i < 12; ++i) {
    const std::uint16_t offset = static_cast<std::uint16_t>(first + i);
    file[1 + 2 * i] = static_cast<std::uint8_t>(offset);
    file[2 + 2 * i] = static_cast<std::uint8_t>(offset >> 8);
  }
  file.resize(size);  // a file cut inside its header
  return file;
}

TEST(SongFiles, KnowsSongsByTheirStart) {
  EXPECT_TRUE(looks_like_vgm(std::vector<std::uint8_t>{'V', 'g', 'm', ' ', 0}));
  EXPECT_TRUE(looks_like_vgm(std::vector<std::uint8_t>{0x1F, 0x8B, 8}));
  EXPECT_FALSE(looks_like_vgm(std::vector<std::uint8_t>{'V', 'g', 'm'}));
  EXPECT_FALSE(looks_like_vgm(std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));

  EXPECT_TRUE(has_pmd_extension("a/STAGE1.M"));
  EXPECT_TRUE(has_pmd_extension("song.m2"));
  EXPECT_TRUE(has_pmd_extension("song.M26"));
  EXPECT_TRUE(has_pmd_extension("song.m86"));
  EXPECT_FALSE(has_pmd_extension("song.mid"));
  EXPECT_FALSE(has_pmd_extension("song.M3"));
  EXPECT_FALSE(has_pmd_extension("M"));

  EXPECT_TRUE(looks_like_pmd_song(pmd_song(0, 0x18, 100), 100));
  EXPECT_TRUE(looks_like_pmd_song(pmd_song(0xFF, 0x1A, 100), 100));
  EXPECT_FALSE(looks_like_pmd_song(pmd_song(0x10, 0x18, 100), 100));  // no such target
  EXPECT_FALSE(looks_like_pmd_song(pmd_song(0, 0x1C, 100), 100));     // no such header size
  EXPECT_FALSE(looks_like_pmd_song(pmd_song(0, 0x18, 0x1D), 0x1D));   // the table's offset past the end
  EXPECT_FALSE(looks_like_pmd_song(pmd_song(0, 0x18, 20), 20));       // no whole header
  EXPECT_TRUE(looks_like_pmd_song(pmd_song(0, 0x18, 40), 4000));      // a head of a longer file
}

}  // namespace
}  // namespace pmd2wav
