// The functions the page's worker calls: each takes bytes, runs one core
// over them and hands back one record. A record is a run of fields, each a
// 32-bit little-endian length and that many bytes, in an order each
// function states; numbers are fields of four bytes. The caller frees it
// with th02_free. A null record means that memory ran out for it.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/little_endian.h"
#include "common/rcp_layout.h"
#include "converter/command_line.h"
#include "converter/driver.h"
#include "converter/messages.h"
#include "converter/mmd.h"
#include "extractor/archive_memory.h"
#include "extractor/directory_record.h"
#include "extractor/walk.h"
#include "sequencer/control_file.h"
#include "sequencer/control_lookup.h"
#include "sequencer/convert.h"
#include "sequencer/file_io.h"

namespace {

class record {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    add_length(bytes.size());
    fields_.insert(fields_.end(), bytes.begin(), bytes.end());
  }
  void add(std::string_view text) {
    add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  void add_number(std::uint32_t value) {
    add_length(4);
    add_length(value);
  }
  // A copy the caller owns, or null when there is no memory for it.
  std::uint8_t* release() const {
    auto* copy = static_cast<std::uint8_t*>(std::malloc(fields_.empty() ? 1 : fields_.size() + 4));
    if (copy == nullptr) return nullptr;
    const std::uint32_t size = static_cast<std::uint32_t>(fields_.size());
    th02::write_u32le(std::span<std::uint8_t, 4>(copy, 4), size);
    if (!fields_.empty()) std::memcpy(copy + 4, fields_.data(), fields_.size());
    return copy;
  }

 private:
  void add_length(std::size_t value) {
    fields_.resize(fields_.size() + 4);
    th02::write_u32le(std::span(fields_).last<4>(), static_cast<std::uint32_t>(value));
  }
  std::vector<std::uint8_t> fields_;
};

std::span<const std::uint8_t> bytes_at(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::span<const std::uint8_t>() : std::span(data, size);
}

std::string_view text_at(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}


// An archive by its first directory record: an entry that VARNOX would
// take, with its data inside the file and a name of the 8.3 form.
bool is_archive(std::span<const std::uint8_t> file) {
  if (file.size() < varnox::directory_record_size) return false;
  varnox::directory_record entry =
      varnox::decode_directory_record(file.first<varnox::directory_record_size>());
  varnox::directory_walk walk{.archive_size = file.size()};
  const varnox::record_class taken = varnox::classify_directory_record(entry, walk);
  return taken == varnox::record_class::music || taken == varnox::record_class::not_music;
}

// The fields of a block laid out as a record's (without its total): each
// a 32-bit little-endian length and that many bytes. False when a length
// runs past the block.
bool split_fields(std::span<const std::uint8_t> block, std::vector<std::span<const std::uint8_t>>& fields) {
  while (!block.empty()) {
    if (block.size() < 4) return false;
    const std::uint32_t size = th02::read_u32le(block.first<4>());
    block = block.subspan(4);
    if (size > block.size()) return false;
    fields.push_back(block.first(size));
    block = block.subspan(size);
  }
  return true;
}

// The control files dropped with a song: fields of name (UTF-8) and bytes,
// pair after pair. Nothing when the block is not of that form.
std::vector<rcp2smf::offered_file> offered_files(std::span<const std::uint8_t> block) {
  std::vector<std::span<const std::uint8_t>> fields;
  if (!split_fields(block, fields) || fields.size() % 2 != 0) return {};
  std::vector<rcp2smf::offered_file> files;
  for (std::size_t i = 0; i < fields.size(); i += 2) {
    files.push_back({std::string(fields[i].begin(), fields[i].end()), fields[i + 1]});
  }
  return files;
}

EM_JS(void, report_walk_progress, (std::size_t done, std::size_t total), {
  if (Module["onWalkProgress"]) Module["onWalkProgress"](done, total);
});

void walk_progress(void*, std::size_t done, std::size_t total) { report_walk_progress(done, total); }

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* th02_alloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

EMSCRIPTEN_KEEPALIVE void th02_free(void* block) { std::free(block); }

// 1 a TH02 archive, 2 an MMD song that passes rcpconv's plausibility test,
// 3 a song of the RCP family, a control file by its signatures: 4 a CM6, 5 a
// GSD, 6 an MTD; 0 none of these. `named_mcp`: the file's name ends in .MCP,
// which makes two zero bytes an MCP song.
EMSCRIPTEN_KEEPALIVE int th02_identify(const std::uint8_t* data, std::size_t size, int named_mcp) {
  const std::span<const std::uint8_t> file = bytes_at(data, size);
  if (rcp2smf::looks_like_rcp_song(file, named_mcp != 0)) return 3;
  if (std::optional<rcp2smf::control_kind> kind = rcp2smf::signed_control_kind(file)) {
    switch (*kind) {
      case rcp2smf::control_kind::cm6:
        return 4;
      case rcp2smf::control_kind::gsd:
        return 5;
      case rcp2smf::control_kind::mtd:
        return 6;
    }
  }
  if (rcpconv::looks_like_mmd(file)) return 2;
  if (is_archive(file)) return 1;
  return 0;
}

// VARNOX's walk: status, standard output, standard error, the count of
// music files, then for each its name (the directory's bytes), 1 when it
// was built or 0, its note, its bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_walk_archive(const std::uint8_t* data, std::size_t size) {
  try {
    varnox::memory_walk_options options;
    options.progress = walk_progress;
    varnox::memory_walk walk;
    varnox::walk_archive_in_memory(bytes_at(data, size), options, walk);
    record out;
    out.add_number(static_cast<std::uint32_t>(walk.status));
    out.add(walk.out);
    out.add(walk.err);
    out.add_number(static_cast<std::uint32_t>(walk.files.size()));
    for (const varnox::music_file& file : walk.files) {
      out.add(file.name);
      out.add_number(file.built ? 1 : 0);
      out.add(file.note);
      out.add(file.bytes);
    }
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// rcpconv's conversion with the letters of one option group: 1 when it
// converted or 0, the message (UTF-8) when not, the RCP file.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_convert_mmd(const std::uint8_t* data, std::size_t size,
                                                    const std::uint8_t* letters, std::size_t letters_size) {
  try {
    std::vector<std::uint8_t> rcp;
    rcpconv::message failure{};
    const bool converted = rcpconv::convert_mmd_bytes(bytes_at(data, size), text_at(letters, letters_size), rcp, failure);
    record out;
    out.add_number(converted ? 1 : 0);
    out.add(converted ? std::string_view() : rcpconv::text_of(failure).utf8);
    out.add(rcp);
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// rcp2smf's conversion, with `loops` passes of an endless loop, the
// options `flags` holds (1 --plain, 2 --no-control, 4 --no-reset, 8 the
// song's name ends in .MCP) and the
// control files dropped with the song (see offered_files), looked up as the
// program looks them up in the song's folder: 1 when it converted or 0, the
// error, the count of warnings, each warning, the SMF.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_convert_rcp(const std::uint8_t* data, std::size_t size, int loops, int flags,
                                                    const std::uint8_t* controls, std::size_t controls_size) {
  constexpr int plain = 1;
  constexpr int no_control = 2;
  constexpr int no_reset = 4;
  constexpr int named_mcp = 8;
  try {
    const std::span<const std::uint8_t> song = bytes_at(data, size);
    rcp2smf::loaded_controls loaded;
    if ((flags & no_control) == 0) {
      const std::vector<rcp2smf::offered_file> offered = offered_files(bytes_at(controls, controls_size));
      rcp2smf::take_control_files(song, offered, "among the files dropped with the song", loaded,
                                  (flags & named_mcp) != 0);
    }
    loaded.files.reset = (flags & no_reset) == 0;
    rcp2smf::play_options options;
    options.endless_loop_passes = loops;
    options.plain = (flags & plain) != 0;
    options.input_named_mcp = (flags & named_mcp) != 0;
    rcp2smf::conversion result;
    const bool converted = rcp2smf::convert_rcp_to_smf(song, options, result, loaded.files);
    record out;
    out.add_number(converted ? 1 : 0);
    out.add(result.diag.error);
    out.add_number(static_cast<std::uint32_t>(loaded.warnings.size() + result.diag.warnings.size()));
    for (const std::string& warning : loaded.warnings) out.add(warning);
    for (const std::string& warning : result.diag.warnings) out.add(warning);
    if (converted) {
      const std::vector<std::uint8_t> smf = rcp2smf::joined_smf(result);
      result = {};
      out.add(smf);
    } else {
      out.add(std::string_view());
    }
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The names the programs give their outputs, from the input's name bytes:
// rcpconv's (`program` 1) or rcp2smf's (2). One field.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_output_name(const std::uint8_t* name, std::size_t size, int program) {
  try {
    const std::string_view input = text_at(name, size);
    record out;
    if (program == 1) {
      out.add(rcpconv::default_output_name(input));
    } else {
      out.add(rcp2smf::default_output_path(std::filesystem::path(std::string(input))).string());
    }
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // extern "C"
