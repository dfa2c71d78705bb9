#include "program_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "command_line.h"
#include "common/collection_names.h"
#include "common/file_io.h"
#include "common/file_replace.h"
#include "common/io_text.h"
#include "common/output_check.h"
#include "pmd_song.h"
#include "program_files.h"
#include "song_files.h"
#include "vgm_file.h"
#include "wav_file.h"

namespace pmd2wav {
namespace {

bool write_to_standard_output(wav_pieces& wav, th02::io_error& error) {
  th02::use_binary_mode(stdout);
  for (;;) {
    std::span<const std::uint8_t> piece = next_wav_piece(wav);
    if (piece.empty()) break;
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
      return th02::io_failed(error, th02::io_operation::write, errno);
    }
  }
  return th02::flush_stream(stdout, error);
}

std::string output_error_text(const th02::io_error& error) {
  return error.operation == th02::io_operation::allocate ? std::string("out of memory") : th02::write_error_text(error);
}

// What reading a file takes, as its size says before it is read (at most
// the bound read); 0 when it cannot be told, and reading says why.
std::size_t size_to_read(const std::string& path) {
  std::error_code failure;
  const std::uintmax_t size = std::filesystem::file_size(path, failure);
  return failure ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, VGM_MAX_FILE_SIZE + 1));
}

bool read_bytes(const std::string& input, std::vector<std::uint8_t>& file, std::string& problem,
                th02::memory_lease* memory, std::size_t beside) {
  th02::io_error error;
  bool read = false;
  if (input == STANDARD_STREAM) {
    th02::use_binary_mode(stdin);
    read = th02::read_stream(stdin, VGM_MAX_FILE_SIZE + 1, file, error);
  } else {
    if (memory != nullptr) memory->hold(beside + 2 * size_to_read(input));
    read = th02::read_file(input, VGM_MAX_FILE_SIZE + 1, file, error);
  }
  if (!read) {
    problem = th02::read_error_text(error);
    return false;
  }
  if (file.size() > VGM_MAX_FILE_SIZE) {
    problem = "is larger than 64 MiB";
    return false;
  }
  if (looks_like_gzip(file)) {
    if (memory != nullptr) memory->hold(beside + file.size() + GUNZIP_MEMORY);
    std::vector<std::uint8_t> unpacked;
    if (!gunzip(file, unpacked, problem)) return false;
    file = std::move(unpacked);
  }
  return true;
}

}  // namespace

std::string input_name(const std::string& input) {
  return input == STANDARD_STREAM ? std::string(th02::STANDARD_INPUT_NAME) : input;
}

void report(std::string& messages, const std::string& file, const std::string& text) {
  messages += MESSAGE_PREFIX + file + ": " + text + "\n";
}

void report_warnings(bool quiet, const std::string& file, const diagnostics& diag, std::string& messages) {
  if (quiet) return;
  for (const std::string& warning : diag.warnings) report(messages, file, warning);
}

void print_messages(const std::string& messages) {
  std::fputs(messages.c_str(), stderr);
  std::fflush(stderr);
}

bool read_input(const std::string& input, std::vector<std::uint8_t>& file, std::string& messages,
                th02::memory_lease* memory, std::size_t beside) {
  std::string problem;
  if (read_bytes(input, file, problem, memory, beside)) return true;
  report(messages, input_name(input), problem);
  return false;
}

bool is_pmd_input(std::span<const std::uint8_t> file, const std::string& input) {
  if (looks_like_vgm(file)) return false;
  return pmd::looks_like_pmd_song(file) || (input != STANDARD_STREAM && has_pmd_extension(input));
}

bool names_a_vgm(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return extension == ".vgm";
}

bool load_rhythm(const std::optional<std::string>& folder, std::shared_ptr<const chips::rhythm_sounds>& rhythm) {
  if (!folder) return true;
  auto sounds = std::make_shared<chips::rhythm_sounds>();
  std::string error;
  if (!load_rhythm_folder(*folder, *sounds, error)) {
    std::fprintf(stderr, "pmd2wav: %s\n", error.c_str());
    return false;
  }
  rhythm = std::move(sounds);
  return true;
}

bool put_wav(std::span<const std::uint8_t> vgm, const wav_settings& settings, const output_place& output,
             const std::string& input, std::string& messages) {
  diagnostics diag;
  vgm_render render;
  if (!start_render(vgm, settings.render, settings.rhythm, render, diag)) {
    report_warnings(settings.quiet, input_name(input), diag, messages);
    report(messages, input_name(input), diag.error);
    return false;
  }
  th02::io_error error;
  bool written = false;
  wav_pieces wav(render, diag);
  if (output.to_standard_output) {
    written = write_to_standard_output(wav, error);
  } else {
    // The WAV is made while it is written: a writer's place would be held
    // for the whole render, and the workers would render two at a time.
    th02::output_turn turn = output.turn;
    turn.writers = nullptr;
    written = th02::replace_output_from(output.path, wav_piece_source(wav), turn, error);
  }
  report_warnings(settings.quiet, input_name(input), diag, messages);
  if (!written) {
    report(messages, output.to_standard_output ? th02::STANDARD_OUTPUT_NAME : output.path.string(),
           output_error_text(error));
  }
  return written;
}

bool put_vgm(std::span<const std::uint8_t> vgm, const output_place& output, std::string& messages) {
  th02::io_error error;
  const std::span<const std::uint8_t> pieces[] = {vgm};
  if (th02::replace_output(output.path, pieces, output.turn, error)) return true;
  report(messages, output.path.string(), output_error_text(error));
  return false;
}

std::filesystem::path stem_path(const std::filesystem::path& output, const std::string& name) {
  std::filesystem::path path = output;
  path.replace_filename(output.stem().string() + "." + name + output.extension().string());
  return path;
}

bool put_stems(const song_log& log, const wav_settings& settings, const output_place& output, bool as_vgm,
               const std::string& input, std::string& messages) {
  const wav_settings quiet{settings.render, settings.rhythm, true};
  for (const part_use& part : log.parts) {
    output_place stem = output;
    stem.path = stem_path(output.path, part.name);
    std::string problem;
    if (!th02::output_may_be_written(input, stem.path, output_rules(), problem)) {
      report(messages, stem.path.string(), problem);
      return false;
    }
    const std::vector<std::uint8_t> vgm = song_vgm(log, part.index);
    if (!(as_vgm ? put_vgm(vgm, stem, messages) : put_wav(vgm, quiet, stem, input, messages))) return false;
  }
  return true;
}

bool stems_apart(const std::vector<std::string>& files, const std::vector<std::filesystem::path>& outputs,
                 std::string& problem) {
  std::vector<std::filesystem::path> written;
  std::vector<std::size_t> owner;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    written.push_back(outputs[i]);
    owner.push_back(i);
    for (std::string_view part : PART_FILE_NAMES) {
      written.push_back(stem_path(outputs[i], std::string(part)));
      owner.push_back(i);
    }
  }
  const auto collision = th02::first_name_collision(written);
  if (!collision) return true;
  problem = th02::collision_text(files[owner[collision->first]], files[owner[collision->second]], "rendered",
                                 written[collision->second]);
  return false;
}

}  // namespace pmd2wav
