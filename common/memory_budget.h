// A budget of memory that threads working side by side share: each holds a
// part of it (a lease) while it works, as much as its work may take, and
// waits while the rest of the budget is too small for what it asks. Asks
// are served in the order they are made, so that a large one is never
// passed over for ever by small ones; a thread that waits holds nothing of
// the budget meanwhile, so that waiting threads never stand in each other's
// way: every lease held belongs to a thread at work, which gives it back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace th02 {

class memory_budget {
 public:
  // A budget of 0 bytes bounds nothing: every ask is served at once.
  explicit memory_budget(std::size_t bytes) : total_(bytes), free_(bytes) {}
  memory_budget(const memory_budget&) = delete;
  memory_budget& operator=(const memory_budget&) = delete;

  std::size_t total() const { return total_; }

  // Waits until `bytes` (at most the whole budget: more is taken as that)
  // are free and every ask made before this one has been served, takes
  // them and returns how much was taken.
  std::size_t take(std::size_t bytes);

  // Gives back bytes taken.
  void give_back(std::size_t bytes);

 private:
  const std::size_t total_;
  std::size_t free_;
  std::uint64_t next_ticket_ = 0;  // the ticket of the next ask
  std::uint64_t serving_ = 0;      // the ticket being served
  std::mutex lock_;
  std::condition_variable changed_;
};

// What one thread holds of a budget; nothing when it has no budget (a
// program's only thread). Given back when it goes out of scope.
class memory_lease {
 public:
  explicit memory_lease(memory_budget* budget = nullptr) : budget_(budget) {}
  ~memory_lease() { release(); }
  memory_lease(const memory_lease&) = delete;
  memory_lease& operator=(const memory_lease&) = delete;

  // Holds `bytes` from now on. Less than held is given back at once; more
  // gives back all that is held first, then waits for the whole of it.
  void hold(std::size_t bytes);

  // Gives back all that is held.
  void release();

  std::size_t held() const { return held_; }
  memory_budget* budget() const { return budget_; }

 private:
  memory_budget* budget_;
  std::size_t held_ = 0;
};

// Makes memory that a thread frees go back to the system, where the C
// library would keep it: glibc keeps what each thread frees in that
// thread's own arena and raises its threshold for mapping a block on its
// own as such blocks are freed, so that across workers every song's largest
// buffers would stay in the process. A fixed threshold maps each block of
// 256 KiB or more on its own and unmaps it when it is freed. Elsewhere it
// does nothing. For the whole process; called before the workers start.
void return_large_blocks_when_freed();

}  // namespace th02
