#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

// Sets E2E_PLATFORM for one test and puts back what was there.
struct platform_setting {
  std::optional<std::string> saved;
  explicit platform_setting(const char* platform) {
    if (const char* value = std::getenv("E2E_PLATFORM")) saved = value;
    setenv("E2E_PLATFORM", platform, 1);
  }
  ~platform_setting() {
    if (saved) {
      setenv("E2E_PLATFORM", saved->c_str(), 1);
    } else {
      unsetenv("E2E_PLATFORM");
    }
  }
};

TEST(ConsoleText, OnlyWindowsLineEndsBecomeLineFeeds) {
  const std::string text = "a\r\nb\rc\r\r\n\n";
  {
    platform_setting linux_build("linux");
    EXPECT_EQ(console_text(text), text);
  }
  platform_setting windows_build("windows");
  EXPECT_EQ(console_text(text), "a\nb\rc\r\n\n");
}

TEST(RunProgramOnTerminal, ShowsWhatATerminalShows) {
  if (windows_platform()) GTEST_SKIP() << "runs a Linux shell";
  temp_dir dir;
  const run_result result = run_program_on_terminal(
      "/bin/sh",
      {"-c", "[ -t 1 ] && [ -t 2 ] && [ ! -t 0 ] && pwd && "
             "printf 'a\\033[?25lb\\033]0;title\\007c\\n' && printf 'e\\n' >&2; exit 3"},
      dir.path);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, dir.path.string() + "\nabc\ne\n");
  EXPECT_EQ(result.err, "");
}

TEST(HostName, ShiftJisNamesAreSpelledInUtf8ForWindows) {
  const std::string hyou = "\x95\x5C";  // 表, its trail byte is 0x5C
  {
    platform_setting linux_build("linux");
    EXPECT_EQ(host_name(hyou + ".MMD"), hyou + ".MMD");
    EXPECT_EQ(host_name("\x83"), "\x83");
  }
  platform_setting windows_build("windows");
  EXPECT_EQ(host_name("SONG.MMD"), "SONG.MMD");
  EXPECT_EQ(host_name(hyou + ".MMD"), "\xE8\xA1\xA8.MMD");
  // Code page 932 keeps 0x5C and 0x7E ASCII; half-width katakana.
  EXPECT_EQ(host_name("A\\B~"), "A\\B~");
  EXPECT_EQ(host_name("\xB1"), "\xEF\xBD\xB1");
  // A lead byte without its trail byte is no name on Windows.
  EXPECT_EQ(host_name("\x83"), std::nullopt);
  EXPECT_EQ(host_name("\x83.MMD"), std::nullopt);
}

TEST(SystemErrorText, WindowsTextsForFileErrors) {
  platform_setting windows_build("windows");
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(system_error_text(EACCES), "Permission denied");
  EXPECT_EQ(system_error_text(EISDIR), "Is a directory");
  EXPECT_EQ(system_error_text(ENOSPC), "No space left on device");
}

}  // namespace
}  // namespace testsupport
