#include "common/collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CollectionNames, OutputsTakeTheProgramsExtension) {
  EXPECT_EQ(output_in_folder("out", "a/SONG.PMD", ".wav")->generic_string(), "out/SONG.wav");
  EXPECT_EQ(output_in_folder("out", "plain", ".wav")->generic_string(), "out/plain.wav");
  EXPECT_FALSE(output_in_folder("out", "dir/", ".wav"));
}

TEST(CollectionNames, OutputsOfAListOrItsUsageError) {
  struct list_case {
    std::vector<std::string> files;
    std::vector<std::string> outputs;  // when the list is taken
    std::string problem;               // when not
  };
  const list_case cases[] = {
      {{}, {}, ""},
      {{"a/SONG.M", "b/other.m2", "plain"}, {"out/SONG.wav", "out/other.wav", "out/plain.wav"}, ""},
      {{"a.M", "dir/"}, {}, "'dir/' names no file"},
      {{"a/X.M", "b/y.M", "c/x.m"}, {}, "'a/X.M' and 'c/x.m' would both be rendered to 'x.wav'"},
      // The first name that no file has is told before any collision.
      {{"x.M", "X.M", ".."}, {}, "'..' names no file"},
  };
  for (const list_case& c : cases) {
    std::vector<fs::path> outputs{"stale"};
    std::string problem;
    const bool taken = collection_outputs("out", c.files, ".wav", "rendered", outputs, problem);
    EXPECT_EQ(taken, c.problem.empty()) << problem;
    EXPECT_EQ(problem, c.problem);
    if (!taken) continue;
    std::vector<std::string> names;
    for (const fs::path& output : outputs) names.push_back(output.generic_string());
    EXPECT_EQ(names, c.outputs);
  }
  std::vector<fs::path> outputs;
  std::string problem;
  const std::vector<std::string> same{"S.RCP", "s.rcp"};
  EXPECT_FALSE(collection_outputs("out", same, ".mid", "converted", outputs, problem));
  EXPECT_EQ(problem, "'S.RCP' and 's.rcp' would both be converted to 's.mid'");
}

TEST(CollectionNames, MakeFolder) {
  testsupport::temp_dir dir;
  std::string problem;
  EXPECT_TRUE(make_folder(dir.path / "a" / "b", problem)) << problem;
  EXPECT_TRUE(make_folder(dir.path / "a" / "b", problem)) << problem;
  testsupport::write_file(dir.path / "file", std::string("x"));
  EXPECT_FALSE(make_folder(dir.path / "file", problem));
  EXPECT_EQ(problem.rfind("cannot create the folder: ", 0), 0u) << problem;
}

// A run's workers, as the program's conversion sees them.
struct observed {
  std::mutex lock;
  std::set<std::size_t> slots;
  std::set<std::size_t> indexes;
  std::atomic<int> busy{0};
  std::atomic<int> most_busy{0};
  std::atomic<long> held{0};
  std::atomic<long> most_held{0};
  std::string printed;
};

void note_most(std::atomic<int>& most, int now) {
  int seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
}

bool convert(void* context, collection_task& task, std::string& messages) {
  auto& seen = *static_cast<observed*>(context);
  {
    std::lock_guard<std::mutex> hold(seen.lock);
    seen.slots.insert(task.turn.slot);
    seen.indexes.insert(task.index);
  }
  EXPECT_EQ(task.memory.held(), 0u);
  EXPECT_FALSE(task.turn.wait_for_reader);
  EXPECT_NE(task.turn.writers, nullptr);
  task.memory.hold(40);
  const long now = seen.held += 40;
  long most = seen.most_held.load();
  while (now > most && !seen.most_held.compare_exchange_weak(most, now)) {
  }
  note_most(seen.most_busy, ++seen.busy);
  std::this_thread::sleep_for(2ms);
  --seen.busy;
  seen.held -= 40;
  messages = task.input + ": one\n" + task.input + ": two\n";
  return task.input.find("bad") == std::string::npos;
}

void print_into(void* context, const std::string& text) {
  auto& seen = *static_cast<observed*>(context);
  std::lock_guard<std::mutex> hold(seen.lock);
  seen.printed += text;
}

TEST(RunCollection, EveryInputOnceWithinTheBudgetAndItsMessagesTogether) {
  std::vector<std::string> inputs;
  std::vector<fs::path> outputs;
  for (int i = 0; i < 40; ++i) {
    inputs.push_back((i % 10 == 3 ? "bad" : "song") + std::to_string(i));
    outputs.push_back("out/" + inputs.back());
  }
  observed seen;
  collection_settings settings;
  settings.workers = 8;
  settings.memory_budget = 100;  // two workers' 40 at a time
  settings.progress = true;
  settings.print = print_into;
  settings.print_context = &seen;
  const collection_counts counts = run_collection(inputs, outputs, settings, convert, &seen);
  EXPECT_EQ(counts.converted, 36u);
  EXPECT_EQ(counts.failed, 4u);
  EXPECT_EQ(seen.indexes.size(), 40u);
  EXPECT_LE(seen.slots.size(), 8u);
  for (std::size_t slot : seen.slots) EXPECT_LT(slot, 8u);
  EXPECT_LE(seen.most_held.load(), 100);
  EXPECT_LE(seen.most_busy.load(), 2);
  for (const std::string& input : inputs) {
    EXPECT_NE(seen.printed.find(input + ": one\n" + input + ": two\n"), std::string::npos) << input;
  }
  EXPECT_NE(seen.printed.find("] song0\n"), std::string::npos);
  EXPECT_NE(seen.printed.find("[40/40] "), std::string::npos);
  EXPECT_EQ(collection_summary("prog", counts), "prog: 36 converted, 4 failed\n");
}

TEST(RunCollection, NoWorkersBeyondTheInputs) {
  const std::vector<std::string> inputs{"one"};
  const std::vector<fs::path> outputs{"out/one"};
  observed seen;
  collection_settings settings;
  settings.workers = 16;
  const collection_counts counts = run_collection(inputs, outputs, settings, convert, &seen);
  EXPECT_EQ(counts.converted, 1u);
  EXPECT_EQ(seen.slots, std::set<std::size_t>{0});
  EXPECT_EQ(run_collection({}, {}, settings, convert, &seen).converted, 0u);
}

}  // namespace
}  // namespace th02
