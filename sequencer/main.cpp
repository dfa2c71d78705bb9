// rcp2smf: converts RCP song files into Standard MIDI Files, one file, or
// a collection of them into one folder, side by side on every processor.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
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

#include "collection.h"
#include "control_lookup.h"
#include "convert.h"
#include "driver.h"
#include "folder_controls.h"
#include "file_io.h"

#ifndef RCP2SMF_VERSION
#define RCP2SMF_VERSION "0"
#endif

namespace {

constexpr int EXIT_CONVERTED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "Usage: rcp2smf [options] INPUT.RCP [OUTPUT.MID]\n"
    "       rcp2smf [options] -d DIR INPUT...\n"
    "Converts a Recomposer song (RCP v2: RCM-PC98V2.0, R36 among them; RCP 3.0:\n"
    "G36, G18; MCP of Recomposer 1.0: M1 or MC, or two zero bytes in a file\n"
    "named *.MCP) into a Standard MIDI File (format 1), every event at its own\n"
    "tick, at the song's own timebase, with the song's names and comments as\n"
    "texts and time signatures from its measures. Without OUTPUT,\n"
    "the output is INPUT with its extension replaced by .mid. INPUT '-' reads\n"
    "the song from standard input (OUTPUT must then be named), OUTPUT '-'\n"
    "writes the SMF to standard output. An output that holds an RCP song is\n"
    "never written over.\n"
    "\n"
    "With -d, every INPUT is converted to DIR/ and its own file name with the\n"
    "extension replaced by .mid, several files at a time; inputs whose outputs\n"
    "would have the same name, ignoring case, are a usage error.\n"
    "\n"
    "The control files the song names (CM6, GSD; an MCP song's MTD) are looked\n"
    "up in its folder (by name, then ignoring case) and sent before the song\n"
    "as exclusive messages in a setup measure; one that is missing or damaged\n"
    "is left out with a warning.\n"
    "\n"
    "Options:\n"
    "  -d, --directory DIR\n"
    "                  convert every INPUT into the folder DIR, created when\n"
    "                  missing; a summary at the end\n"
    "  -l, --loops N   play an endless loop (count 0, or 255 in RCP v2 and MCP)\n"
    "                  N times,\n"
    "                  1 to 100 (default 2)\n"
    "      --plain     no comments, exclusive names or time signatures from the\n"
    "                  measures: only the header's time signature\n"
    "      --control-dir DIR\n"
    "                  look for the song's control files in DIR, not beside it\n"
    "      --no-control\n"
    "                  ignore the control files the song names\n"
    "      --no-reset  send no GS and MT-32 reset before the control files\n"
    "  -q, --quiet     do not print warnings, nor the summary of -d\n"
    "  -h, --help      print this help and exit\n"
    "      --version   print the version and exit\n"
    "\n"
    "Exit status: 0 converted, 1 a file could not be converted, 2 usage error.\n";

// The name that stands for standard input or output on the command line,
// and how messages name them.
constexpr std::string_view STANDARD_STREAM = "-";
constexpr const char* STANDARD_INPUT_NAME = "standard input";
constexpr const char* STANDARD_OUTPUT_NAME = "standard output";

// The temporary files SMFs are being written to, one slot per worker, so
// that a signal that ends the program removes them: the one state this
// process shares with its signal handler. A slot's `name` points into its
// `path` while the file exists and is null otherwise; `path` changes only
// while `name` is null. Whoever takes the name (exchanging it for null)
// removes the file: the worker's `gone` after renaming, or the handler.
struct temporary_slot {
  std::filesystem::path path;
  std::atomic<const std::filesystem::path::value_type*> name{nullptr};
  // A worker thread may create a temporary file in this slot now: between
  // its creation and `made` the handler, on another thread, waits.
  std::atomic<bool> writing{false};
};
static_assert(std::atomic<const std::filesystem::path::value_type*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// At most this many files are converted at a time.
constexpr std::size_t TEMPORARY_SLOTS = 64;

struct pending_temporaries {
  std::array<temporary_slot, TEMPORARY_SLOTS> slots;
  std::atomic<bool> stopping{false};  // a signal is ending the program
};
pending_temporaries pending;

void remove_named(const std::filesystem::path::value_type* name) {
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
// have: only calls that are safe in a signal handler. On POSIX systems it
// runs on the main thread, the workers holding the signals back.
extern "C" void remove_temporaries_and_stop(int signal_number) {
  pending.stopping.store(true);
  int wait = WRITING_WAIT_MILLISECONDS;
  for (temporary_slot& slot : pending.slots) {
    while (wait > 0 && slot.writing.load() && slot.name.load() == nullptr) {
      pause_a_millisecond();
      --wait;
    }
    if (const std::filesystem::path::value_type* name = slot.name.exchange(nullptr)) remove_named(name);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The signals that end a program from outside, each caught unless it was
// ignored when the program started (as under nohup).
#ifndef _WIN32
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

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

// A worker that finds the program ending waits for its end.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

th02::temporary_file_watch slot_watch(temporary_slot& slot) {
  th02::temporary_file_watch watch;
  watch.context = &slot;
  watch.made = [](void* context, const std::filesystem::path& temporary) {
    auto& slot = *static_cast<temporary_slot*>(context);
    slot.path = temporary;
    slot.name.store(slot.path.c_str());
    if (pending.stopping.load()) {
      // The handler may have looked at this slot before it was named.
      if (const std::filesystem::path::value_type* name = slot.name.exchange(nullptr)) remove_named(name);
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

struct command_line {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool plain = false;
  bool no_control = false;
  bool no_reset = false;
  std::optional<std::string> control_dir;
  int loops = rcp2smf::DEFAULT_ENDLESS_LOOP_PASSES;
  std::optional<std::string> directory;  // -d: the folder of a collection's SMFs
  std::vector<std::string> files;
};

int usage_error(const std::string& what) {
  std::fprintf(stderr, "rcp2smf: %s; try 'rcp2smf --help'\n", what.c_str());
  return EXIT_USAGE;
}

std::optional<int> parse_loops(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < rcp2smf::MIN_ENDLESS_LOOP_PASSES || value > rcp2smf::MAX_ENDLESS_LOOP_PASSES) return std::nullopt;
  return value;
}

// An option with a value: "-x VALUE", "-xVALUE", "--long VALUE" or
// "--long=VALUE". False when `arg` is not the option; `missing` when its
// value is not there.
bool option_value(int argc, char** argv, int& i, char short_name, std::string_view long_name,
                  std::string_view& value, bool& missing) {
  std::string_view arg = argv[i];
  const char short_form[] = {'-', short_name, '\0'};
  const std::string long_form = "--" + std::string(long_name);
  if (arg == short_form || arg == long_form) {
    missing = i + 1 >= argc;
    if (!missing) value = argv[++i];
    return true;
  }
  if (arg.starts_with(long_form + "=")) {
    value = arg.substr(long_form.size() + 1);
    return true;
  }
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == short_name) {
    value = arg.substr(2);
    return true;
  }
  return false;
}

// Returns an exit status when the command line is wrong.
std::optional<int> parse_command_line(int argc, char** argv, command_line& command) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      command.files.emplace_back(arg);
      continue;
    }
    std::string_view value;
    bool missing = false;
    if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg == "-q" || arg == "--quiet") {
      command.quiet = true;
    } else if (arg == "--plain") {
      command.plain = true;
    } else if (arg == "--no-control") {
      command.no_control = true;
    } else if (arg == "--no-reset") {
      command.no_reset = true;
    } else if (arg == "--control-dir" || arg.starts_with("--control-dir=")) {
      if (arg == "--control-dir") {
        if (i + 1 >= argc) return usage_error("option '--control-dir' needs a folder");
        command.control_dir = argv[++i];
      } else {
        command.control_dir = std::string(arg.substr(14));
      }
      if (command.control_dir->empty()) return usage_error("option '--control-dir' needs a folder");
    } else if (option_value(argc, argv, i, 'l', "loops", value, missing)) {
      if (missing) return usage_error("option '" + std::string(arg) + "' needs a number");
      auto loops = parse_loops(value);
      if (!loops) {
        return usage_error("loop count '" + std::string(value) + "' is not a number from 1 to 100");
      }
      command.loops = *loops;
    } else if (option_value(argc, argv, i, 'd', "directory", value, missing)) {
      if (missing || value.empty()) return usage_error("option '" + std::string(arg) + "' needs a folder");
      command.directory = std::string(value);
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  if (command.help || command.version) return std::nullopt;
  if (command.files.empty()) return usage_error("no input file");
  if (command.directory) {
    for (const std::string& file : command.files) {
      if (file == STANDARD_STREAM) return usage_error("standard input cannot be one of the files of -d");
    }
    return std::nullopt;
  }
  if (command.files.size() > 2) return usage_error("too many arguments");
  if (command.files.size() == 1 && command.files[0] == STANDARD_STREAM) {
    return usage_error("an OUTPUT must be named when INPUT is '-'");
  }
  return std::nullopt;
}

// A file's messages, kept together until they are printed.
void report(std::string& messages, const std::string& file, const std::string& text) {
  messages += rcp2smf::MESSAGE_PREFIX + file + ": " + text + "\n";
}

void print_messages(const std::string& messages) {
  std::fputs(messages.c_str(), stderr);
  std::fflush(stderr);
}

// Reads the song from `input`, or from standard input for "-".
bool read_song(const std::string& input, std::vector<std::uint8_t>& file, th02::io_error& error) {
  // Bytes past the largest RCP song are never looked at.
  if (input != STANDARD_STREAM) return th02::read_file(input, rcp2smf::RCP_MAX_FILE_SIZE, file, error);
  th02::use_binary_mode(stdin);
  return th02::read_stream(stdin, rcp2smf::RCP_MAX_FILE_SIZE, file, error);
}

// One song to convert: where from, where to, and the slot its temporary
// file is kept in.
struct job {
  std::string input;                 // a path, or "-"
  std::filesystem::path output_path;
  bool to_standard_output = false;
  temporary_slot* slot = nullptr;
  rcp2smf::folder_listings* listings = nullptr;  // the run's, for its control files
  // Taken while the SMF is written, on a worker thread of a collection
  // (the signal handler runs on another); null for the one-file form.
  std::counting_semaphore<TEMPORARY_SLOTS>* writers = nullptr;
};

// A worker thread's turn to write: one of the writers' places taken, and
// its slot marked as writing, for as long as it lives; a worker that finds
// the program ending waits for its end.
class writing_turn {
 public:
  writing_turn(std::counting_semaphore<TEMPORARY_SLOTS>* writers, temporary_slot& slot)
      : writers_(writers), slot_(slot) {
    if (writers_ != nullptr) writers_->acquire();
    slot_.writing.store(true);
    if (pending.stopping.load()) {
      slot_.writing.store(false);
      wait_for_the_end();
    }
  }
  ~writing_turn() {
    slot_.writing.store(false);
    if (writers_ != nullptr) writers_->release();
  }
  writing_turn(const writing_turn&) = delete;
  writing_turn& operator=(const writing_turn&) = delete;

 private:
  std::counting_semaphore<TEMPORARY_SLOTS>* writers_;
  temporary_slot& slot_;
};

// An SMF up to this size is written in one piece, joined first: a song's
// pieces are its tracks' starts and bodies, dozens of writes for a small
// file otherwise.
constexpr std::size_t JOINED_SMF_SIZE = 4u << 20;

// Writes the SMF to the job's output, or to standard output.
bool write_smf(const job& work, const rcp2smf::conversion& result, th02::io_error& error) {
  std::vector<std::uint8_t> joined;
  std::vector<std::span<const std::uint8_t>> pieces;
  if (rcp2smf::smf_size(result) <= JOINED_SMF_SIZE) {
    joined = rcp2smf::joined_smf(result);
    pieces.emplace_back(joined);
  } else {
    pieces = rcp2smf::smf_pieces(result);
  }
  if (work.to_standard_output) {
    th02::use_binary_mode(stdout);
    return th02::write_stream(stdout, pieces, error);
  }
  temporary_slot& slot = *work.slot;
  const th02::temporary_file_watch watch = slot_watch(slot);
  if (work.writers == nullptr) return th02::replace_file(work.output_path, pieces, error, &watch);
  writing_turn turn(work.writers, slot);
  return th02::replace_file(work.output_path, pieces, error, &watch);
}

// Converts one song, its warnings and errors added to `messages`. True when
// the SMF was written.
bool convert_song(const command_line& command, const job& work, std::string& messages) {
  const bool from_standard_input = work.input == STANDARD_STREAM;
  const std::string input_name = from_standard_input ? STANDARD_INPUT_NAME : work.input;
  const std::string output = work.to_standard_output ? STANDARD_OUTPUT_NAME : work.output_path.string();

  std::vector<std::uint8_t> file;
  th02::io_error error;
  if (!read_song(work.input, file, error)) {
    report(messages, input_name, rcp2smf::read_error_text(error));
    return false;
  }
  if (!work.to_standard_output) {
    if (!from_standard_input && rcp2smf::same_file(work.input, work.output_path)) {
      report(messages, output, "is the input file; give another output name");
      return false;
    }
    // A second song named where the output belongs, say.
    if (rcp2smf::holds_rcp_song(work.output_path)) {
      report(messages, output, "is an RCP song; give another output name");
      return false;
    }
  }

  rcp2smf::song_settings settings;
  settings.play.endless_loop_passes = command.loops;
  settings.play.plain = command.plain;
  settings.control = !command.no_control;
  settings.reset = !command.no_reset;
  // A song from standard input has no folder of its own.
  rcp2smf::folder_search search{work.listings, {}};
  bool has_folder = true;
  if (command.control_dir) {
    search.folder = std::filesystem::path(*command.control_dir);
  } else if (!from_standard_input) {
    search.folder = std::filesystem::path(work.input).parent_path();
  } else {
    has_folder = false;
  }
  const rcp2smf::control_finder finder = rcp2smf::folder_control_finder(search);
  rcp2smf::conversion result;
  bool converted = rcp2smf::convert_song_bytes(file, from_standard_input ? std::string_view() : work.input, settings,
                                               has_folder ? &finder : nullptr, result);
  file = {};
  if (!command.quiet) {
    for (const std::string& warning : result.diag.warnings) report(messages, input_name, warning);
  }
  if (!converted) {
    report(messages, input_name, result.diag.error);
    return false;
  }
  if (!write_smf(work, result, error)) {
    report(messages, output, rcp2smf::write_error_text(error));
    return false;
  }
  return true;
}

// The same, memory running out while reading or writing counted as a
// failure of the song.
bool convert_song_safely(const command_line& command, const job& work, std::string& messages) {
  try {
    return convert_song(command, work, messages);
  } catch (const std::bad_alloc&) {
    report(messages, work.input == STANDARD_STREAM ? STANDARD_INPUT_NAME : work.input, rcp2smf::NOT_ENOUGH_MEMORY);
    return false;
  } catch (const std::exception& failure) {
    report(messages, work.input == STANDARD_STREAM ? STANDARD_INPUT_NAME : work.input, failure.what());
    return false;
  }
}

int convert_one(const command_line& command) {
  job work;
  work.input = command.files[0];
  work.to_standard_output = command.files.size() > 1 && command.files[1] == STANDARD_STREAM;
  work.output_path = command.files.size() > 1 ? std::filesystem::path(command.files[1])
                                              : rcp2smf::default_output_path(work.input);
  work.slot = &pending.slots[0];
  rcp2smf::folder_listings listings;
  work.listings = &listings;
  std::string messages;
  bool converted = convert_song_safely(command, work, messages);
  print_messages(messages);
  return converted ? EXIT_CONVERTED : EXIT_FAILED;
}

bool standard_error_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// What the workers of a collection share: the next input to take, and
// standard error with the counts, one worker at a time.
struct collection_run {
  collection_run(const command_line& command, const std::vector<std::filesystem::path>& outputs)
      : command(command), outputs(outputs) {}
  const command_line& command;
  const std::vector<std::filesystem::path>& outputs;
  bool progress = false;
  std::atomic<std::size_t> next{0};
  // All the SMFs go into one folder, where the file system creates and
  // renames one entry at a time: more than two workers writing at once
  // only wait for each other there, and for 1,000 small songs on ext4 take
  // over half as long again as two.
  std::counting_semaphore<TEMPORARY_SLOTS> writers{2};
  std::mutex report_lock;
  rcp2smf::folder_listings listings;  // each folder read once for the control files
  std::size_t converted = 0;
  std::size_t failed = 0;
};

// Takes the next input until none is left: one song in memory at a time.
void convert_songs(collection_run& run, temporary_slot& slot) {
  const std::vector<std::string>& files = run.command.files;
  for (;;) {
    std::size_t index = run.next.fetch_add(1);
    if (index >= files.size()) return;
    if (run.progress) {
      std::lock_guard<std::mutex> hold(run.report_lock);
      std::fprintf(stderr, "[%zu/%zu] %s\n", index + 1, files.size(), files[index].c_str());
    }
    job work;
    work.input = files[index];
    work.output_path = run.outputs[index];
    work.slot = &slot;
    work.writers = &run.writers;
    work.listings = &run.listings;
    std::string messages;
    bool converted = convert_song_safely(run.command, work, messages);
    std::lock_guard<std::mutex> hold(run.report_lock);
    print_messages(messages);
    ++(converted ? run.converted : run.failed);
  }
}

// Starts `count` workers with the stop signals held back, so that the
// handler runs on the main thread, never on a worker in the middle of
// creating a file it has not yet named.
void run_workers(collection_run& run, std::size_t count) {
  std::vector<std::thread> workers;
  workers.reserve(count);
#ifndef _WIN32
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal_number : STOP_SIGNALS) sigaddset(&held, signal_number);
  pthread_sigmask(SIG_BLOCK, &held, &before);
#endif
  for (std::size_t i = 0; i < count; ++i) {
    workers.emplace_back([&run, &slot = pending.slots[i]] { convert_songs(run, slot); });
  }
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  for (std::thread& worker : workers) worker.join();
}

int convert_collection(const command_line& command) {
  const std::filesystem::path directory = *command.directory;
  std::vector<std::filesystem::path> outputs;
  outputs.reserve(command.files.size());
  for (const std::string& file : command.files) {
    auto output = rcp2smf::collection_output_path(directory, file);
    if (!output) return usage_error("'" + file + "' names no file");
    outputs.push_back(*output);
  }
  if (auto collision = rcp2smf::first_name_collision(outputs)) {
    return usage_error("'" + command.files[collision->first] + "' and '" + command.files[collision->second] +
                       "' would both be converted to '" + outputs[collision->second].filename().string() + "'");
  }
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory)) {
    std::string messages;
    report(messages, directory.string(),
           error ? "cannot create the folder: " + error.message() : "is not a folder");
    print_messages(messages);
    return EXIT_FAILED;
  }

  collection_run run(command, outputs);
  run.progress = standard_error_is_terminal();
  std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  workers = std::min<std::size_t>({workers, command.files.size(), TEMPORARY_SLOTS});
  run_workers(run, workers);
  if (!command.quiet) std::fprintf(stderr, "rcp2smf: %zu converted, %zu failed\n", run.converted, run.failed);
  return run.failed == 0 ? EXIT_CONVERTED : EXIT_FAILED;
}

// Help and version text: a failure to write them is a failure too.
int print(const char* text) {
  std::fputs(text, stdout);
  th02::io_error error;
  if (!th02::flush_stream(stdout, error)) {
    std::string messages;
    report(messages, STANDARD_OUTPUT_NAME, rcp2smf::write_error_text(error));
    print_messages(messages);
    return EXIT_FAILED;
  }
  return EXIT_CONVERTED;
}

}  // namespace

int main(int argc, char** argv) {
  command_line command;
  if (auto status = parse_command_line(argc, argv, command)) return *status;
  if (command.help) return print(USAGE);
  if (command.version) return print("rcp2smf " RCP2SMF_VERSION "\n");
  remove_temporaries_on_signals();
  try {
    return command.directory ? convert_collection(command) : convert_one(command);
  } catch (const std::bad_alloc&) {
    // Memory running out before any song is read, say.
    std::fprintf(stderr, "rcp2smf: %s\n", rcp2smf::NOT_ENOUGH_MEMORY);
    return EXIT_FAILED;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "rcp2smf: %s\n", failure.what());
    return EXIT_FAILED;
  }
}
