#include "common/ascii.h"

#include <gtest/gtest.h>

namespace th02 {
namespace {

TEST(Ascii, FoldsOnlyTheLetters) {
  // The bytes beside A and Z, and bytes above 0x7F (a Shift-JIS pair, the
  // UTF-8 of a full-width A), stay as they are.
  EXPECT_EQ(ascii_lowered(std::string("AZaz@[`{09.")), "azaz@[`{09.");
  EXPECT_EQ(ascii_lowered(std::string("\x83\x41\xEF\xBC\xA1")), "\x83\x61\xEF\xBC\xA1");
  EXPECT_TRUE(ascii_lowered(std::u8string(u8"Song.MID")) == u8"song.mid");  // gtest prints no u8string
}

TEST(Ascii, ComparesIgnoringCase) {
  struct test_case {
    std::string_view a, b;
    bool equal;
  };
  const test_case cases[] = {
      {".MCP", ".mcp", true}, {".McP", ".mCp", true}, {"", "", true},
      {".mcp", ".mcp ", false},  // lengths differ
      {"@", "`", false},         // 0x40 and 0x60 are no letters
      {"[", "{", false},
      {"\xC1", "\xE1", false},   // nor are bytes above 0x7F
  };
  for (const test_case& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace th02
