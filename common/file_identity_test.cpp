#include "common/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;
using testsupport::temp_dir;

TEST(IsSameFile, TellsFilesByIdentityNotByName) {
  temp_dir dir;
  const fs::path a = dir.path / "a";
  testsupport::write_file(a, std::string("same bytes"));
  testsupport::write_file(dir.path / "b", std::string("same bytes"));
  fs::create_directory(dir.path / "sub");
  fs::create_hard_link(a, dir.path / "hard");
  fs::create_symlink("a", dir.path / "soft");
  fs::create_symlink("missing", dir.path / "dangling");

  const struct {
    std::string other;  // in `dir`, compared with "a" there
    bool same;
  } cases[] = {
      {"a", true},
      {"./a", true},
      {"sub/../a", true},
      {"sub/../sub/.././a", true},
      {"hard", true},
      {"soft", true},
      {"b", false},  // a copy is another file
      {"sub", false},
      {"missing", false},
      {"dangling", false},
  };
  const std::string in = dir.path.string() + "/";
  for (const auto& c : cases) {
    EXPECT_EQ(is_same_file(in + "a", in + c.other), c.same) << c.other;
    EXPECT_EQ(is_same_file(in + c.other, in + "a"), c.same) << c.other;
  }
  EXPECT_FALSE(is_same_file(in + "missing", in + "missing"));
  EXPECT_TRUE(is_same_file(in + "sub", in + "sub/."));
}

}  // namespace
}  // namespace th02
