// Real songs' chip logs through the model, where a checkout has them beside
// it (they are never part of the project): each renders, sounds, and stays
// within full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "opn_chip_vgm.h"

namespace chips {
namespace {

std::filesystem::path songs_dir() {
  if (const char* dir = std::getenv("TH02_PMD_SONGS"))
    return dir;
#ifdef TH02_PMD_SONGS
  return TH02_PMD_SONGS;
#else
  return {};
#endif
}

TEST(OpnChipVgm, SongsRenderWithinFullScale) {
  const std::filesystem::path dir = songs_dir() / "vgm";
  std::error_code error;
  if (dir.empty() || !std::filesystem::is_directory(dir, error))
    GTEST_SKIP() << "no VGM logs at " << dir;
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".vgm")
      continue;
    testing::vgm_log log;
    ASSERT_TRUE(testing::load_vgm(entry.path().string(), log)) << entry.path();
    opn_chip chip;
    std::uint64_t samples = 0;
    std::uint64_t clipped = 0;
    double sum = 0;
    std::int32_t most = 0;
    testing::play_vgm(log, chip, 60, [&](std::span<const chip_sample> out) {
      for (const chip_sample& s : out) {
        for (std::int32_t v : {s.fm_left, s.fm_right}) {
          sum += static_cast<double>(v) * v;
          most = std::max(most, std::abs(v));
          clipped += (v >= 32767 || v <= -32768) ? 1 : 0;
        }
        ++samples;
      }
    });
    const double rms = std::sqrt(sum / (2.0 * static_cast<double>(samples)));
    ++songs;
    EXPECT_GT(samples, 55466u * 10) << entry.path();
    EXPECT_GT(rms, 100) << entry.path();
    EXPECT_EQ(clipped, 0u) << entry.path();
    RecordProperty(entry.path().stem().string(), "rms " + std::to_string(rms) + " peak " + std::to_string(most));
  }
  EXPECT_GT(songs, 0);
}

}  // namespace
}  // namespace chips
