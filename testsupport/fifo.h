// A test's own end of a FIFO that the code under test writes or reads, kept
// so that the test never waits for ever on a peer that does not come: each
// wait has a deadline, after which the test gives up and fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <thread>

namespace testsupport {

// How long a FIFO's test end waits for the code under test.
inline constexpr std::chrono::seconds FIFO_DEADLINE{20};

// Reads the FIFO at `path` on a thread of its own from the moment it is
// made, so that a writer's open never waits. The reader holds a writing end
// of its own until finish(): a read that comes before the code under test
// opens the FIFO waits for its data rather than seeing the end, and the end
// comes once finish() has let go of it and every other writer has closed.
// Past FIFO_DEADLINE the reader gives up and closes its end (a writer still
// writing then fails with EPIPE; SIGPIPE is ignored from the start).
class fifo_reader {
 public:
  explicit fifo_reader(const std::filesystem::path& path);
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;
  ~fifo_reader();

  // What came through the FIFO; a test failure if the reader gave up.
  std::string finish();

 private:
  void read_to_end();

  int reading_ = -1;
  int holding_ = -1;
  bool gave_up_ = false;
  std::string received_;
  std::thread thread_;
};

// Writes `data` to the FIFO at `path` once a reader has opened it, waiting
// for the reader until FIFO_DEADLINE; true when all of it went. A reader
// that closes its end early ends the writing (SIGPIPE is ignored).
bool write_to_fifo(const std::filesystem::path& path, std::span<const std::uint8_t> data);

}  // namespace testsupport
