// rcp2smf: converts an RCP song file into a Standard MIDI File.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "convert.h"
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
    "Converts a Recomposer song (RCP v2: RCM-PC98V2.0, R36 among them; RCP 3.0:\n"
    "G36, G18; MCP of Recomposer 1.0: M1 or MC, or two zero bytes in a file\n"
    "named *.MCP) into a Standard MIDI File (format 1), every event at its own\n"
    "tick, at the song's own timebase. Without OUTPUT,\n"
    "the output is INPUT with its extension replaced by .mid. INPUT '-' reads\n"
    "the song from standard input (OUTPUT must then be named), OUTPUT '-'\n"
    "writes the SMF to standard output. An output that holds an RCP song is\n"
    "never written over.\n"
    "\n"
    "Options:\n"
    "  -l, --loops N   play an endless loop (count 0, or 255 in RCP v2 and MCP)\n"
    "                  N times,\n"
    "                  1 to 100 (default 2)\n"
    "  -q, --quiet     do not print warnings\n"
    "  -h, --help      print this help and exit\n"
    "      --version   print the version and exit\n"
    "\n"
    "Exit status: 0 converted, 1 the file could not be converted, 2 usage error.\n";

// The name that stands for standard input or output on the command line,
// and how messages name them.
constexpr std::string_view STANDARD_STREAM = "-";
constexpr const char* STANDARD_INPUT_NAME = "standard input";
constexpr const char* STANDARD_OUTPUT_NAME = "standard output";

// The temporary file the SMF is being written to while it exists, so that
// a signal that ends the program removes it: the one state this process
// shares with its signal handler. `name` points into `path` while the file
// exists and is null otherwise; both change only while common's
// replace_file holds the signals back.
struct pending_temporary {
  std::filesystem::path path;
  std::atomic<const std::filesystem::path::value_type*> name{nullptr};
};
static_assert(std::atomic<const std::filesystem::path::value_type*>::is_always_lock_free);
pending_temporary pending;

// Removes the temporary file, then ends the program as the signal would
// have: only calls that are safe in a signal handler.
extern "C" void remove_temporary_and_stop(int signal_number) {
  if (const std::filesystem::path::value_type* name = pending.name.load()) {
#ifdef _WIN32
    _wunlink(name);
#else
    unlink(name);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The signals that end a program from outside, each caught unless it was
// ignored when the program started (as under nohup).
void remove_temporary_on_signals() {
#ifdef _WIN32
  for (int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
    if (std::signal(signal_number, remove_temporary_and_stop) == SIG_IGN) std::signal(signal_number, SIG_IGN);
  }
#else
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_stop;
  sigemptyset(&action.sa_mask);
  for (int signal_number : signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : signals) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

th02::temporary_file_watch pending_watch() {
  th02::temporary_file_watch watch;
  watch.made = [](void*, const std::filesystem::path& temporary) {
    pending.path = temporary;
    pending.name.store(pending.path.c_str());
  };
  watch.gone = [](void*) { pending.name.store(nullptr); };
  return watch;
}

struct command_line {
  bool help = false;
  bool version = false;
  bool quiet = false;
  int loops = 2;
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
  if (value < 1 || value > 100) return std::nullopt;
  return value;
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
    if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg == "-q" || arg == "--quiet") {
      command.quiet = true;
    } else if (arg == "-l" || arg == "--loops" || arg.starts_with("--loops=") ||
               (arg.starts_with("-l") && !arg.starts_with("--"))) {
      std::string_view value;
      if (arg == "-l" || arg == "--loops") {
        if (i + 1 >= argc) return usage_error("option '" + std::string(arg) + "' needs a number");
        value = argv[++i];
      } else {
        value = arg.substr(arg[1] == '-' ? 8 : 2);
      }
      auto loops = parse_loops(value);
      if (!loops) {
        return usage_error("loop count '" + std::string(value) + "' is not a number from 1 to 100");
      }
      command.loops = *loops;
    } else {
      return usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  if (command.help || command.version) return std::nullopt;
  if (command.files.empty()) return usage_error("no input file");
  if (command.files.size() > 2) return usage_error("too many arguments");
  if (command.files.size() == 1 && command.files[0] == STANDARD_STREAM) {
    return usage_error("an OUTPUT must be named when INPUT is '-'");
  }
  return std::nullopt;
}

void report(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "rcp2smf: %s: %s\n", file.c_str(), text.c_str());
}

// Reads the song from `input`, or from standard input for "-".
bool read_song(const std::string& input, std::vector<std::uint8_t>& file, th02::io_error& error) {
  // Bytes past the largest RCP song are never looked at.
  if (input != STANDARD_STREAM) return th02::read_file(input, rcp2smf::RCP_MAX_FILE_SIZE, file, error);
  th02::use_binary_mode(stdin);
  return th02::read_stream(stdin, rcp2smf::RCP_MAX_FILE_SIZE, file, error);
}

// Writes the SMF to `output`, or to standard output for "-".
bool write_smf(const std::filesystem::path& output, bool to_standard_output,
               const rcp2smf::conversion& result, th02::io_error& error) {
  const std::vector<std::span<const std::uint8_t>> pieces = rcp2smf::smf_pieces(result);
  if (to_standard_output) {
    th02::use_binary_mode(stdout);
    return th02::write_stream(stdout, pieces, error);
  }
  const th02::temporary_file_watch watch = pending_watch();
  return th02::replace_file(output, pieces, error, &watch);
}

int convert(const command_line& command) {
  const std::string& input = command.files[0];
  const bool from_standard_input = input == STANDARD_STREAM;
  const bool to_standard_output = command.files.size() > 1 && command.files[1] == STANDARD_STREAM;
  std::filesystem::path output_path = command.files.size() > 1
                                          ? std::filesystem::path(command.files[1])
                                          : rcp2smf::default_output_path(input);
  const std::string input_name = from_standard_input ? STANDARD_INPUT_NAME : input;
  const std::string output = to_standard_output ? STANDARD_OUTPUT_NAME : output_path.string();

  std::vector<std::uint8_t> file;
  th02::io_error error;
  if (!read_song(input, file, error)) {
    report(input_name, rcp2smf::read_error_text(error));
    return EXIT_FAILED;
  }
  if (!to_standard_output) {
    if (!from_standard_input && rcp2smf::same_file(input, output_path)) {
      report(output, "is the input file; give another output name");
      return EXIT_FAILED;
    }
    // A second song named where the output belongs, say.
    if (rcp2smf::holds_rcp_song(output_path)) {
      report(output, "is an RCP song; give another output name");
      return EXIT_FAILED;
    }
  }

  rcp2smf::play_options options;
  options.endless_loop_passes = command.loops;
  options.input_named_mcp = !from_standard_input && rcp2smf::has_mcp_extension(input);
  rcp2smf::conversion result;
  bool converted = rcp2smf::convert_rcp_to_smf(file, options, result);
  if (!command.quiet) {
    for (const std::string& warning : result.diag.warnings) report(input_name, warning);
  }
  if (!converted) {
    report(input_name, result.diag.error);
    return EXIT_FAILED;
  }
  if (!write_smf(output_path, to_standard_output, result, error)) {
    report(output, rcp2smf::write_error_text(error));
    return EXIT_FAILED;
  }
  return EXIT_CONVERTED;
}

// Help and version text: a failure to write them is a failure too.
int print(const char* text) {
  std::fputs(text, stdout);
  th02::io_error error;
  if (!th02::flush_stream(stdout, error)) {
    report(STANDARD_OUTPUT_NAME, rcp2smf::write_error_text(error));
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
  remove_temporary_on_signals();
  try {
    return convert(command);
  } catch (const std::exception& failure) {
    // Memory running out while reading or writing, say.
    report(command.files[0] == STANDARD_STREAM ? STANDARD_INPUT_NAME : command.files[0], failure.what());
    return EXIT_FAILED;
  }
}
