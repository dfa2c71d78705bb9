// rcp2smf: converts an RCP song file into a Standard MIDI File.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    "Converts an RCP song (RCM-PC98V2.0) into a Standard MIDI File (format 1),\n"
    "every event at its own tick, at the song's own timebase. Without OUTPUT,\n"
    "the output is INPUT with its extension replaced by .mid.\n"
    "\n"
    "Options:\n"
    "  -l, --loops N   play an endless loop (count 0 or 255) N times, 1 to 100\n"
    "                  (default 2)\n"
    "  -q, --quiet     do not print warnings\n"
    "  -h, --help      print this help and exit\n"
    "      --version   print the version and exit\n"
    "\n"
    "Exit status: 0 converted, 1 the file could not be converted, 2 usage error.\n";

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
  return std::nullopt;
}

void report(const std::string& file, const std::string& text) {
  std::fprintf(stderr, "rcp2smf: %s: %s\n", file.c_str(), text.c_str());
}

int convert(const command_line& command) {
  const std::string& input = command.files[0];
  std::filesystem::path output_path = command.files.size() > 1
                                          ? std::filesystem::path(command.files[1])
                                          : rcp2smf::default_output_path(input);
  std::string output = output_path.string();

  std::vector<std::uint8_t> file;
  th02::io_error error;
  // Bytes past the largest RCP song are never looked at.
  if (!th02::read_file(input, rcp2smf::RCP_MAX_FILE_SIZE, file, error)) {
    report(input, rcp2smf::read_error_text(error));
    return EXIT_FAILED;
  }
  if (rcp2smf::same_file(input, output_path)) {
    report(output, "is the input file; give another output name");
    return EXIT_FAILED;
  }

  rcp2smf::play_options options;
  options.endless_loop_passes = command.loops;
  rcp2smf::conversion result;
  bool converted = rcp2smf::convert_rcp_to_smf(file, options, result);
  if (!command.quiet) {
    for (const std::string& warning : result.diag.warnings) report(input, warning);
  }
  if (!converted) {
    report(input, result.diag.error);
    return EXIT_FAILED;
  }
  if (!th02::replace_file(output_path, rcp2smf::smf_pieces(result), error)) {
    report(output, rcp2smf::write_error_text(error));
    return EXIT_FAILED;
  }
  return EXIT_CONVERTED;
}

}  // namespace

int main(int argc, char** argv) {
  command_line command;
  if (auto status = parse_command_line(argc, argv, command)) return *status;
  if (command.help) {
    std::fputs(USAGE, stdout);
    return EXIT_CONVERTED;
  }
  if (command.version) {
    std::printf("rcp2smf %s\n", RCP2SMF_VERSION);
    return EXIT_CONVERTED;
  }
  try {
    return convert(command);
  } catch (const std::exception& failure) {
    // Memory running out while reading or writing, say.
    report(command.files[0], failure.what());
    return EXIT_FAILED;
  }
}
