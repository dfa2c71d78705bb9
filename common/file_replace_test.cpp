#include "common/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fifo.h"
#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using testsupport::list_dir;
using testsupport::temp_dir;

// The i / 4096 term makes each block of 4096 bytes start one higher than the one before, so that
// pieces written twice or out of order do not look alike.
bytes pattern(std::size_t size) {
  bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return b;
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

// Uses lstat, so a symbolic link is reported as itself and not as what it leads to. The result
// holds the file type as well as the permissions: callers mask it or pass it to the S_IS macros.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

TEST(ReplaceFile, WritesThePiecesAndLeavesNothingElse) {
  temp_dir dir;
  const fs::path out = dir.path / "out.mid";
  testsupport::write_file(out, std::string("old contents"));
  // The empty piece in the middle must add nothing and must not end the writing.
  const bytes first = {'a', 'b'}, empty, last = pattern(100'000);
  const std::span<const std::uint8_t> pieces[] = {first, empty, last};
  io_error error;
  ASSERT_TRUE(replace_file(out, pieces, error));
  EXPECT_EQ(testsupport::read_file(out), "ab" + text_of(last));
  // The overload for a single span, with two bytes over a file of 100,002: nothing of the longer
  // contents may remain.
  ASSERT_TRUE(replace_file(out, first, error));
  EXPECT_EQ(testsupport::read_file(out), "ab");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.mid"});
}

// A source of `count` pieces of `piece`, failing (with ENOSPC) at piece
// `fail_at` when it is below `count`.
struct counted_source {
  bytes piece;
  int count = 0;
  // `given` starts at 0 and only grows, so -1 is never reached and the source does not fail.
  int fail_at = -1;
  // Successful calls so far, the one that gave the empty last piece included.
  int given = 0;
};

// The piece points into the source's own bytes, so the source must outlive the writing. Failure is
// tested before the count: with count 5 and fail_at 3, calls one to three give a piece and the
// fourth fails.
bool next_counted(void* context, std::span<const std::uint8_t>& piece, io_error& error) {
  auto& source = *static_cast<counted_source*>(context);
  if (source.given == source.fail_at) return io_failed(error, io_operation::write, ENOSPC);
  piece = source.given < source.count ? std::span<const std::uint8_t>(source.piece) : std::span<const std::uint8_t>();
  ++source.given;
  return true;
}

TEST(ReplaceFile, FromASourceAPieceAtATime) {
  temp_dir dir;
  const fs::path out = dir.path / "out.wav";
  testsupport::write_file(out, std::string("old contents"));
  counted_source made{pattern(3000), 50};
  io_error error;
  ASSERT_TRUE(replace_file_from(out, piece_source{next_counted, &made}, error));
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += text_of(made.piece);
  EXPECT_EQ(testsupport::read_file(out), expected);
  // Fifty pieces and the empty one that ends them; the source is not asked again after that.
  EXPECT_EQ(made.given, 51);

  // A source that fails leaves the file as it was, and no temporary file.
  counted_source failing{pattern(10), 5, 3};
  // Three pieces have already gone to the temporary file when the source fails, so this also
  // checks that a partly written file is thrown away and that the source's own error reaches the
  // caller.
  EXPECT_FALSE(replace_file_from(out, piece_source{next_counted, &failing}, error));
  EXPECT_EQ(error.operation, io_operation::write);
  EXPECT_EQ(error.error_number, ENOSPC);
  EXPECT_EQ(testsupport::read_file(out), expected);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"out.wav"});
}

TEST(ReplaceFile, AFailureLeavesTheFolderAsItWas) {
  temp_dir dir;
  const bytes data = {1, 2, 3};
  io_error error;
  // The folder itself does not exist, so it is the creation of the temporary file that fails.
  EXPECT_FALSE(replace_file(dir.path / "missing" / "out.mid", data, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, ENOENT);
  EXPECT_TRUE(list_dir(dir.path).empty());

  // A directory in the way is refused before anything is made.
  fs::create_directory(dir.path / "taken.mid");
  EXPECT_FALSE(replace_file(dir.path / "taken.mid", data, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir.path / "taken.mid"));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"taken.mid"});
}

// What a watch is told, and what the temporary file is while it is told.
struct watched {
  // In the order they came: "made NAME", then "gone".
  std::vector<std::string> calls;
  fs::path temporary;
  bool regular = false;
};

// The callbacks are plain function pointers and can capture nothing, so `seen` reaches them
// through the context. It must live as long as the watch is in use.
temporary_file_watch watch_of(watched& seen) {
  temporary_file_watch watch;
  watch.made = [](void* context, const fs::path& temporary) {
    auto& seen = *static_cast<watched*>(context);
    seen.calls.push_back("made " + temporary.filename().string());
    seen.temporary = temporary;
    struct stat status {};
    // A size of 0 shows that the watch is told before any byte is written.
    seen.regular = lstat(temporary.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
  };
  watch.gone = [](void* context) { static_cast<watched*>(context)->calls.push_back("gone"); };
  watch.context = &seen;
  return watch;
}

TEST(ReplaceFile, TheWatchSeesTheTemporaryFileComeAndGo) {
  temp_dir dir;
  const bytes data = pattern(5000);
  const std::span<const std::uint8_t> pieces[] = {data};
  // The usual suffix, ".tmp" and six digits, would make 260 characters, over the common limit of
  // 255, although the name alone fits. This forces the change to the short form.
  const std::string long_name(250, 'n');  // a name that leaves no room for a suffix
  for (const std::string& name : {std::string("out.mid"), long_name}) {
    SCOPED_TRACE(name.size());
    watched seen;
    const temporary_file_watch watch = watch_of(seen);
    io_error error;
    ASSERT_TRUE(replace_file(dir.path / name, pieces, error, &watch)) << error.error_number;
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls[1], "gone");
    EXPECT_EQ(seen.temporary.parent_path(), dir.path);
    EXPECT_TRUE(seen.regular) << "a new, empty file when it is made";
    const std::string temporary = seen.temporary.filename().string();
    if (name == long_name) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The short name is "tmp" and six digits, 9 characters; the usual one below is 7 + 4 + 6 =
      // 17.
      EXPECT_EQ(temporary.rfind("tmp", 0), 0u) << temporary;
      EXPECT_EQ(temporary.size(), 9u);
    } else {
      EXPECT_EQ(temporary.rfind("out.mid.tmp", 0), 0u) << temporary;
      EXPECT_EQ(temporary.size(), 17u);
    }
    EXPECT_EQ(testsupport::read_file(dir.path / name), text_of(data));
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{name});
    fs::remove(dir.path / name);
  }

  // A write that fails once the file is made (a file size limit): the file
  // is removed and the watch told; a directory in the way is refused first.
  fs::create_directory(dir.path / "taken.mid");
  for (const char* name : {"big.mid", "taken.mid"}) {
    SCOPED_TRACE(name);
    watched seen;
    const temporary_file_watch watch = watch_of(seen);
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // The data is 5000 bytes long, so the limit is met in the middle of the writing, after the
    // temporary file has been made.
    limit.rlim_cur = 1000;
    // Passing the limit raises SIGXFSZ, which by default ends the program. Ignored, it lets the
    // write fail with EFBIG.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    io_error error;
    const bool replaced = replace_file(dir.path / name, pieces, error, &watch);
    // Put back before any check, so that the limit does not also apply to what the test program
    // itself writes.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(replaced);
    if (std::string(name) == "big.mid") {
      EXPECT_EQ(error.operation, io_operation::write);
      EXPECT_EQ(error.error_number, EFBIG);
      ASSERT_EQ(seen.calls.size(), 2u);
      EXPECT_EQ(seen.calls[1], "gone");
    } else {
      EXPECT_EQ(error.error_number, EISDIR);
      // No calls at all: the directory is found before a temporary file is created.
      EXPECT_TRUE(seen.calls.empty());
    }
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"taken.mid"});
  }
}

TEST(ReplaceFile, NamesTooLongAreSaidToBe) {
  temp_dir dir;
  io_error error;
  // Unlike the name of 250 characters above, this one is itself too long, and the look at the
  // target already fails. A shorter temporary name would not help.
  EXPECT_FALSE(replace_file(dir.path / std::string(300, 'n'), bytes{1}, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, ENAMETOOLONG);
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(ReplaceFile, TheReplacedFileHandsOnItsPermissions) {
  temp_dir dir;
  const fs::path out = dir.path / "out.mid";
  // Fixed so that the mode of a new file can be foretold: 0666 without 022 is 0644.
  const mode_t old_mask = umask(022);
  const bytes data = {1, 2, 3};
  io_error error;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
    testsupport::write_file(out, std::string("old"));
    // The set-user-ID bit is added to see it dropped, as only the nine rwx bits are handed on.
    // 0600 takes bits away from what a new file would get and 0755 adds some, so neither can come
    // from the umask.
    ASSERT_EQ(chmod(out.c_str(), mode | S_ISUID), 0);
    ASSERT_TRUE(replace_file(out, data, error)) << error.error_number;
    EXPECT_EQ(mode_of(out) & 07777, mode) << "rwx bits kept, the set-user-ID bit not";
    EXPECT_EQ(testsupport::read_file(out), text_of(data));
  }
  // A new file gets what the umask leaves.
  fs::remove(out);
  // With the old file removed there is nothing to take permissions from.
  ASSERT_TRUE(replace_file(out, data, error));
  EXPECT_EQ(mode_of(out) & 07777, mode_t{0644});
  umask(old_mask);
}

TEST(ReplaceFile, ALinkIsFollowedAndStays) {
  temp_dir dir;
  fs::create_directory(dir.path / "elsewhere");
  const fs::path target = dir.path / "elsewhere" / "real.mid";
  testsupport::write_file(target, std::string("old"));
  chmod(target.c_str(), 0640);
  // A relative link is resolved from the folder the link is in, not from the current directory of
  // the process.
  fs::create_symlink("elsewhere/real.mid", dir.path / "hop.mid");
  fs::create_symlink(dir.path / "hop.mid", dir.path / "link.mid");  // a chain: absolute, then relative
  fs::create_symlink("elsewhere/new.mid", dir.path / "dangling.mid");
  const bytes data = {4, 5, 6};
  io_error error;
  ASSERT_TRUE(replace_file(dir.path / "link.mid", data, error)) << error.error_number;
  EXPECT_EQ(testsupport::read_file(target), text_of(data));
  // The mode is that of the file at the end of the chain, not of the links.
  EXPECT_EQ(mode_of(target) & 0777, mode_t{0640});
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.mid"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "hop.mid"));
  // A link to no file: the file it names is made.
  ASSERT_TRUE(replace_file(dir.path / "dangling.mid", data, error)) << error.error_number;
  EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.mid"));
  EXPECT_EQ(testsupport::read_file(dir.path / "elsewhere" / "new.mid"), text_of(data));
  // The temporary file belongs in the folder of the real file. Both folders are listed, so one
  // left in either would show.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"dangling.mid", "elsewhere", "hop.mid", "link.mid"}));
  EXPECT_EQ(list_dir(dir.path / "elsewhere"), (std::vector<std::string>{"new.mid", "real.mid"}));

  // A loop of links.
  fs::create_symlink("loop2", dir.path / "loop1");
  fs::create_symlink("loop1", dir.path / "loop2");
  // Looking at a link without following it succeeds each time, so the loop is noticed only by the
  // count of links followed, which gives up after 40.
  EXPECT_FALSE(replace_file(dir.path / "loop1", data, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, ELOOP);
}

// A FIFO and a device are written as they are: never replaced by a
// regular file.
TEST(ReplaceFile, SpecialFilesAreWrittenInPlace) {
  temp_dir dir;
  const bytes data = pattern(300'000);
  io_error error;

  const fs::path fifo = dir.path / "fifo.mid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::fifo_reader reader(fifo);
  EXPECT_TRUE(replace_file(fifo, data, error)) << error.error_number;
  EXPECT_EQ(reader.finish(), text_of(data));
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));

  const fs::path device = dir.path / "null";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    EXPECT_TRUE(replace_file(device, data, error)) << error.error_number;
    EXPECT_TRUE(S_ISCHR(mode_of(device)));
    // Also through a link.
    fs::create_symlink("null", dir.path / "link");
    EXPECT_TRUE(replace_file(dir.path / "link", data, error)) << error.error_number;
    EXPECT_TRUE(S_ISCHR(mode_of(device)));
    EXPECT_TRUE(fs::is_symlink(dir.path / "link"));
  }
  if (fs::exists("/dev/full")) {
    EXPECT_FALSE(replace_file("/dev/full", data, error));
    EXPECT_EQ(error.operation, io_operation::write);
    EXPECT_EQ(error.error_number, ENOSPC);
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
  }
  EXPECT_EQ(list_dir(dir.path).size(), fs::exists(device) ? 3u : 1u) << "no temporary file left";
}

// The kernel's links to open files lead to no path that could be replaced:
// what is behind them is written in place, and nothing is made under the
// link's text.
TEST(ReplaceFile, LinksToOpenFilesAreWrittenThrough) {
#ifndef __linux__
  GTEST_SKIP() << "Linux's /proc/self/fd";
#endif
  temp_dir dir;
  const bytes data = pattern(5000);
  io_error error;

  // A deleted file: its link reads "NAME (deleted)". It is emptied first.
  const fs::path gone = dir.path / "gone.mid";
  const int file = open(gone.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  // Longer than the 5000 new bytes: if the file were not emptied first, its size would stay 9000
  // and the check below would see it.
  const std::string old(9000, 'x');
  ASSERT_EQ(write(file, old.data(), old.size()), static_cast<ssize_t>(old.size()));
  ASSERT_EQ(unlink(gone.c_str()), 0);
  // The link's text names no existing file, yet the system still reaches the open file through it.
  // That difference is what selects writing in place.
  const fs::path link = "/proc/self/fd/" + std::to_string(file);
  ASSERT_TRUE(replace_file(link, data, error)) << error.error_number;
  struct stat status {};
  ASSERT_EQ(fstat(file, &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(data.size()));
  std::string back(data.size(), '\0');
  // Reads from offset 0 whatever the descriptor's own position, which the 9000 bytes written above
  // have moved to their end.
  EXPECT_EQ(pread(file, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, text_of(data));
  close(file);
  // Following the text would have made a file called "gone.mid (deleted)" here.
  EXPECT_TRUE(list_dir(dir.path).empty());

  // A pipe: its link reads "pipe:[N]".
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t count;
    while ((count = read(ends[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(count));
  });
  const bool written = replace_file("/proc/self/fd/" + std::to_string(ends[1]), data, error);
  // The reader sees the end only when the last writing descriptor is closed, so this must come
  // before the join. replace_file has closed just the one it opened itself.
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(written) << error.error_number;
  EXPECT_EQ(received, text_of(data));
}

// Told not to wait, a FIFO without a reader fails at once; with a reader
// it is written whole, with writes that wait for the reader as it reads.
TEST(ReplaceFile, AFifoNeedNotWaitForItsReader) {
  temp_dir dir;
  const fs::path fifo = dir.path / "fifo.mid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const bytes data = pattern(300'000);
  replace_options options;
  options.wait_for_reader = false;
  io_error error;
  EXPECT_FALSE(replace_file(fifo, std::vector<std::span<const std::uint8_t>>{data}, error, options));
  EXPECT_EQ(error.operation, io_operation::write);
  EXPECT_EQ(error.error_number, ENXIO);

  // The test's reader waits for the data however late replace_file opens
  // the FIFO, and sees the end if the data stops short.
  testsupport::fifo_reader reader(fifo);
  EXPECT_TRUE(replace_file(fifo, std::vector<std::span<const std::uint8_t>>{data}, error, options))
      << error.error_number;
  EXPECT_EQ(reader.finish(), text_of(data));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"fifo.mid"});
}

}  // namespace
}  // namespace th02
