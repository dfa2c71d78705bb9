#include "program_files.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <system_error>

#include "common/file_io.h"
#include "common/io_text.h"
#include "common/recomposer_song.h"
#include "pmd_song.h"
#include "rhythm_files.h"
#include "song_files.h"
#include "vgm_file.h"

namespace pmd2wav {
namespace {

constexpr std::size_t GUNZIP_CHUNK = 64 * 1024;
// gzip headers, and a window of 32 KiB.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
// The head read of an output that may hold a song: more than the VGM's and
// the RCP family's signature and header checks take. A PMD song is told
// by its whole file, read when the name is a PMD song's.
constexpr std::size_t SONG_HEAD_SIZE = 4096;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file `name` in `folder`: by its name, else by a name that differs
// only in case.
std::optional<std::filesystem::path> find_in(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  const std::filesystem::path exact = folder / name;
  if (std::filesystem::is_regular_file(exact, error)) return exact;
  const std::string wanted = lower(name);
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (lower(entry->path().filename().string()) == wanted && entry->is_regular_file(error)) return entry->path();
  }
  return std::nullopt;
}

bool read_bounded(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  th02::io_error failure;
  if (!th02::read_file(path.string(), RHYTHM_FILE_MAX_SIZE + 1, bytes, failure)) {
    error = path.string() + ": " + th02::read_error_text(failure);
    return false;
  }
  if (bytes.size() > RHYTHM_FILE_MAX_SIZE) {
    error = path.string() + ": is larger than 16 MiB";
    return false;
  }
  return true;
}

}  // namespace

bool gunzip(const std::vector<std::uint8_t>& packed, std::vector<std::uint8_t>& out, std::string& error) {
  out.clear();
  z_stream stream{};
  if (inflateInit2(&stream, GZIP_WINDOW_BITS) != Z_OK) {
    error = "cannot start unpacking the gzip data";
    return false;
  }
  stream.next_in = const_cast<Bytef*>(packed.data());
  std::size_t fed = 0;
  int status = Z_OK;
  std::array<std::uint8_t, GUNZIP_CHUNK> chunk;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && fed < packed.size()) {
      const std::size_t give = std::min<std::size_t>(packed.size() - fed, 1u << 30);
      stream.next_in = const_cast<Bytef*>(packed.data() + fed);
      stream.avail_in = static_cast<uInt>(give);
      fed += give;
    }
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = chunk.size() - stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) {
      const bool cut = status == Z_BUF_ERROR && stream.avail_in == 0 && fed == packed.size();
      error = cut ? "is cut short: its gzip data ends early"
                  : std::string("holds damaged gzip data") + (stream.msg != nullptr ? std::string(": ") + stream.msg : "");
      inflateEnd(&stream);
      return false;
    }
    if (out.size() + got > VGM_MAX_FILE_SIZE) {
      error = "unpacks to more than 64 MiB";
      inflateEnd(&stream);
      return false;
    }
    out.insert(out.end(), chunk.data(), chunk.data() + got);
  }
  inflateEnd(&stream);
  return true;
}

bool load_rhythm_folder(const std::filesystem::path& folder, chips::rhythm_sounds& sounds, std::string& error) {
  std::error_code failure;
  if (!std::filesystem::is_directory(folder, failure)) {
    error = folder.string() + ": is not a folder";
    return false;
  }
  std::vector<std::uint8_t> bytes;
  if (auto rom = find_in(folder, RHYTHM_ROM_NAME)) {
    if (!read_bounded(*rom, bytes, error)) return false;
    std::string why;
    if (!decode_rhythm_rom(bytes, sounds, why)) {
      error = rom->string() + ": " + why;
      return false;
    }
    return true;
  }
  std::size_t decoded = 0;  // bytes of the sounds decoded so far
  for (std::size_t i = 0; i < RHYTHM_WAV_NAMES.size(); ++i) {
    const bool rim = i + 1 == RHYTHM_WAV_NAMES.size();
    auto path = find_in(folder, RHYTHM_WAV_NAMES[i]);
    if (!path && rim) path = find_in(folder, RHYTHM_RIM_FALLBACK_NAME);
    if (!path) {
      error = folder.string() + ": holds neither " + RHYTHM_ROM_NAME + " nor " + RHYTHM_WAV_NAMES[i] +
              (rim ? std::string(" (or ") + RHYTHM_RIM_FALLBACK_NAME + ")" : std::string());
      return false;
    }
    if (!read_bounded(*path, bytes, error)) return false;
    std::string why;
    if (!decode_rhythm_wav(bytes, sounds.pcm[i], sounds.rate[i], why)) {
      error = path->string() + ": " + why;
      return false;
    }
    decoded += sounds.pcm[i].size() * sizeof(std::int16_t);
    if (decoded > RHYTHM_SOUNDS_MAX_SIZE) {
      error = folder.string() + ": its rhythm sounds decode to more than 16 MiB";
      return false;
    }
  }
  return true;
}

bool holds_song(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) return false;
  std::vector<std::uint8_t> head;
  th02::io_error ignored;
  if (!th02::read_file(path.string(), SONG_HEAD_SIZE, head, ignored)) return false;
  if (looks_like_vgm(head)) return true;
  if (has_pmd_extension(path) && pmd::may_hold_pmd_song(head, size)) return true;
  return th02::looks_like_rcp_song(head, th02::has_mcp_extension(path));
}

th02::output_rules output_rules() {
  const th02::song_finder find_song = [](const std::filesystem::path& path, bool& holds, th02::io_error&) {
    holds = holds_song(path);
    return true;
  };
  return {find_song, "holds a song; give another output name", th02::input_identity::files_and_folders};
}

}  // namespace pmd2wav
