/*
 * Checks the naming of a collection's outputs and the search for collisions with tables of cases,
 * run through the functions that collection.h declares. No file is created: the paths are only
 * compared as names.
 */
#include "collection.h"

#include <gtest/gtest.h>

#include <vector>

namespace rcp2smf {
namespace {

TEST(Collection, EachOutputIsTheInputsOwnNameInTheFolder) {
  struct name_case {
    const char* input;
    const char* output;  // nullptr: the input names no file
  };
  // A leading dot does not start an extension, so .hidden gains .mid instead of being replaced by
  // it, and two.dots.r36 loses only its last part.
  const name_case cases[] = {
      {"SONG.RCP", "out/SONG.mid"},   {"a/b/x.G36", "out/x.mid"}, {"noextension", "out/noextension.mid"},
      {"two.dots.r36", "out/two.dots.mid"}, {".hidden", "out/.hidden.mid"}, {"song.mid", "out/song.mid"},
      {"folder/", nullptr},           {"..", nullptr},            {"", nullptr},
  };
  for (const name_case& c : cases) {
    auto output = collection_output_path("out", c.input);
    if (c.output == nullptr) {
      EXPECT_FALSE(output) << c.input;
    } else {
      // ASSERT ends the test here, since the next line dereferences the result.
      ASSERT_TRUE(output) << c.input;
      EXPECT_EQ(output->generic_string(), c.output) << c.input;
    }
  }
}

TEST(Collection, NamesCollideIgnoringTheCaseOfAsciiLetters) {
  using paths = std::vector<std::filesystem::path>;
  using found = std::optional<std::pair<std::size_t, std::size_t>>;
  struct collision_case {
    paths outputs;
    found collision;
  };
  // The last case's bytes 0x89 and 0xA9 differ by 0x20, just as ASCII capitals and small letters
  // do, so folding by that bit alone would wrongly match them.
  const collision_case cases[] = {
      {{}, std::nullopt},
      {{"d/a.mid", "d/b.mid", "d/ab.mid"}, std::nullopt},
      {{"d/X.mid", "d/y.mid", "d/x.MID"}, found{{0, 2}}},
      // The first input that collides with one before it.
      {{"d/a.mid", "d/b.mid", "d/B.mid", "d/A.mid"}, found{{1, 2}}},
      {{"d/s.mid", "d/s.mid"}, found{{0, 1}}},
      // Letters beyond ASCII keep their case.
      {{"d/\xC3\x89.mid", "d/\xC3\xA9.mid"}, std::nullopt},
  };
  for (const collision_case& c : cases) EXPECT_EQ(first_name_collision(c.outputs), c.collision);
  // The folders differ too: only the file names count.
  EXPECT_TRUE(same_name_ignoring_case("a/Song.MID", "b/sONG.mid"));
  EXPECT_FALSE(same_name_ignoring_case("a/song1.mid", "a/song2.mid"));
}

}  // namespace
}  // namespace rcp2smf
