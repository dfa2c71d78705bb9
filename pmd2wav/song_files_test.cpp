#include "song_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace pmd2wav {
namespace {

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
}

}  // namespace
}  // namespace pmd2wav
