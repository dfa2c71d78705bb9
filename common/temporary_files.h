// Temporary files that a signal ending the program removes: each thread
// that replaces files (common/file_replace.h) does so through a slot of its
// own, which holds the name of its temporary file while the file exists,
// and a handler of SIGINT, SIGTERM and SIGHUP (Windows: SIGINT, SIGTERM,
// SIGBREAK) removes the files the slots name before the program ends as
// the signal would have ended it. The slots are the one state a program
// shares with its signal handler; nothing else here is global.
//
// On POSIX systems the handler runs on the thread that installed it: the
// worker threads are started with the stop signals held back
// (run_threads_holding_signals), so that it never runs on a worker in the
// middle of creating a file it has not yet named. It waits (at most 200 ms
// in all) for a worker that is creating its file to name it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <semaphore>
#include <span>

#include "common/file_io.h"
#include "common/file_replace.h"

namespace th02 {

// At most this many threads replace files at a time, one slot each.
inline constexpr std::size_t TEMPORARY_SLOTS = 64;

// The places of the threads that may write at a time (see output_turn).
using writer_places = std::counting_semaphore<TEMPORARY_SLOTS>;

// Installs the handler; a signal that was ignored when the program started
// (as under nohup) stays ignored. Called once, before any slot is used.
void remove_temporaries_on_signals();

// How one output is written: through slot `slot` (below TEMPORARY_SLOTS,
// one per thread), taking one of `writers`' places for the write when it is
// given (the threads of a collection; null for a program's one thread). A
// FIFO without a reader fails at once (ENXIO) when `wait_for_reader` is
// false, instead of waiting for one.
struct output_turn {
  std::size_t slot = 0;
  writer_places* writers = nullptr;
  bool wait_for_reader = true;
};

// replace_file() of common/file_replace.h, its temporary file in the turn's
// slot. A thread that finds a signal ending the program waits for its end.
bool replace_output(const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> pieces,
                    const output_turn& turn, io_error& error);

// The same, the bytes taken from `source` as they are written
// (replace_file_from), so that a long file is never in memory whole.
bool replace_output_from(const std::filesystem::path& path, const piece_source& source, const output_turn& turn,
                         io_error& error);

// Runs `work(context, i)` for i from 0 to count - 1, each on a thread of
// its own started with the stop signals held back, and waits for them all.
void run_threads_holding_signals(std::size_t count, void (*work)(void* context, std::size_t index), void* context);

}  // namespace th02
