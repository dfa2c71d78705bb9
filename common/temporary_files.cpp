#include "common/temporary_files.h"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

namespace th02 {
namespace {

namespace fs = std::filesystem;

// A slot's `name` points into its `path` while the file exists and is null
// otherwise; `path` changes only while `name` is null. Whoever takes the
// name (exchanging it for null) removes the file: the thread's `gone` after
// renaming, or the handler.
struct temporary_slot {
  fs::path path;
  std::atomic<const fs::path::value_type*> name{nullptr};
  // A worker thread may create a temporary file in this slot now: between
  // its creation and `made` the handler, on another thread, waits.
  std::atomic<bool> writing{false};
};
static_assert(std::atomic<const fs::path::value_type*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

struct pending_temporaries {
  std::array<temporary_slot, TEMPORARY_SLOTS> slots;
  std::atomic<bool> stopping{false};  // a signal is ending the program
};
pending_temporaries pending;

void remove_named(const fs::path::value_type* name) {
#ifdef _WIN32
  _wunlink(name);
#else
  unlink(name);
#endif
}

// The handler's wait for a worker that may be creating its file: the
// creation and `made` take moments, but a worker that writes a FIFO in
// place never names one, so the wait is bounded.
constexpr int WRITING_WAIT_MILLISECONDS = 200;

void pause_a_millisecond() {
#ifdef _WIN32
  // The handler runs on a thread of its own there.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
  const timespec millisecond{0, 1'000'000};
  nanosleep(&millisecond, nullptr);
#endif
}

// Removes the temporary files, then ends the program as the signal would
// have: only calls that are safe in a signal handler.
extern "C" void remove_temporaries_and_stop(int signal_number) {
  pending.stopping.store(true);
  int wait = WRITING_WAIT_MILLISECONDS;
  for (temporary_slot& slot : pending.slots) {
    while (wait > 0 && slot.writing.load() && slot.name.load() == nullptr) {
      pause_a_millisecond();
      --wait;
    }
    if (const fs::path::value_type* name = slot.name.exchange(nullptr)) remove_named(name);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

#ifndef _WIN32
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

// A worker that finds the program ending waits for its end.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

temporary_file_watch slot_watch(temporary_slot& slot) {
  temporary_file_watch watch;
  watch.context = &slot;
  watch.made = [](void* context, const fs::path& temporary) {
    auto& slot = *static_cast<temporary_slot*>(context);
    slot.path = temporary;
    slot.name.store(slot.path.c_str());
    if (pending.stopping.load()) {
      // The handler may have looked at this slot before it was named.
      if (const fs::path::value_type* name = slot.name.exchange(nullptr)) remove_named(name);
      wait_for_the_end();
    }
  };
  watch.gone = [](void* context) {
    auto& slot = *static_cast<temporary_slot*>(context);
    // Taken by the handler, which may still be using the name.
    if (slot.name.exchange(nullptr) == nullptr) wait_for_the_end();
  };
  return watch;
}

// A worker thread's turn to write: one of the writers' places taken, and
// its slot marked as writing, for as long as it lives.
class writing_turn {
 public:
  writing_turn(writer_places& writers, temporary_slot& slot) : writers_(writers), slot_(slot) {
    writers_.acquire();
    slot_.writing.store(true);
    if (pending.stopping.load()) {
      slot_.writing.store(false);
      wait_for_the_end();
    }
  }
  ~writing_turn() {
    slot_.writing.store(false);
    writers_.release();
  }
  writing_turn(const writing_turn&) = delete;
  writing_turn& operator=(const writing_turn&) = delete;

 private:
  writer_places& writers_;
  temporary_slot& slot_;
};

}  // namespace

void remove_temporaries_on_signals() {
#ifdef _WIN32
  for (int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
    if (std::signal(signal_number, remove_temporaries_and_stop) == SIG_IGN) std::signal(signal_number, SIG_IGN);
  }
#else
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_stop;
  sigemptyset(&action.sa_mask);
  for (int signal_number : STOP_SIGNALS) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : STOP_SIGNALS) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

namespace {

// Calls `replace(options)` with the turn's slot watching the temporary
// file, holding one of the writers' turns when the turn asks for one.
template <class Replace>
bool replace_in_turn(const output_turn& turn, const Replace& replace) {
  temporary_slot& slot = pending.slots[turn.slot % TEMPORARY_SLOTS];
  const temporary_file_watch watch = slot_watch(slot);
  replace_options options;
  options.watch = &watch;
  options.wait_for_reader = turn.wait_for_reader;
  if (turn.writers == nullptr) return replace(options);
  writing_turn writing(*turn.writers, slot);
  return replace(options);
}

}  // namespace

bool replace_output(const fs::path& path, std::span<const std::span<const std::uint8_t>> pieces,
                    const output_turn& turn, io_error& error) {
  return replace_in_turn(turn, [&](const replace_options& options) { return replace_file(path, pieces, error, options); });
}

bool replace_output_from(const fs::path& path, const piece_source& source, const output_turn& turn,
                         io_error& error) {
  return replace_in_turn(turn,
                         [&](const replace_options& options) { return replace_file_from(path, source, error, options); });
}

void run_threads_holding_signals(std::size_t count, void (*work)(void* context, std::size_t index), void* context) {
  std::vector<std::thread> threads;
  threads.reserve(count);
#ifndef _WIN32
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal_number : STOP_SIGNALS) sigaddset(&held, signal_number);
  pthread_sigmask(SIG_BLOCK, &held, &before);
#endif
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([work, context, i] { work(context, i); });
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  for (std::thread& thread : threads) thread.join();
}

}  // namespace th02
