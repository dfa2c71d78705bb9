// pmd2wav: plays a VGM of the YM2203 or YM2608 through the chip model and
// writes the sound as a 16-bit stereo WAV.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "common/file_io.h"
#include "common/file_replace.h"
#include "file_io.h"  // rcp2smf's words for failed reads and writes
#include "levels.h"
#include "program_files.h"
#include "render.h"
#include "song_files.h"
#include "vgm_file.h"

#ifndef PMD2WAV_VERSION
#define PMD2WAV_VERSION "0"
#endif

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "Usage: pmd2wav [options] INPUT.vgm [OUTPUT.wav]\n"
    "Plays a VGM file (version 1.51 or later; gzipped .vgz too) of a YM2203\n"
    "or YM2608 through a model of the chip and writes the sound as a 16-bit\n"
    "stereo WAV. Without OUTPUT, the output is INPUT with its extension\n"
    "replaced by .wav. INPUT '-' reads the VGM from standard input (OUTPUT\n"
    "must then be named), OUTPUT '-' writes the WAV to standard output. An\n"
    "output that holds a song (VGM, PMD, RCP) is never written over.\n"
    "\n"
    "A VGM with a loop plays its loop N times, then goes on under a fade to\n"
    "silence; one without plays once.\n"
    "\n"
    "Options:\n"
    "  -r, --rate HZ     the WAV's sample rate, 8000 to 192000 (default 44100)\n"
    "  -l, --loops N     play the loop N times, 1 to 100 (default 2)\n"
    "      --fade SECONDS\n"
    "                    fade out over SECONDS after the loops, 0 to 600\n"
    "                    (default 8; 0 for none)\n"
    "      --max-seconds SECONDS\n"
    "                    stop any render there, 1 to 3600 (default 1800)\n"
    "  -g, --gain FM,SSG,RHYTHM\n"
    "                    the sources' levels in dB, -96 to +24 or 'off'\n"
    "                    (default -3,-12.542,-3)\n"
    "      --rhythm DIR  the YM2608's rhythm sounds: ym2608_adpcm_rom.bin or\n"
    "                    the six 2608_*.WAV files in DIR (without them the\n"
    "                    rhythm is silent)\n"
    "  -q, --quiet       do not print warnings\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 the file could not be played or written, 2 usage\n"
    "error.\n";

constexpr std::string_view STANDARD_STREAM = "-";
constexpr const char* STANDARD_INPUT_NAME = "standard input";
constexpr const char* STANDARD_OUTPUT_NAME = "standard output";

// The temporary file the WAV is being written to, so that a signal that
// ends the program removes it: the one state shared with the handler. Set
// and cleared by the temporary file's watch, with signals held.
std::filesystem::path temporary_path;
std::atomic<const std::filesystem::path::value_type*> temporary_name{nullptr};
static_assert(std::atomic<const std::filesystem::path::value_type*>::is_always_lock_free);

extern "C" void remove_temporary_and_stop(int signal_number) {
  if (const std::filesystem::path::value_type* name = temporary_name.exchange(nullptr)) {
#ifdef _WIN32
    _wunlink(name);
#else
    unlink(name);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void remove_temporary_on_signals() {
#ifdef _WIN32
  for (int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
    if (std::signal(signal_number, remove_temporary_and_stop) == SIG_IGN) std::signal(signal_number, SIG_IGN);
  }
#else
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_stop;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
#endif
}

th02::temporary_file_watch temporary_watch() {
  th02::temporary_file_watch watch;
  watch.made = [](void*, const std::filesystem::path& temporary) {
    temporary_path = temporary;
    temporary_name.store(temporary_path.c_str());
  };
  watch.gone = [](void*) { temporary_name.store(nullptr); };
  return watch;
}

struct command_line {
  bool help = false;
  bool version = false;
  bool quiet = false;
  pmd2wav::render_options render;
  std::optional<std::string> rhythm_dir;
  std::vector<std::string> files;
};

int usage_error(const std::string& what) {
  std::fprintf(stderr, "pmd2wav: %s; try 'pmd2wav --help'\n", what.c_str());
  return EXIT_USAGE;
}

std::optional<long> parse_number(std::string_view text, long low, long high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// An option with a value: "-x VALUE", "-xVALUE" (when it has a short
// name), "--long VALUE" or "--long=VALUE". False when `arg` is not the
// option; `missing` when its value is not there.
bool option_value(int argc, char** argv, int& i, char short_name, std::string_view long_name,
                  std::string_view& value, bool& missing) {
  std::string_view arg = argv[i];
  const char short_form[] = {'-', short_name, '\0'};
  const std::string long_form = "--" + std::string(long_name);
  if ((short_name != 0 && arg == short_form) || arg == long_form) {
    missing = i + 1 >= argc;
    if (!missing) value = argv[++i];
    return true;
  }
  if (arg.starts_with(long_form + "=")) {
    value = arg.substr(long_form.size() + 1);
    return true;
  }
  if (short_name != 0 && arg.size() > 2 && arg[0] == '-' && arg[1] == short_name) {
    value = arg.substr(2);
    return true;
  }
  return false;
}

struct number_option {
  char short_name;
  const char* long_name;
  long low;
  long high;
  const char* what;  // for the message
};

constexpr number_option RATE_OPTION{'r', "rate", pmd2wav::MIN_RATE, pmd2wav::MAX_RATE, "sample rate"};
constexpr number_option LOOPS_OPTION{'l', "loops", 1, pmd2wav::MAX_LOOPS, "loop count"};
constexpr number_option FADE_OPTION{0, "fade", 0, pmd2wav::MAX_FADE_SECONDS, "fade"};
constexpr number_option MAX_SECONDS_OPTION{0, "max-seconds", 1, pmd2wav::MAX_MAX_SECONDS, "time limit"};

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
    bool matched = false;
    for (const auto& [option, target] :
         {std::pair{&RATE_OPTION, 0}, std::pair{&LOOPS_OPTION, 1}, std::pair{&FADE_OPTION, 2},
          std::pair{&MAX_SECONDS_OPTION, 3}}) {
      if (!option_value(argc, argv, i, option->short_name, option->long_name, value, missing)) continue;
      matched = true;
      if (missing) return usage_error("option '" + std::string(arg) + "' needs a number");
      auto number = parse_number(value, option->low, option->high);
      if (!number) {
        return usage_error(std::string(option->what) + " '" + std::string(value) + "' is not a number from " +
                           std::to_string(option->low) + " to " + std::to_string(option->high));
      }
      switch (target) {
        case 0: command.render.rate = static_cast<std::uint32_t>(*number); break;
        case 1: command.render.loops = static_cast<int>(*number); break;
        case 2: command.render.fade_seconds = static_cast<int>(*number); break;
        default: command.render.max_seconds = static_cast<int>(*number); break;
      }
      break;
    }
    if (matched) continue;
    if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg == "-q" || arg == "--quiet") {
      command.quiet = true;
    } else if (option_value(argc, argv, i, 'g', "gain", value, missing)) {
      if (missing) return usage_error("option '" + std::string(arg) + "' needs three levels FM,SSG,RHYTHM");
      std::string error;
      if (!pmd2wav::parse_levels(value, command.render.gains, error)) return usage_error(error);
    } else if (option_value(argc, argv, i, 0, "rhythm", value, missing)) {
      if (missing || value.empty()) return usage_error("option '" + std::string(arg) + "' needs a folder");
      command.rhythm_dir = std::string(value);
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
  std::fprintf(stderr, "pmd2wav: %s: %s\n", file.c_str(), text.c_str());
}

// Reads the VGM from `input` or standard input, a gzipped one unpacked.
bool read_vgm(const std::string& input, const std::string& name, std::vector<std::uint8_t>& file) {
  th02::io_error error;
  bool read = false;
  if (input == STANDARD_STREAM) {
    th02::use_binary_mode(stdin);
    read = th02::read_stream(stdin, pmd2wav::VGM_MAX_FILE_SIZE + 1, file, error);
  } else {
    read = th02::read_file(input, pmd2wav::VGM_MAX_FILE_SIZE + 1, file, error);
  }
  if (!read) {
    report(name, rcp2smf::read_error_text(error));
    return false;
  }
  if (file.size() > pmd2wav::VGM_MAX_FILE_SIZE) {
    report(name, "is larger than 64 MiB");
    return false;
  }
  if (pmd2wav::looks_like_gzip(file)) {
    std::vector<std::uint8_t> unpacked;
    std::string why;
    if (!pmd2wav::gunzip(file, unpacked, why)) {
      report(name, why);
      return false;
    }
    file = std::move(unpacked);
  }
  return true;
}

void print_warnings(const command_line& command, const std::string& name, pmd2wav::diagnostics& diag,
                    std::size_t& printed) {
  for (; printed < diag.warnings.size(); ++printed) {
    if (!command.quiet) report(name, diag.warnings[printed]);
  }
}

struct wav_source_state {
  pmd2wav::vgm_render* render;
  pmd2wav::diagnostics* diag;
};

bool next_piece(void* context, std::span<const std::uint8_t>& piece, th02::io_error& error) {
  auto& state = *static_cast<wav_source_state*>(context);
  try {
    piece = pmd2wav::next_wav_bytes(*state.render, *state.diag);
  } catch (const std::bad_alloc&) {
    return th02::io_failed(error, th02::io_operation::allocate, ENOMEM);
  }
  return true;
}

bool write_to_standard_output(pmd2wav::vgm_render& render, pmd2wav::diagnostics& diag, th02::io_error& error) {
  th02::use_binary_mode(stdout);
  for (;;) {
    std::span<const std::uint8_t> piece = pmd2wav::next_wav_bytes(render, diag);
    if (piece.empty()) break;
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
      return th02::io_failed(error, th02::io_operation::write, errno);
    }
  }
  return th02::flush_stream(stdout, error);
}

int convert(const command_line& command) {
  const std::string& input = command.files[0];
  const bool from_standard_input = input == STANDARD_STREAM;
  const bool to_standard_output = command.files.size() > 1 && command.files[1] == STANDARD_STREAM;
  const std::filesystem::path output_path =
      command.files.size() > 1 ? std::filesystem::path(command.files[1]) : pmd2wav::default_output_path(input);
  const std::string input_name = from_standard_input ? STANDARD_INPUT_NAME : input;
  const std::string output_name = to_standard_output ? STANDARD_OUTPUT_NAME : output_path.string();

  std::vector<std::uint8_t> file;
  if (!read_vgm(input, input_name, file)) return EXIT_FAILED;
  if (!to_standard_output) {
    std::error_code same_error;
    if (!from_standard_input && std::filesystem::equivalent(input, output_path, same_error) && !same_error) {
      report(output_name, "is the input file; give another output name");
      return EXIT_FAILED;
    }
    if (pmd2wav::holds_song(output_path)) {
      report(output_name, "holds a song; give another output name");
      return EXIT_FAILED;
    }
  }
  std::optional<chips::rhythm_sounds> rhythm;
  if (command.rhythm_dir) {
    chips::rhythm_sounds sounds;
    std::string error;
    if (!pmd2wav::load_rhythm_folder(*command.rhythm_dir, sounds, error)) {
      std::fprintf(stderr, "pmd2wav: %s\n", error.c_str());
      return EXIT_FAILED;
    }
    rhythm = std::move(sounds);
  }

  pmd2wav::diagnostics diag;
  pmd2wav::vgm_render render;
  std::size_t printed = 0;
  if (!pmd2wav::start_render(file, command.render, std::move(rhythm), render, diag)) {
    print_warnings(command, input_name, diag, printed);
    report(input_name, diag.error);
    return EXIT_FAILED;
  }
  print_warnings(command, input_name, diag, printed);
  th02::io_error error;
  bool written = false;
  if (to_standard_output) {
    written = write_to_standard_output(render, diag, error);
  } else {
    wav_source_state state{&render, &diag};
    const th02::piece_source source{next_piece, &state};
    const th02::temporary_file_watch watch = temporary_watch();
    written = th02::replace_file_from(output_path, source, error, &watch);
  }
  print_warnings(command, input_name, diag, printed);
  if (!written) {
    report(output_name, error.operation == th02::io_operation::allocate ? std::string("out of memory")
                                                                        : rcp2smf::write_error_text(error));
    return EXIT_FAILED;
  }
  return EXIT_DONE;
}

// Help and version text: a failure to write them is a failure too.
int print(const char* text) {
  std::fputs(text, stdout);
  th02::io_error error;
  if (!th02::flush_stream(stdout, error)) {
    report(STANDARD_OUTPUT_NAME, rcp2smf::write_error_text(error));
    return EXIT_FAILED;
  }
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  command_line command;
  if (auto status = parse_command_line(argc, argv, command)) return *status;
  if (command.help) return print(USAGE);
  if (command.version) return print("pmd2wav " PMD2WAV_VERSION "\n");
  remove_temporary_on_signals();
  try {
    return convert(command);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "pmd2wav: %s\n", failure.what());
    return EXIT_FAILED;
  }
}
