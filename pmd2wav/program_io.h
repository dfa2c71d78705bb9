// The program's input and outputs: a song read from its file or standard
// input (a .vgz unpacked) and told a PMD song or a VGM, and a WAV played
// from a VGM or a VGM written, to a file replaced in a collection's turn or
// to standard output. Each failure and warning is a line "pmd2wav: FILE:
// TEXT" added to a song's messages, which are printed together once the
// song is done.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_budget.h"
#include "common/temporary_files.h"
#include "diagnostics.h"
#include "opn_chip.h"
#include "render.h"
#include "song_log.h"

namespace pmd2wav {

// The name messages give an input: "standard input" for "-".
std::string input_name(const std::string& input);

// Adds the line "pmd2wav: FILE: TEXT" to `messages`.
void report(std::string& messages, const std::string& file, const std::string& text);

// Adds each of diag's warnings about `file`, unless `quiet`.
void report_warnings(bool quiet, const std::string& file, const diagnostics& diag, std::string& messages);

// Prints messages on standard error.
void print_messages(const std::string& messages);

// Reads the song `input` names, "-" for standard input, up to
// VGM_MAX_FILE_SIZE bytes; a gzipped one is unpacked. False, with its
// message, when it cannot be read, is larger, or does not unpack. With a
// `memory` lease, a file is read only once the lease holds `beside` and
// twice the file's size (the file, and the VGM made of it or played from
// it: a lease that grows waits holding nothing, so it must not grow while
// a large file is read), and a gzipped input unpacked once it holds
// `beside`, the packed bytes and GUNZIP_MEMORY.
bool read_input(const std::string& input, std::vector<std::uint8_t>& file, std::string& messages,
                th02::memory_lease* memory = nullptr, std::size_t beside = 0);

// The most a gzipped input's unpacking takes beside its packed bytes: the
// unpacked file at its bound, and as much again while its buffer grows.
inline constexpr std::size_t GUNZIP_MEMORY = 2 * VGM_MAX_FILE_SIZE;

// Whether the input is played as a PMD song: never a VGM; a PMD song by its
// bytes, or by a file's name (.M, .M2, .M26, .M86).
bool is_pmd_input(std::span<const std::uint8_t> file, const std::string& input);

// Whether an output's name ends in ".vgm", in any case: the VGM is written.
bool names_a_vgm(const std::filesystem::path& path);

// The rhythm sounds of --rhythm's folder, none without one. False when they
// cannot be loaded, after saying why on standard error.
bool load_rhythm(const std::optional<std::string>& folder, std::shared_ptr<const chips::rhythm_sounds>& rhythm);

// Where an output goes.
struct output_place {
  std::filesystem::path path;
  bool to_standard_output = false;  // the WAV on standard output, not at `path`
  th02::output_turn turn;
};

// How a run's WAVs are made.
struct wav_settings {
  const render_options& render;
  std::shared_ptr<const chips::rhythm_sounds> rhythm;  // decoded once, shared; none: the rhythm silent
  bool quiet = false;                                  // no warnings said
};

// Plays `vgm` (the input's, or one made from a PMD song) through the chip
// model into a WAV at `output`: the render's warnings and failure said of
// the input, a failure to write of the output. True when it was written.
bool put_wav(std::span<const std::uint8_t> vgm, const wav_settings& settings, const output_place& output,
             const std::string& input, std::string& messages);

// Writes `vgm` to the file at `output`; true when it was written.
bool put_vgm(std::span<const std::uint8_t> vgm, const output_place& output, std::string& messages);


// Where part `name`'s own file goes: beside the output, "NAME.A.wav".
std::filesystem::path stem_path(const std::filesystem::path& output, const std::string& name);

// With --stems, whether two inputs would write one file, a part's own file
// being one: each output and every name its parts' files may take, each
// told by its input. False, with `problem` the usage error, when they would.
bool stems_apart(const std::vector<std::string>& files, const std::vector<std::filesystem::path>& outputs,
                 std::string& problem);

// Each part of the log alone beside `output` (stem_path), a VGM when
// `as_vgm`, else a WAV that says no warnings: a part alone says nothing the
// whole song has not said. False at the first part whose file may not be
// written (output_may_be_written, as the output itself) or is not.
bool put_stems(const song_log& log, const wav_settings& settings, const output_place& output, bool as_vgm,
               const std::string& input, std::string& messages);

}  // namespace pmd2wav
