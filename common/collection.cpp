#include "common/collection.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace th02 {
namespace {

namespace fs = std::filesystem;

// What the workers share: the next input to take, and standard error with
// the counts, one worker at a time.
struct collection_run {
  collection_run(std::span<const std::string> inputs, std::span<const fs::path> outputs,
                 const collection_settings& settings, convert_function convert, void* context)
      : inputs(inputs),
        outputs(outputs),
        settings(settings),
        convert(convert),
        context(context),
        writers(static_cast<std::ptrdiff_t>(std::clamp<std::size_t>(settings.writers, 1, TEMPORARY_SLOTS))),
        budget(settings.memory_budget) {}
  std::span<const std::string> inputs;
  std::span<const fs::path> outputs;
  const collection_settings& settings;
  convert_function convert;
  void* context;
  std::atomic<std::size_t> next{0};
  writer_places writers;
  memory_budget budget;
  std::mutex report_lock;
  collection_counts counts;
};

void print(const collection_run& run, const std::string& text) {
  if (run.settings.print != nullptr && !text.empty()) run.settings.print(run.settings.print_context, text);
}

// Takes the next input until none is left: one input at a time.
void convert_inputs(void* context, std::size_t slot) {
  collection_run& run = *static_cast<collection_run*>(context);
  memory_lease memory(&run.budget);
  for (;;) {
    const std::size_t index = run.next.fetch_add(1);
    if (index >= run.inputs.size()) return;
    if (run.settings.progress) {
      std::lock_guard<std::mutex> hold(run.report_lock);
      std::string line = "[";
      line += std::to_string(index + 1);
      line += '/';
      line += std::to_string(run.inputs.size());
      line += "] ";
      line += run.inputs[index];
      line += '\n';
      print(run, line);
    }
    collection_task task{index, run.inputs[index], run.outputs[index], output_turn{slot, &run.writers, false},
                         memory};
    std::string messages;
    const bool converted = run.convert(run.context, task, messages);
    memory.release();
    std::lock_guard<std::mutex> hold(run.report_lock);
    print(run, messages);
    ++(converted ? run.counts.converted : run.counts.failed);
  }
}

}  // namespace

collection_counts run_collection(std::span<const std::string> inputs, std::span<const fs::path> outputs,
                                 const collection_settings& settings, convert_function convert, void* context) {
  collection_run run(inputs, outputs.first(std::min(inputs.size(), outputs.size())), settings, convert, context);
  run.inputs = inputs.first(run.outputs.size());
  std::size_t workers = settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min<std::size_t>({workers, run.inputs.size(), TEMPORARY_SLOTS});
  return_large_blocks_when_freed();
  run_threads_holding_signals(workers, convert_inputs, &run);
  return run.counts;
}

std::string collection_summary(std::string_view program, const collection_counts& counts) {
  return std::string(program) + ": " + std::to_string(counts.converted) + " converted, " +
         std::to_string(counts.failed) + " failed\n";
}

}  // namespace th02
