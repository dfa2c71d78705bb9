// pmd2wav: plays a VGM of the YM2203 or YM2608, or a PMD song through the
// PMD driver, through the chip model and writes the sound as a 16-bit
// stereo WAV.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "common/collection.h"
#include "common/collection_names.h"
#include "common/io_text.h"
#include "common/output_check.h"
#include "pmd_song.h"
#include "program_files.h"
#include "program_io.h"
#include "song_files.h"
#include "song_listing.h"
#include "song_pipeline.h"

#ifndef PMD2WAV_VERSION
// Must be a string literal: main joins it to the text around it at compile time.
#define PMD2WAV_VERSION "0"
#endif

namespace {

using pmd2wav::command_line;
using pmd2wav::STANDARD_STREAM;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The limits and defaults in this text are copies of constants kept elsewhere and have to be
// changed with them. The SSG default, for example, is SSG_LEVEL_MILLIDECIBELS: -9542 - 3000 =
// -12542 thousandths, shown as -12.542.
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

// A collection's worker holds this much while it reads a song and renders
// it, beside the song's file, its driver log and its VGM.
constexpr std::size_t RENDER_MEMORY = std::size_t{8} << 20;
// A PMD song's driver log and VGM at their largest, held while they are
// made: the log at its cap of writes and each VGM command (a write and a
// wait, three bytes each) of them, both twice while their buffers grow.
constexpr std::size_t SONG_LOG_MEMORY =
    2 * pmd2wav::MAX_LOGGED_WRITES * (sizeof(pmd2wav::logged_write) + 6);
// What the workers of -d may hold at once.
constexpr std::size_t COLLECTION_MEMORY = std::size_t{256} << 20;

// Prints the fault and hands back the status, so that a caller can report and leave in one return
// statement.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "pmd2wav: %s; try 'pmd2wav --help'\n", what.c_str());
  return EXIT_USAGE;
}

// Help, version and listing text: a failure to write them is a failure too.
int print(const char* text) { return th02::print_text("pmd2wav", text) ? EXIT_DONE : EXIT_FAILED; }

// What every song of a run shares.
struct run_settings {
  const command_line& command;
  pmd2wav::wav_settings wav;  // the command's render and the rhythm sounds
};

// One song to render: where from, where to and what it may hold of a
// collection's memory.
struct song_job {
  std::string input;  // a path, or "-"
  pmd2wav::output_place output;
  // Not owned, and used without a check for null: whoever builds a job must set it before calling
  // convert_one_song.
  th02::memory_lease* memory = nullptr;
};

// Makes the song of a PMD song's bytes, its warnings and error said.
bool make_song(const command_line& command, std::span<const std::uint8_t> file, const std::string& input,
               pmd2wav::song_conversion& song, std::string& messages) {
  const bool made = pmd2wav::convert_song_bytes(file, input == STANDARD_STREAM ? "" : input,
                                                pmd2wav::settings_of(command), song);
  pmd2wav::report_warnings(command.quiet, pmd2wav::input_name(input), song.diag, messages);
  if (!made) pmd2wav::report(messages, pmd2wav::input_name(input), song.diag.error);
  return made;
}

// The song's own output, then with --stems each part alone beside it.
bool convert_pmd(const run_settings& run, std::span<const std::uint8_t> file, const song_job& job,
                 std::string& messages) {
  pmd2wav::song_conversion song;
  // A lease that grows waits holding nothing, the file meanwhile unheld:
  // only a file small enough to be a PMD song holds the log's bound (a
  // larger one is refused before the driver plays).
  if (file.size() <= pmd::MAX_FILE_SIZE) job.memory->hold(RENDER_MEMORY + 2 * file.size() + SONG_LOG_MEMORY);
  if (!make_song(run.command, file, job.input, song, messages)) return false;
  job.memory->hold(RENDER_MEMORY + file.size() + song.log.writes.capacity() * sizeof(pmd2wav::logged_write) +
                   2 * song.vgm.capacity());
  const bool as_vgm = !job.output.to_standard_output && pmd2wav::names_a_vgm(job.output.path);
  if (!(as_vgm ? pmd2wav::put_vgm(song.vgm, job.output, messages)
               : pmd2wav::put_wav(song.vgm, run.wav, job.output, job.input, messages))) {
    return false;
  }
  if (!run.command.stems || job.output.to_standard_output) return true;
  return pmd2wav::put_stems(song.log, run.wav, job.output, as_vgm, job.input, messages);
}

// The per-song step of every form: renders one song, its warnings and
// errors added to `messages`; true when the output was written.
bool convert_one_song(const run_settings& run, const song_job& job, std::string& messages) try {
  const std::string input_name = pmd2wav::input_name(job.input);
  job.memory->hold(RENDER_MEMORY);
  std::vector<std::uint8_t> file;
  if (!pmd2wav::read_input(job.input, file, messages, job.memory, RENDER_MEMORY)) return false;
  job.memory->hold(RENDER_MEMORY + 2 * file.size());
  std::string problem;
  if (!job.output.to_standard_output &&
      !th02::output_may_be_written(job.input, job.output.path, pmd2wav::output_rules(), problem)) {
    pmd2wav::report(messages, job.output.path.string(), problem);
    return false;
  }
  if (pmd2wav::is_pmd_input(file, job.input)) return convert_pmd(run, file, job, messages);
  if (run.command.stems) {
    pmd2wav::report(messages, input_name, "is a VGM: --stems takes PMD songs");
    return false;
  }
  if (!job.output.to_standard_output && pmd2wav::names_a_vgm(job.output.path)) {
    pmd2wav::report(messages, input_name, "is a VGM already: a VGM is written from PMD songs only");
    return false;
  }
  return pmd2wav::put_wav(file, run.wav, job.output, job.input, messages);
} catch (const std::bad_alloc&) {
  pmd2wav::report(messages, pmd2wav::input_name(job.input), "out of memory");
  return false;
}

int convert_one(const command_line& command) {
  std::shared_ptr<const chips::rhythm_sounds> rhythm;
  if (!pmd2wav::load_rhythm(command.rhythm_dir, rhythm)) return EXIT_FAILED;
  th02::memory_lease unbounded;
  const bool named = command.files.size() > 1;
  const std::filesystem::path output =
      named ? std::filesystem::path(command.files[1]) : pmd2wav::default_output_path(command.files[0]);
  const song_job job{command.files[0], {output, named && command.files[1] == STANDARD_STREAM, {}}, &unbounded};
  std::string messages;
  const bool converted = convert_one_song({command, {command.render, rhythm, command.quiet}}, job, messages);
  pmd2wav::print_messages(messages);
  return converted ? EXIT_DONE : EXIT_FAILED;
}

bool convert_task(void* context, th02::collection_task& task, std::string& messages) {
  const run_settings& run = *static_cast<const run_settings*>(context);
  const song_job job{task.input, {task.output, false, task.turn}, &task.memory};
  return convert_one_song(run, job, messages);
}

int convert_collection(const command_line& command) {
  const std::filesystem::path directory = *command.directory;
  std::vector<std::filesystem::path> outputs;
  std::string problem;
  if (!th02::collection_outputs(directory, command.files, ".wav", "rendered", outputs, problem) ||
      (command.stems && !pmd2wav::stems_apart(command.files, outputs, problem))) {
    return usage_error(problem);
  }
  std::shared_ptr<const chips::rhythm_sounds> rhythm;
  if (!pmd2wav::load_rhythm(command.rhythm_dir, rhythm)) return EXIT_FAILED;
  if (!th02::make_folder(directory, problem)) {
    std::fprintf(stderr, "pmd2wav: %s: %s\n", directory.string().c_str(), problem.c_str());
    return EXIT_FAILED;
  }
  th02::collection_settings settings;
  settings.memory_budget = COLLECTION_MEMORY;
  settings.progress = th02::standard_error_is_terminal();
  settings.print = [](void*, const std::string& text) { pmd2wav::print_messages(text); };
  run_settings run{command, {command.render, rhythm, command.quiet}};
  const th02::collection_counts counts = th02::run_collection(command.files, outputs, settings, convert_task, &run);
  if (!command.quiet) pmd2wav::print_messages(th02::collection_summary("pmd2wav", counts));
  return counts.failed == 0 ? EXIT_DONE : EXIT_FAILED;
}

// --list: what the song holds and how long it plays.
int list_song(const command_line& command) {
  const std::string& input = command.files[0];
  std::string messages;
  std::vector<std::uint8_t> file;
  bool listed = pmd2wav::read_input(input, file, messages);
  if (listed && !pmd2wav::is_pmd_input(file, input)) {
    pmd2wav::report(messages, pmd2wav::input_name(input), "is not a PMD song: --list takes PMD songs");
    listed = false;
  }
  pmd2wav::song_conversion song;
  listed = listed && make_song(command, file, input, song, messages);
  pmd2wav::print_messages(messages);
  if (!listed) return EXIT_FAILED;
  return print(pmd2wav::song_listing(song, pmd2wav::settings_of(command)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  command_line command;
  std::string error;
  const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  if (!pmd2wav::read_command_line(args, command, error)) return usage_error(error);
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
