#include "common/console_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace th02 {
namespace {

// Sets LC_ALL for the test and puts it back afterwards.
class ConsoleText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv("LC_ALL")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  static std::string printed(const char* locale) {
    setenv("LC_ALL", locale, 1);
    std::FILE* file = std::tmpfile();
    print_line(file, "\xe3\x83\x95", "\x83\x74");  // フ
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
  }
  std::optional<std::string> saved_;
};

TEST_F(ConsoleText, TheLocaleChoosesTheBytes) {
  EXPECT_EQ(printed("C"), "\x83\x74\n");
  EXPECT_EQ(printed("C.UTF-8"), "\xe3\x83\x95\n");
  EXPECT_EQ(printed("no such locale"), "\x83\x74\n");
}

}  // namespace
}  // namespace th02
