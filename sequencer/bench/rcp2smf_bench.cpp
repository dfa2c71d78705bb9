// Conversion speed: RCP events executed per second on large songs (v2 and
// RCP 3.0), and
// the whole rcp2smf process beside a plain copy of its output file and
// beside a process that only reads the input and writes an output as large.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert.h"
#include "rcp_builder.h"

extern char** environ;

namespace {

using namespace rcp2smf::testing;

// 18 tracks of 16370 events each (the most a track's 16-bit size allows,
// with its closing FD and FE): notes with ties and re-attacks, controllers,
// pitch bends and now and then an exclusive message.
std::vector<std::uint8_t> full_song() {
  song_description song;
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84, 0xF7};
  for (int t = 0; t < 18; ++t) {
    track_description track;
    track.channel = static_cast<std::uint8_t>(t % 16);
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(t);
    for (int i = 0; i < 16370; ++i) {
      state = state * 1103515245u + 12345u;
      unsigned r = state >> 16;
      std::uint8_t step = static_cast<std::uint8_t>(6 * (r % 4));
      switch (r % 10) {
        case 0:
          track.events.push_back(command(0xEB, step, 7, static_cast<std::uint8_t>(r % 128)));
          break;
        case 1:
          track.events.push_back(command(0xEE, step, static_cast<std::uint8_t>(r % 128), 64));
          break;
        case 2:
          track.events.push_back(i % 500 == 2 ? command(0x90, step) : command(0xEA, step, 20));
          break;
        default:
          track.events.push_back(note(static_cast<std::uint8_t>(36 + r % 48), step,
                                      static_cast<std::uint8_t>(1 + r % 40), static_cast<std::uint8_t>(1 + r % 127)));
      }
    }
    track.events.push_back(measure_end());
    track.events.push_back(end_of_track());
    song.tracks.push_back(track);
  }
  return build_rcp(song);
}

// The RCP 3.0 song of the Windows sequencer at its widest: 36 tracks on
// both ports of 16370 events each, as the v2 song above, with steps up to
// 420 and gates up to 600 ticks.
std::vector<std::uint8_t> g36_song() {
  rcp3_song_description song;
  song.timebase = 480;
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84, 0xF7};
  for (int t = 0; t < 36; ++t) {
    rcp3_track_description track;
    track.channel = static_cast<std::uint8_t>(t % 32);
    std::uint32_t state = 54321u + static_cast<std::uint32_t>(t);
    for (int i = 0; i < 16370; ++i) {
      state = state * 1103515245u + 12345u;
      unsigned r = state >> 16;
      auto step = static_cast<std::uint16_t>(60 * (r % 8));
      switch (r % 10) {
        case 0:
          track.events.push_back(rcp3_command(0xEB, step, 7, static_cast<std::uint8_t>(r % 128)));
          break;
        case 1:
          track.events.push_back(rcp3_command(0xEE, step, static_cast<std::uint8_t>(r % 128), 64));
          break;
        case 2:
          track.events.push_back(i % 500 == 2 ? rcp3_command(0x90, step) : rcp3_command(0xEA, step, 20));
          break;
        default:
          track.events.push_back(rcp3_note(static_cast<std::uint8_t>(36 + r % 48), step,
                                           static_cast<std::uint16_t>(1 + r % 600),
                                           static_cast<std::uint8_t>(1 + r % 127)));
      }
    }
    track.events.push_back(rcp3_measure_end());
    track.events.push_back(rcp3_end_of_track());
    song.tracks.push_back(track);
  }
  return build_rcp3(song);
}

// One track whose nested loops play 100 x 100 passes of 100 notes.
std::vector<std::uint8_t> looped_song() {
  std::vector<rcp_event> events{loop_start(), loop_start()};
  for (int i = 0; i < 100; ++i) {
    events.push_back(note(static_cast<std::uint8_t>(48 + i % 24), 12, static_cast<std::uint8_t>(6 + i % 12), 100));
  }
  events.push_back(loop_end(100));
  events.push_back(loop_end(100));
  events.push_back(end_of_track());
  return build_rcp(events);
}

void convert(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  rcp2smf::play_options options;
  std::uint64_t executed = 0;
  for (auto _ : state) {
    rcp2smf::conversion out;
    if (!rcp2smf::convert_rcp_to_smf(file, options, out)) {
      state.SkipWithError(out.diag.error.c_str());
      return;
    }
    executed += out.events_executed;
    benchmark::DoNotOptimize(out.smf.data());
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
}

void BM_Convert18Tracks(benchmark::State& state) {
  static const std::vector<std::uint8_t> file = full_song();
  convert(state, file);
}
BENCHMARK(BM_Convert18Tracks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert36TracksG36(benchmark::State& state) {
  static const std::vector<std::uint8_t> file = g36_song();
  convert(state, file);
}
BENCHMARK(BM_Convert36TracksG36)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertMillionLooped(benchmark::State& state) {
  static const std::vector<std::uint8_t> file = looped_song();
  convert(state, file);
}
BENCHMARK(BM_ConvertMillionLooped)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole process on the 18-track song, against cp of the SMF it writes.
struct files {
  std::filesystem::path dir;
  std::filesystem::path rcp, mid, copy;
  files() {
    dir = std::filesystem::temp_directory_path() / "rcp2smf_bench";
    std::filesystem::create_directories(dir);
    rcp = dir / "full.rcp";
    mid = dir / "full.mid";
    copy = dir / "copy.mid";
    std::vector<std::uint8_t> bytes = full_song();
    std::ofstream(rcp, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
  }
  ~files() { std::filesystem::remove_all(dir); }
};

const files& bench_files() {
  static const files f;
  return f;
}

bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// state.range(0): 1 to write a new file each time, 0 to replace the one
// there. (On ext4, a file renamed over another has its blocks allocated at
// the rename, which cp, writing over the old file in place, does not wait
// for.)
void run_each_time(benchmark::State& state, const std::filesystem::path& output,
                   const std::vector<std::string>& command) {
  bool fresh = state.range(0) == 1;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      std::filesystem::remove(output);
      state.ResumeTiming();
    }
    if (!run(command)) {
      state.SkipWithError((command[0] + " failed").c_str());
      return;
    }
  }
}

void BM_ProcessRcp2smf(benchmark::State& state) {
  const files& f = bench_files();
  run_each_time(state, f.mid, {RCP2SMF_EXE, "-q", f.rcp.string(), f.mid.string()});
}
BENCHMARK(BM_ProcessRcp2smf)->ArgName("new_file")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SMF of the song, written once when a benchmark before did not.
bool have_smf(benchmark::State& state, const files& f) {
  if (std::filesystem::exists(f.mid) || run({RCP2SMF_EXE, "-q", f.rcp.string(), f.mid.string()})) return true;
  state.SkipWithError("rcp2smf failed");
  return false;
}

// Reading the input and writing an output of the SMF's size, as rcp2smf
// does both, with no conversion between.
void BM_ProcessInputOutputOnly(benchmark::State& state) {
  const files& f = bench_files();
  if (!have_smf(state, f)) return;
  std::string size = std::to_string(std::filesystem::file_size(f.mid));
  run_each_time(state, f.copy, {RCP2SMF_IO_FLOOR_EXE, f.rcp.string(), size, f.copy.string()});
}
BENCHMARK(BM_ProcessInputOutputOnly)->ArgName("new_file")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProcessCopyOutput(benchmark::State& state) {
  const files& f = bench_files();
  if (!have_smf(state, f)) return;
  run_each_time(state, f.copy, {"cp", f.mid.string(), f.copy.string()});
}
BENCHMARK(BM_ProcessCopyOutput)->ArgName("new_file")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
