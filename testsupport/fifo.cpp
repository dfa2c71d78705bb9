#include "fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace testsupport {

namespace {

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

fifo_reader::fifo_reader(const std::filesystem::path& path) {
  std::signal(SIGPIPE, SIG_IGN);
  reading_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reading_ < 0) {
    ADD_FAILURE() << "cannot open " << path << " to read it";
    return;
  }
  holding_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (holding_ < 0) ADD_FAILURE() << "cannot hold " << path << " open to write";
  thread_ = std::thread([this] { read_to_end(); });
}

fifo_reader::~fifo_reader() { finish(); }

void fifo_reader::read_to_end() {
  const auto deadline = std::chrono::steady_clock::now() + FIFO_DEADLINE;
  for (;;) {
    const int left = milliseconds_left(deadline);
    pollfd ready{reading_, POLLIN, 0};
    if (left == 0 || (poll(&ready, 1, left) < 0 && errno != EINTR)) {
      gave_up_ = true;
      break;
    }
    char buffer[4096];
    const ssize_t count = read(reading_, buffer, sizeof buffer);
    if (count == 0) break;
    if (count > 0) received_.append(buffer, static_cast<std::size_t>(count));
  }
  close(reading_);
}

std::string fifo_reader::finish() {
  if (holding_ >= 0) close(holding_);
  holding_ = -1;
  if (thread_.joinable()) {
    thread_.join();
    if (gave_up_) ADD_FAILURE() << "the FIFO's writer had not closed it after " << FIFO_DEADLINE.count() << " s";
  }
  return received_;
}

bool write_to_fifo(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto deadline = std::chrono::steady_clock::now() + FIFO_DEADLINE;
  // Without a reader a non-blocking open fails with ENXIO: tried again
  // until the deadline rather than waiting in open for ever.
  int file = -1;
  while ((file = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || milliseconds_left(deadline) == 0) {
      ADD_FAILURE() << "no reader opened " << path << " within " << FIFO_DEADLINE.count() << " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    pollfd ready{file, POLLOUT, 0};
    const int left = milliseconds_left(deadline);
    if (left == 0 || poll(&ready, 1, left) == 0) {
      ADD_FAILURE() << "the reader of " << path << " stopped reading for " << FIFO_DEADLINE.count() << " s";
      break;
    }
    const ssize_t count = write(file, data.data() + done, data.size() - done);
    if (count < 0 && errno != EAGAIN && errno != EINTR) break;
    if (count > 0) done += static_cast<std::size_t>(count);
  }
  close(file);
  return done == data.size();
}

}  // namespace testsupport
