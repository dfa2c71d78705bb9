// rcp2smf: converts RCP song files into Standard MIDI Files, one file, or
// a collection of them into one folder, side by side on every processor.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "collection.h"
#include "command_line.h"
#include "common/collection.h"
#include "common/io_text.h"
#include "diagnostics.h"
#include "file_io.h"
#include "folder_controls.h"
#include "song_memory.h"

#ifndef RCP2SMF_VERSION
#define RCP2SMF_VERSION "0"
#endif

namespace {

using rcp2smf::command_line;
using rcp2smf::STANDARD_STREAM;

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
    "                  N times, 1 to 100 (default 2)\n"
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

using th02::STANDARD_INPUT_NAME;
using th02::STANDARD_OUTPUT_NAME;

int usage_error(const std::string& what) {
  std::fprintf(stderr, "rcp2smf: %s; try 'rcp2smf --help'\n", what.c_str());
  return EXIT_USAGE;
}

// A file's messages, kept together until they are printed.
void report(std::string& messages, const std::string& file, const std::string& text) {
  messages += rcp2smf::MESSAGE_PREFIX + file + ": " + text + "\n";
}

void print_messages(const std::string& messages) {
  std::fputs(messages.c_str(), stderr);
  std::fflush(stderr);
}

int failed(const std::string& file, const std::string& text) {
  std::string messages;
  report(messages, file, text);
  print_messages(messages);
  return EXIT_FAILED;
}

// One song to convert: where from, where to, how its output is written
// and what it may hold of a collection's memory.
struct song_job {
  std::string input;  // a path, or "-"
  std::filesystem::path output_path;
  bool to_standard_output = false;
  th02::output_turn turn;
  th02::memory_lease* memory = nullptr;
  rcp2smf::folder_listings* listings = nullptr;  // the run's, for the control files
};

// The per-song step of both forms: converts one song, its warnings and
// errors added to `messages`; true when the SMF was written. Memory running
// out counts as a failure of the song.
bool convert_one_song(const command_line& command, const song_job& work, std::string& messages) try {
  const bool from_standard_input = work.input == STANDARD_STREAM;
  const std::string input_name = from_standard_input ? STANDARD_INPUT_NAME : work.input;
  const std::string output = work.to_standard_output ? STANDARD_OUTPUT_NAME : work.output_path.string();
  rcp2smf::song_memory memory(*work.memory, work.input);
  std::vector<std::uint8_t> file;
  th02::io_error error;
  if (!memory.read_song(file, error)) {
    report(messages, input_name, th02::read_error_text(error));
    return false;
  }
  std::string problem;
  if (!work.to_standard_output && !th02::output_may_be_written(work.input, work.output_path, rcp2smf::output_rules(), problem)) {
    report(messages, output, problem);
    return false;
  }
  const std::optional<std::filesystem::path> folder = rcp2smf::control_folder(command, work.input);
  const rcp2smf::folder_search search{work.listings, folder.value_or(std::filesystem::path())};
  const rcp2smf::control_finder finder = rcp2smf::folder_control_finder(search);
  rcp2smf::conversion result;
  const bool converted = memory.convert(file, from_standard_input ? std::string_view() : work.input,
                                        rcp2smf::settings_of(command), folder ? &finder : nullptr, result);
  file = {};
  if (!command.quiet) {
    for (const std::string& warning : result.diag.warnings) report(messages, input_name, warning);
  }
  if (!converted) {
    report(messages, input_name, result.diag.error);
    return false;
  }
  if (rcp2smf::write_smf(result, work.to_standard_output, work.output_path, work.turn, error)) return true;
  report(messages, output, th02::write_error_text(error));
  return false;
} catch (const std::bad_alloc&) {
  report(messages, work.input == STANDARD_STREAM ? STANDARD_INPUT_NAME : work.input, rcp2smf::NOT_ENOUGH_MEMORY);
  return false;
} catch (const std::exception& failure) {
  report(messages, work.input == STANDARD_STREAM ? STANDARD_INPUT_NAME : work.input, failure.what());
  return false;
}

int convert_one(const command_line& command) {
  th02::memory_lease unbounded;
  rcp2smf::folder_listings listings;
  song_job work{command.files[0], {}, command.files.size() > 1 && command.files[1] == STANDARD_STREAM, {}, &unbounded,
                &listings};
  work.output_path = command.files.size() > 1 ? std::filesystem::path(command.files[1])
                                              : rcp2smf::default_output_path(work.input);
  std::string messages;
  const bool converted = convert_one_song(command, work, messages);
  print_messages(messages);
  return converted ? EXIT_CONVERTED : EXIT_FAILED;
}

// What every song of a collection shares.
struct collection_run {
  const command_line& command;
  rcp2smf::folder_listings listings;  // each folder listed once for the control files
};

bool convert_task(void* context, th02::collection_task& task, std::string& messages) {
  collection_run& run = *static_cast<collection_run*>(context);
  const song_job work{task.input, task.output, false, task.turn, &task.memory, &run.listings};
  return convert_one_song(run.command, work, messages);
}

int convert_collection(const command_line& command) {
  const std::filesystem::path directory = *command.directory;
  std::vector<std::filesystem::path> outputs;
  std::string problem;
  if (!rcp2smf::collection_outputs(directory, command.files, outputs, problem)) return usage_error(problem);
  if (!th02::make_folder(directory, problem)) return failed(directory.string(), problem);
  th02::collection_settings settings;
  settings.memory_budget = rcp2smf::COLLECTION_MEMORY;
  settings.progress = th02::standard_error_is_terminal();
  settings.print = [](void*, const std::string& text) { print_messages(text); };
  collection_run run{command, {}};
  const th02::collection_counts counts = th02::run_collection(command.files, outputs, settings, convert_task, &run);
  if (!command.quiet) print_messages(th02::collection_summary("rcp2smf", counts));
  return counts.failed == 0 ? EXIT_CONVERTED : EXIT_FAILED;
}

// Help and version text: a failure to write them is a failure too.
int print(const char* text) { return th02::print_text("rcp2smf", text) ? EXIT_CONVERTED : EXIT_FAILED; }

}  // namespace

int main(int argc, char** argv) {
  command_line command;
  std::string error;
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  if (!rcp2smf::read_command_line(args, command, error)) return usage_error(error);
  if (command.help) return print(USAGE);
  if (command.version) return print("rcp2smf " RCP2SMF_VERSION "\n");
  th02::remove_temporaries_on_signals();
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
