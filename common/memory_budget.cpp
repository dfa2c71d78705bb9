#include "common/memory_budget.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace th02 {

std::size_t memory_budget::take(std::size_t bytes) {
  bytes = std::min(bytes, total_);
  std::unique_lock<std::mutex> hold(lock_);
  const std::uint64_t ticket = next_ticket_++;
  changed_.wait(hold, [&] { return serving_ == ticket && free_ >= bytes; });
  free_ -= bytes;
  ++serving_;
  hold.unlock();
  // The next ask in line may fit in what is left.
  changed_.notify_all();
  return bytes;
}

void memory_budget::give_back(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    free_ += bytes;
  }
  changed_.notify_all();
}

void memory_lease::hold(std::size_t bytes) {
  if (budget_ == nullptr) return;
  if (bytes <= held_) {
    budget_->give_back(held_ - bytes);
    held_ = bytes;
    return;
  }
  release();
  held_ = budget_->take(bytes);
}

void memory_lease::release() {
  if (budget_ == nullptr || held_ == 0) return;
  budget_->give_back(held_);
  held_ = 0;
}

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace th02
