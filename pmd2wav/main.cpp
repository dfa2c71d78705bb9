// pmd2wav: plays a VGM of the YM2203 or YM2608 through the chip model and
// writes the sound as a 16-bit stereo WAV.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/collection.h"
#include "common/collection_names.h"
#include "common/command_line.h"
#include "common/file_io.h"
#include "common/file_replace.h"
#include "common/temporary_files.h"
#include "diagnostics.h"
#include "file_io.h"  // rcp2smf's words for failed reads and writes
#include "levels.h"
#include "pmd_driver.h"
#include "pmd_song.h"
#include "program_files.h"
#include "render.h"
#include "song_files.h"
#include "song_log.h"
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
    "       pmd2wav [options] SONG.M [OUTPUT.wav | OUTPUT.vgm]\n"
    "       pmd2wav [options] -d DIR INPUT...\n"
    "       pmd2wav [options] --list SONG.M\n"
    "Plays a VGM file (version 1.51 or later; gzipped .vgz too) of a YM2203\n"
    "or YM2608, or a compiled PMD song (.M, .M2, .M26, .M86: told by its\n"
    "bytes, whatever its name) through the PMD driver, through a model of the\n"
    "chip and writes the sound as a 16-bit stereo WAV. Without OUTPUT, the\n"
    "output is INPUT with its extension replaced by .wav. An OUTPUT ending in\n"
    "'.vgm' takes a PMD song's register writes as a VGM 1.71 instead: the song\n"
    "up to the end of its first loop, looping from the loop's start. INPUT '-'\n"
    "reads the song from standard input (OUTPUT must then be named), OUTPUT '-'\n"
    "writes the WAV to standard output. An output that holds a song (VGM, PMD,\n"
    "RCP) is never written over.\n"
    "\n"
    "A song with a loop plays its loop N times, then goes on under a fade to\n"
    "silence; one without plays once.\n"
    "\n"
    "With -d, every INPUT is rendered to DIR/ and its own file name with the\n"
    "extension replaced by .wav, several files at a time; inputs whose outputs\n"
    "would have the same name, ignoring case, are a usage error.\n"
    "\n"
    "Options:\n"
    "  -d, --directory DIR\n"
    "                    render every INPUT into the folder DIR, created when\n"
    "                    missing; a summary at the end\n"
    "  -b, --board 86|26k\n"
    "                    the board a PMD song plays on: 86 (PMD86 on the\n"
    "                    YM2608 at 7,987,200 Hz, the default) or 26k (PMD.COM\n"
    "                    on the YM2203 at 3,993,600 Hz)\n"
    "      --stems       also write each part of a PMD song alone, beside the\n"
    "                    output: NAME.A.wav ... NAME.K.wav\n"
    "      --list        print a PMD song's title, parts, loop and length\n"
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
    "  -q, --quiet       do not print warnings, nor the summary of -d\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be played or written, 2 usage\n"
    "error.\n";

constexpr std::string_view STANDARD_STREAM = "-";
constexpr const char* STANDARD_INPUT_NAME = "standard input";
constexpr const char* STANDARD_OUTPUT_NAME = "standard output";

struct command_line {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool stems = false;
  bool list = false;
  pmd::board board = pmd::board::pc98_86;
  pmd2wav::render_options render;
  std::optional<std::string> rhythm_dir;
  std::optional<std::string> directory;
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

enum option_id : std::size_t { HELP, VERSION, QUIET, RATE, LOOPS, FADE, MAX_SECONDS, GAIN, RHYTHM, DIRECTORY, BOARD,
                               STEMS, LIST };

using th02::option_value;
constexpr std::array<th02::option_row, 13> OPTIONS{{
    {'h', "help", option_value::none, {}},
    {'\0', "version", option_value::none, {}},
    {'q', "quiet", option_value::none, {}},
    {'r', "rate", option_value::any, "a number"},
    {'l', "loops", option_value::any, "a number"},
    {'\0', "fade", option_value::any, "a number"},
    {'\0', "max-seconds", option_value::any, "a number"},
    {'g', "gain", option_value::any, "three levels FM,SSG,RHYTHM"},
    {'\0', "rhythm", option_value::nonempty, "a folder"},
    {'d', "directory", option_value::nonempty, "a folder"},
    {'b', "board", option_value::any, "a board, 86 or 26k"},
    {'\0', "stems", option_value::none, {}},
    {'\0', "list", option_value::none, {}},
}};

struct number_option {
  long low;
  long high;
  const char* what;  // for the message
};

// The bounds of the options that take a number.
number_option number_bounds(std::size_t option) {
  switch (option) {
    case RATE: return {pmd2wav::MIN_RATE, pmd2wav::MAX_RATE, "sample rate"};
    case LOOPS: return {1, pmd2wav::MAX_LOOPS, "loop count"};
    case FADE: return {0, pmd2wav::MAX_FADE_SECONDS, "fade"};
    default: return {1, pmd2wav::MAX_MAX_SECONDS, "time limit"};
  }
}

// Takes one number option's value; false, with `error`, when it is wrong.
bool apply_number(const th02::parsed_option& option, command_line& command, std::string& error) {
  const number_option bounds = number_bounds(option.index);
  const std::optional<long> number = parse_number(option.value, bounds.low, bounds.high);
  if (!number) {
    error = std::string(bounds.what) + " '" + option.value + "' is not a number from " + std::to_string(bounds.low) +
            " to " + std::to_string(bounds.high);
    return false;
  }
  switch (option.index) {
    case RATE: command.render.rate = static_cast<std::uint32_t>(*number); break;
    case LOOPS: command.render.loops = static_cast<int>(*number); break;
    case FADE: command.render.fade_seconds = static_cast<int>(*number); break;
    default: command.render.max_seconds = static_cast<int>(*number); break;
  }
  return true;
}

// Applies one option; false, with `error`, when its value is wrong.
bool apply(const th02::parsed_option& option, command_line& command, std::string& error) {
  switch (option.index) {
    case HELP: command.help = true; break;
    case VERSION: command.version = true; break;
    case QUIET: command.quiet = true; break;
    case RATE:
    case LOOPS:
    case FADE:
    case MAX_SECONDS: return apply_number(option, command, error);
    case GAIN: return pmd2wav::parse_levels(option.value, command.render.gains, error);
    case RHYTHM: command.rhythm_dir = option.value; break;
    case DIRECTORY: command.directory = option.value; break;
    case BOARD:
      if (option.value == "86") {
        command.board = pmd::board::pc98_86;
      } else if (option.value == "26k" || option.value == "26K") {
        command.board = pmd::board::pc98_26k;
      } else {
        error = "board '" + option.value + "' is neither 86 nor 26k";
        return false;
      }
      break;
    case STEMS: command.stems = true; break;
    case LIST: command.list = true; break;
    default: break;
  }
  return true;
}

// Returns an exit status when the command line is wrong: its first fault.
std::optional<int> parse_command_line(int argc, char** argv, command_line& command) {
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  th02::parsed_command_line parsed;
  std::string parse_error;
  const bool parsed_whole = th02::parse_options(OPTIONS, args, parsed, parse_error);
  for (const th02::parsed_option& option : parsed.options) {
    std::string error;
    if (!apply(option, command, error)) return usage_error(error);
  }
  if (!parsed_whole) return usage_error(parse_error);
  command.files = std::move(parsed.operands);
  if (command.help || command.version) return std::nullopt;
  if (command.files.empty()) return usage_error("no input file");
  if (command.directory) {
    if (command.list) return usage_error("--list and -d do not go together");
    for (const std::string& file : command.files) {
      if (file == STANDARD_STREAM) return usage_error("-d reads no standard input");
    }
    return std::nullopt;
  }
  if (command.list && command.files.size() > 1) return usage_error("--list takes one song");
  if (command.files.size() > 2) return usage_error("too many arguments");
  if (command.files.size() == 1 && command.files[0] == STANDARD_STREAM) {
    return usage_error("an OUTPUT must be named when INPUT is '-'");
  }
  return std::nullopt;
}

// A file's messages, kept together until they are printed.
void report(std::string& messages, const std::string& file, const std::string& text) {
  messages += pmd2wav::MESSAGE_PREFIX + file + ": " + text + "\n";
}

void print_messages(const std::string& messages) {
  std::fputs(messages.c_str(), stderr);
  std::fflush(stderr);
}

void report_warnings(const command_line& command, const std::string& name, const pmd2wav::diagnostics& diag,
                     std::size_t& reported, std::string& messages) {
  for (; reported < diag.warnings.size(); ++reported) {
    if (!command.quiet) report(messages, name, diag.warnings[reported]);
  }
}

bool names_a_vgm(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return extension == ".vgm";
}

// A collection's worker holds this much while it reads a song and renders
// it, beside the song's file, its driver log and its VGM.
constexpr std::size_t RENDER_MEMORY = std::size_t{8} << 20;
// What the workers of -d may hold at once.
constexpr std::size_t COLLECTION_MEMORY = std::size_t{256} << 20;

// What every song of a run shares.
struct run_settings {
  const command_line& command;
  const std::optional<chips::rhythm_sounds>& rhythm;
};

// One song to render: where from, where to, how its output is written and
// what it may hold of a collection's memory.
struct song_job {
  std::string input;  // a path, or "-"
  std::filesystem::path output_path;
  bool to_standard_output = false;
  th02::output_turn turn;
  th02::memory_lease* memory = nullptr;
};

// Reads the song from `input` or standard input, a gzipped one unpacked.
bool read_input(const std::string& input, const std::string& name, std::vector<std::uint8_t>& file,
                std::string& messages) {
  th02::io_error error;
  bool read = false;
  if (input == STANDARD_STREAM) {
    th02::use_binary_mode(stdin);
    read = th02::read_stream(stdin, pmd2wav::VGM_MAX_FILE_SIZE + 1, file, error);
  } else {
    read = th02::read_file(input, pmd2wav::VGM_MAX_FILE_SIZE + 1, file, error);
  }
  if (!read) {
    report(messages, name, rcp2smf::read_error_text(error));
    return false;
  }
  if (file.size() > pmd2wav::VGM_MAX_FILE_SIZE) {
    report(messages, name, "is larger than 64 MiB");
    return false;
  }
  if (pmd2wav::looks_like_gzip(file)) {
    std::vector<std::uint8_t> unpacked;
    std::string why;
    if (!pmd2wav::gunzip(file, unpacked, why)) {
      report(messages, name, why);
      return false;
    }
    file = std::move(unpacked);
  }
  return true;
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

std::string output_error_text(const th02::io_error& error) {
  return error.operation == th02::io_operation::allocate ? std::string("out of memory")
                                                         : rcp2smf::write_error_text(error);
}

// Plays a VGM (the input's, or one made from a PMD song) into a WAV at
// `output`, or on standard output.
bool write_wav(const run_settings& run, std::span<const std::uint8_t> vgm, const song_job& job,
               const std::string& input_name, const std::filesystem::path& output, std::string& messages) {
  pmd2wav::diagnostics diag;
  pmd2wav::vgm_render render;
  std::size_t reported = 0;
  if (!pmd2wav::start_render(vgm, run.command.render, run.rhythm, render, diag)) {
    report_warnings(run.command, input_name, diag, reported, messages);
    report(messages, input_name, diag.error);
    return false;
  }
  report_warnings(run.command, input_name, diag, reported, messages);
  th02::io_error error;
  bool written = false;
  if (job.to_standard_output) {
    written = write_to_standard_output(render, diag, error);
  } else {
    wav_source_state state{&render, &diag};
    // The WAV is made while it is written: a writer's place would be held
    // for the whole render, and the workers would render two at a time.
    th02::output_turn turn = job.turn;
    turn.writers = nullptr;
    written = th02::replace_output_from(output, th02::piece_source{next_piece, &state}, turn, error);
  }
  report_warnings(run.command, input_name, diag, reported, messages);
  if (!written) {
    report(messages, job.to_standard_output ? STANDARD_OUTPUT_NAME : output.string(), output_error_text(error));
  }
  return written;
}

bool write_vgm(std::span<const std::uint8_t> vgm, const song_job& job, const std::filesystem::path& output,
               std::string& messages) {
  th02::io_error error;
  const std::span<const std::uint8_t> pieces[] = {vgm};
  if (th02::replace_output(output, pieces, job.turn, error)) return true;
  report(messages, output.string(), output_error_text(error));
  return false;
}

// Where part `name`'s own file goes: beside the output, "NAME.A.wav".
std::filesystem::path stem_path(const std::filesystem::path& output, const std::string& name) {
  std::filesystem::path path = output;
  path.replace_filename(output.stem().string() + "." + name + output.extension().string());
  return path;
}

// Reads a PMD song and plays it through the driver into its log.
bool log_pmd_song(const command_line& command, std::span<const std::uint8_t> file, const std::string& input_name,
                  pmd2wav::song_log& log, std::string& messages) {
  pmd::song song;
  std::string error;
  if (!pmd::read_song(file, song, error)) {
    report(messages, input_name, error);
    return false;
  }
  pmd2wav::diagnostics diag;
  std::size_t reported = 0;
  const bool logged = pmd2wav::log_song(song, command.board, command.render.max_seconds, log, diag);
  report_warnings(command, input_name, diag, reported, messages);
  if (!logged) report(messages, input_name, diag.error);
  return logged;
}

bool convert_pmd(const run_settings& run, std::span<const std::uint8_t> file, const song_job& job,
                 const std::string& input_name, std::string& messages) {
  const command_line& command = run.command;
  pmd2wav::song_log log;
  if (job.input != STANDARD_STREAM) log.title = std::filesystem::path(job.input).filename().string();
  if (!log_pmd_song(command, file, input_name, log, messages)) return false;
  const std::vector<std::uint8_t> vgm = pmd2wav::song_vgm(log);
  job.memory->hold(RENDER_MEMORY + file.size() + log.writes.size() * sizeof(pmd2wav::logged_write) + 2 * vgm.size());
  const bool as_vgm = !job.to_standard_output && names_a_vgm(job.output_path);
  if (!(as_vgm ? write_vgm(vgm, job, job.output_path, messages)
               : write_wav(run, vgm, job, input_name, job.output_path, messages))) {
    return false;
  }
  if (!command.stems || job.to_standard_output) return true;
  for (const pmd2wav::part_use& part : log.parts) {
    const std::filesystem::path path = stem_path(job.output_path, part.name);
    if (pmd2wav::holds_song(path)) {
      report(messages, path.string(), "holds a song; give another output name");
      return false;
    }
    const std::vector<std::uint8_t> stem = pmd2wav::song_vgm(log, part.index);
    // A part alone says nothing the whole song has not said.
    command_line quiet = command;
    quiet.quiet = true;
    const run_settings stem_run{quiet, run.rhythm};
    if (!(as_vgm ? write_vgm(stem, job, path, messages) : write_wav(stem_run, stem, job, input_name, path, messages))) {
      return false;
    }
  }
  return true;
}

bool is_pmd_input(std::span<const std::uint8_t> file, const std::string& input) {
  if (pmd2wav::looks_like_vgm(file)) return false;
  return pmd::looks_like_pmd_song(file) || (input != STANDARD_STREAM && pmd2wav::has_pmd_extension(input));
}

// The per-song step of every form: renders one song, its warnings and
// errors added to `messages`; true when the output was written.
bool convert_one_song(const run_settings& run, const song_job& job, std::string& messages) try {
  const command_line& command = run.command;
  const bool from_standard_input = job.input == STANDARD_STREAM;
  const std::string input_name = from_standard_input ? STANDARD_INPUT_NAME : job.input;
  const std::string output_name = job.to_standard_output ? STANDARD_OUTPUT_NAME : job.output_path.string();
  job.memory->hold(RENDER_MEMORY);
  std::vector<std::uint8_t> file;
  if (!read_input(job.input, input_name, file, messages)) return false;
  job.memory->hold(RENDER_MEMORY + 2 * file.size());
  if (!job.to_standard_output) {
    std::error_code same_error;
    if (!from_standard_input && std::filesystem::equivalent(job.input, job.output_path, same_error) && !same_error) {
      report(messages, output_name, "is the input file; give another output name");
      return false;
    }
    if (pmd2wav::holds_song(job.output_path)) {
      report(messages, output_name, "holds a song; give another output name");
      return false;
    }
  }
  if (is_pmd_input(file, job.input)) return convert_pmd(run, file, job, input_name, messages);
  if (command.stems) {
    report(messages, input_name, "is a VGM: --stems takes PMD songs");
    return false;
  }
  if (!job.to_standard_output && names_a_vgm(job.output_path)) {
    report(messages, input_name, "is a VGM already: a VGM is written from PMD songs only");
    return false;
  }
  return write_wav(run, file, job, input_name, job.output_path, messages);
} catch (const std::bad_alloc&) {
  report(messages, job.input == STANDARD_STREAM ? STANDARD_INPUT_NAME : job.input, "out of memory");
  return false;
}

bool load_rhythm(const command_line& command, std::optional<chips::rhythm_sounds>& rhythm) {
  if (!command.rhythm_dir) return true;
  chips::rhythm_sounds sounds;
  std::string error;
  if (!pmd2wav::load_rhythm_folder(*command.rhythm_dir, sounds, error)) {
    std::fprintf(stderr, "pmd2wav: %s\n", error.c_str());
    return false;
  }
  rhythm = std::move(sounds);
  return true;
}

int convert_one(const command_line& command) {
  std::optional<chips::rhythm_sounds> rhythm;
  if (!load_rhythm(command, rhythm)) return EXIT_FAILED;
  th02::memory_lease unbounded;
  song_job job;
  job.input = command.files[0];
  job.to_standard_output = command.files.size() > 1 && command.files[1] == STANDARD_STREAM;
  job.output_path = command.files.size() > 1 ? std::filesystem::path(command.files[1])
                                             : pmd2wav::default_output_path(job.input);
  job.memory = &unbounded;
  std::string messages;
  const bool converted = convert_one_song(run_settings{command, rhythm}, job, messages);
  print_messages(messages);
  return converted ? EXIT_DONE : EXIT_FAILED;
}

bool convert_task(void* context, th02::collection_task& task, std::string& messages) {
  const run_settings& run = *static_cast<const run_settings*>(context);
  song_job job;
  job.input = task.input;
  job.output_path = task.output;
  job.turn = task.turn;
  job.memory = &task.memory;
  return convert_one_song(run, job, messages);
}

// DIR/NAME.wav for every input; false, with the reason, for an input that
// names no file or two inputs of the same output.
bool collection_outputs(const std::filesystem::path& directory, const std::vector<std::string>& files,
                        std::vector<std::filesystem::path>& outputs, std::string& problem) {
  for (const std::string& file : files) {
    auto output = th02::output_in_folder(directory, file, ".wav");
    if (!output) {
      problem = "'" + file + "' names no file";
      return false;
    }
    outputs.push_back(*output);
  }
  if (auto collision = th02::first_name_collision(outputs)) {
    problem = "'" + files[collision->first] + "' and '" + files[collision->second] + "' would both be rendered to '" +
              outputs[collision->second].filename().string() + "'";
    return false;
  }
  return true;
}

int convert_collection(const command_line& command) {
  const std::filesystem::path directory = *command.directory;
  std::vector<std::filesystem::path> outputs;
  std::string problem;
  if (!collection_outputs(directory, command.files, outputs, problem)) return usage_error(problem);
  std::optional<chips::rhythm_sounds> rhythm;
  if (!load_rhythm(command, rhythm)) return EXIT_FAILED;
  if (!th02::make_folder(directory, problem)) {
    std::fprintf(stderr, "pmd2wav: %s: %s\n", directory.string().c_str(), problem.c_str());
    return EXIT_FAILED;
  }
  th02::collection_settings settings;
  settings.memory_budget = COLLECTION_MEMORY;
  settings.progress = th02::standard_error_is_terminal();
  settings.print = [](void*, const std::string& text) { print_messages(text); };
  run_settings run{command, rhythm};
  const th02::collection_counts counts = th02::run_collection(command.files, outputs, settings, convert_task, &run);
  if (!command.quiet) print_messages(th02::collection_summary("pmd2wav", counts));
  return counts.failed == 0 ? EXIT_DONE : EXIT_FAILED;
}

int print(const char* text);

std::string seconds_text(std::uint64_t samples) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / pmd2wav::VGM_SAMPLE_RATE);
  return text;
}

// --list: what the song holds and how long it plays.
int list_song(const command_line& command) {
  const std::string& input = command.files[0];
  const std::string input_name = input == STANDARD_STREAM ? STANDARD_INPUT_NAME : input;
  std::string messages;
  std::vector<std::uint8_t> file;
  pmd2wav::song_log log;
  if (input != STANDARD_STREAM) log.title = std::filesystem::path(input).filename().string();
  bool listed = read_input(input, input_name, file, messages);
  if (listed && !is_pmd_input(file, input)) {
    report(messages, input_name, "is not a PMD song: --list takes PMD songs");
    listed = false;
  }
  listed = listed && log_pmd_song(command, file, input_name, log, messages);
  print_messages(messages);
  if (!listed) return EXIT_FAILED;
  const std::vector<std::uint8_t> vgm = pmd2wav::song_vgm(log);
  pmd2wav::vgm_header header;
  pmd2wav::vgm_timing timing;
  pmd2wav::diagnostics diag;
  pmd2wav::read_vgm_header(vgm, header, diag);
  pmd2wav::measure_vgm(vgm, header, timing, diag);
  const pmd2wav::render_plan plan = pmd2wav::plan_render(timing, command.render);
  const pmd::board_names board = pmd::names_of(command.board);
  std::string text = "title: " + log.title + "\n";
  text += "board: " + std::string(board.name) + " (" + std::string(board.driver) + ", " + std::string(board.chip) +
          " at " + std::to_string(pmd::master_clock(command.board)) + " Hz)\n";
  text += "parts:";
  for (const pmd2wav::part_use& part : log.parts) text += " " + part.name;
  text += "\n";
  if (timing.loop_at) {
    text += "loop: from " + seconds_text(*timing.loop_at) + ", " + seconds_text(timing.loop_samples) + " long (ticks " +
            std::to_string(*log.loop1_tick) + " to " + std::to_string(*log.loop2_tick) + ")\n";
  } else {
    text += std::string("loop: none; the song ") + (log.capped ? "is cut at the time limit" : "ends") + " at " +
            seconds_text(timing.total_samples) + "\n";
  }
  text += "length: " + seconds_text(plan.total_samples);
  if (timing.loop_at) {
    text += " (" + std::to_string(command.render.loops) + (command.render.loops == 1 ? " loop" : " loops") + ", " +
            std::to_string(command.render.fade_seconds) + " s fade)";
  }
  if (plan.capped) text += ", cut at " + std::to_string(command.render.max_seconds) + " s";
  text += "\n";
  return print(text.c_str());
}

// Help and version text: a failure to write them is a failure too.
int print(const char* text) {
  std::fputs(text, stdout);
  th02::io_error error;
  if (!th02::flush_stream(stdout, error)) {
    std::fprintf(stderr, "pmd2wav: %s: %s\n", STANDARD_OUTPUT_NAME, rcp2smf::write_error_text(error).c_str());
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
  th02::remove_temporaries_on_signals();
  try {
    if (command.list) return list_song(command);
    return command.directory ? convert_collection(command) : convert_one(command);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "pmd2wav: out of memory\n");
    return EXIT_FAILED;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "pmd2wav: %s\n", failure.what());
    return EXIT_FAILED;
  }
}
