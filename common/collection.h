// Converting a collection of inputs into one folder, side by side on every
// processor: where each output goes, which inputs would write to the same
// file, and the run itself (workers, the writers' places, a memory budget,
// progress and counts). What "convert one input" means is the program's: a
// function it hands the run, called on the workers, one input at a time
// each. Nothing here prints: text for standard error goes through the
// program's own function.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/collection_names.h"
#include "common/memory_budget.h"
#include "common/temporary_files.h"

namespace th02 {

// One input as the program's conversion gets it. The output is written
// with replace_output(output, pieces, turn, error) (common/temporary_files.h):
// the turn names the worker's slot, takes one of the writers' places and
// never waits for a FIFO's reader. `memory` is the worker's lease of the
// run's budget, holding nothing when the conversion starts: the conversion
// holds what it may take before it takes it (memory_lease::hold), and what
// it holds is given back when it returns.
struct collection_task {
  std::size_t index = 0;
  const std::string& input;
  const std::filesystem::path& output;
  output_turn turn;
  memory_lease& memory;
};

// Converts one input; true when its output was written. Its messages go
// into `messages`, printed together once it returns. It may not throw.
using convert_function = bool (*)(void* context, collection_task& task, std::string& messages);

// Text for standard error, whole lines; called by one worker at a time.
using print_function = void (*)(void* context, const std::string& text);

struct collection_settings {
  std::size_t workers = 0;  // 0: one per processor; never more than the inputs or TEMPORARY_SLOTS
  // All the outputs go into one folder, where the file system creates and
  // renames one entry at a time: more than two writers only wait for each
  // other there.
  std::size_t writers = 2;
  // What all the workers may hold at once (memory_lease::hold); 0 bounds
  // nothing.
  std::size_t memory_budget = std::size_t{512} << 20;
  bool progress = false;  // "[k/N] INPUT" as each input is taken up
  print_function print = nullptr;
  void* print_context = nullptr;
};

struct collection_counts {
  std::size_t converted = 0;
  std::size_t failed = 0;
};

// Converts inputs[i] to outputs[i] for every i (the spans are as long as
// each other), each input taken up by the next free worker; the workers
// start with the stop signals held back (common/temporary_files.h, whose
// handler the program installs), large blocks freed going back to the
// system (return_large_blocks_when_freed). Returns how many were converted and how
// many failed.
collection_counts run_collection(std::span<const std::string> inputs, std::span<const std::filesystem::path> outputs,
                                 const collection_settings& settings, convert_function convert, void* context);

// "PROGRAM: N converted, M failed\n".
std::string collection_summary(std::string_view program, const collection_counts& counts);

}  // namespace th02
