// The functions the page's worker calls: each takes bytes, runs one core
// over them and hands back one record. A record is a run of fields, each a
// 32-bit little-endian length and that many bytes, in an order each
// function states; numbers are fields of four bytes. The caller frees it
// with th02_free. A null record means that memory ran out for it. A
// render of pmd2wav (th02_render_start) is the one thing that lives
// between calls: the page drives it by its handle, block by block, and
// ends it with th02_render_free.
// th02_constants gives the page the codes, flags, limits and record
// layouts below, so that the page spells none of them itself.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/little_endian.h"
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
#include "sequencer/diagnostics.h"
#include "sequencer/execute.h"
#include "sequencer/driver.h"
#include "sequencer/file_io.h"
#include "sequencer/rcp_file.h"
#include "pmd2wav/diagnostics.h"
#include "pmd2wav/part_spans.h"
#include "pmd2wav/render.h"
#include "pmd2wav/song_files.h"
#include "pmd2wav/song_log.h"
#include "pmd2wav/song_pipeline.h"
#include "pmd2wav/vgm_file.h"
#include "pmd2wav/wav_file.h"
#include "pmd/pmd_driver.h"
#include "pmd/pmd_song.h"

namespace {

// What th02_identify answers.
constexpr int KIND_UNKNOWN = 0;
constexpr int KIND_ARCHIVE = 1;
constexpr int KIND_MMD = 2;
constexpr int KIND_RCP = 3;
constexpr int KIND_CM6 = 4;
constexpr int KIND_GSD = 5;
constexpr int KIND_MTD = 6;
constexpr int KIND_PMD = 7;

// The boards th02_pmd_song plays a PMD song on (pmd2wav --board), pmd2wav's
// default first.
constexpr int BOARD_86 = 0;
constexpr int BOARD_26K = 1;
constexpr int BOARDS[] = {BOARD_86, BOARD_26K};

// The options th02_convert_rcp takes, bits of its `flags`.
constexpr int FLAG_PLAIN = 1;       // --plain
constexpr int FLAG_NO_CONTROL = 2;  // --no-control
constexpr int FLAG_NO_RESET = 4;    // --no-reset

// Whose output name th02_output_name gives.
constexpr int NAMES_OF_RCPCONV = 1;
constexpr int NAMES_OF_RCP2SMF = 2;
constexpr int NAMES_OF_PMD2WAV = 3;  // the WAV's name; the VGM's is the same with .vgm

// The fields of a record, for the page to read it by name: a number (a
// field of four bytes), bytes, or a list, a number that counts the groups
// of the `each` fields that follow it.
struct field_layout {
  std::string_view name;
  std::string_view type;
  std::span<const field_layout> each = {};
};

// The fields of a layout after the one named `name`; none when it has no
// such field.
constexpr std::span<const field_layout> fields_after(std::span<const field_layout> fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return fields.subspan(i + 1);
  }
  return {};
}

constexpr field_layout WALK_FILE_FIELDS[] = {
    {"name", "bytes"}, {"built", "number"}, {"note", "bytes"}, {"bytes", "bytes"}};
constexpr field_layout WALK_FIELDS[] = {
    {"status", "number"}, {"out", "bytes"}, {"err", "bytes"}, {"files", "list", WALK_FILE_FIELDS}};
constexpr field_layout CONVERT_MMD_FIELDS[] = {{"converted", "number"}, {"message", "bytes"}, {"rcp", "bytes"}};
constexpr field_layout WARNING_FIELDS[] = {{"text", "bytes"}};
constexpr field_layout CONVERT_RCP_FIELDS[] = {
    {"converted", "number"}, {"error", "bytes"}, {"warnings", "list", WARNING_FIELDS}, {"smf", "bytes"}};
constexpr field_layout OUTPUT_NAME_FIELDS[] = {{"name", "bytes"}};
constexpr field_layout SONG_TITLE_FIELDS[] = {{"title", "bytes"}};
constexpr field_layout SPAN_FIELDS[] = {{"start", "number"}, {"end", "number"}, {"pitch", "number"}};
constexpr field_layout PART_FIELDS[] = {{"name", "bytes"}, {"spans", "list", SPAN_FIELDS}};
constexpr field_layout PMD_SONG_FIELDS[] = {
    {"read", "number"},     {"error", "bytes"},     {"warnings", "list", WARNING_FIELDS},
    {"title", "bytes"},     {"vgm", "bytes"},       {"looped", "number"},
    {"loopStart", "number"}, {"logEnd", "number"},  {"total", "number"},
    {"frames", "number"},   {"wavSize", "number"},  {"capped", "number"},
    {"parts", "list", PART_FIELDS}};
// The fields only a song read fills: those after its warnings.
constexpr std::span<const field_layout> PMD_SONG_READ_FIELDS = fields_after(PMD_SONG_FIELDS, "warnings");
static_assert(!PMD_SONG_READ_FIELDS.empty());
constexpr field_layout RENDER_START_FIELDS[] = {
    {"started", "number"}, {"error", "bytes"}, {"handle", "number"}, {"frames", "number"}, {"wavHeader", "bytes"}};
constexpr field_layout RENDER_NEXT_FIELDS[] = {{"frames", "bytes"}, {"warnings", "list", WARNING_FIELDS}};
// The block of control files th02_convert_rcp takes: these fields for each
// file, one file after the other.
constexpr field_layout CONTROL_FILE_FIELDS[] = {{"name", "bytes"}, {"bytes", "bytes"}};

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

// Fields of a layout that say nothing: bytes empty, numbers 0, lists of no
// groups.
void add_empty_fields(record& out, std::span<const field_layout> fields) {
  for (const field_layout& field : fields) {
    if (field.type == "bytes") {
      out.add(std::string_view());
    } else {
      out.add_number(0);
    }
  }
}

std::span<const std::uint8_t> bytes_at(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::span<const std::uint8_t>() : std::span(data, size);
}

std::string_view text_at(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}


// An archive by its first directory record: an entry that VARNOX would
// take, with its data inside the file and a name of the 8.3 form.
bool is_archive(std::span<const std::uint8_t> file) {
  if (file.size() < varnox::DIRECTORY_RECORD_SIZE) return false;
  varnox::directory_record entry =
      varnox::decode_directory_record(file.first<varnox::DIRECTORY_RECORD_SIZE>());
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
std::vector<rcp2smf::control_file_bytes> offered_files(std::span<const std::uint8_t> block) {
  std::vector<std::span<const std::uint8_t>> fields;
  if (!split_fields(block, fields) || fields.size() % 2 != 0) return {};
  std::vector<rcp2smf::control_file_bytes> files;
  for (std::size_t i = 0; i < fields.size(); i += 2) {
    files.push_back({std::string(fields[i].begin(), fields[i].end()), fields[i + 1]});
  }
  return files;
}

// What each of rcpconv's messages means, in English, for the page to show
// beside the Japanese text the program prints.
std::string_view rcpconv_gloss(rcpconv::message which) {
  switch (which) {
    case rcpconv::message::file_not_found:
      return "the song cannot be opened or read whole";
    case rcpconv::message::out_of_memory:
      return "there is not enough memory for the song or its RCP image";
    case rcpconv::message::not_mmd:
      return "with the check (C): this does not look like an MMD song";
    case rcpconv::message::conversion_failed:
      return "the song cannot be converted whole: it is cut short or a track has too many events";
    case rcpconv::message::output_is_input:
      return "the output's name would be the input file's own: it is not written over";
  }
  return {};
}

constexpr rcpconv::message RCPCONV_MESSAGES[] = {
    rcpconv::message::file_not_found, rcpconv::message::out_of_memory, rcpconv::message::not_mmd,
    rcpconv::message::conversion_failed, rcpconv::message::output_is_input};

// The constants as JSON. Each text in them is ASCII or UTF-8 without a
// quote, a backslash or a control character, and goes between the quotes
// as it is.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string number_text(std::size_t value) { return std::to_string(value); }

std::string layout_json(std::span<const field_layout> fields) {
  std::string text = "[";
  for (const field_layout& field : fields) {
    if (text.size() > 1) text += ',';
    text += "{\"name\":" + quoted(field.name) + ",\"type\":" + quoted(field.type);
    if (!field.each.empty()) text += ",\"each\":" + layout_json(field.each);
    text += '}';
  }
  return text + ']';
}

std::string kind_json(int code, std::string_view kind, std::optional<rcp2smf::control_kind> control = {}) {
  std::string text = "{\"code\":" + number_text(code) + ",\"kind\":" + quoted(kind);
  if (control) text += ",\"control\":" + quoted(rcp2smf::control_kind_name(*control));
  return text + '}';
}

pmd::board board_of(int code);  // below, with the PMD songs' helpers

// A board by its code and as pmd2wav names it.
std::string board_json(int code) {
  const pmd::board_names names = pmd::names_of(board_of(code));
  return "{\"code\":" + number_text(code) + ",\"name\":" + quoted(names.name) + ",\"card\":" + quoted(names.card) +
         ",\"driver\":" + quoted(names.driver) + ",\"chip\":" + quoted(names.chip) + '}';
}

std::string texts_json(std::span<const std::string_view> texts) {
  std::string text = "[";
  for (const std::string_view each : texts) {
    if (text.size() > 1) text += ',';
    text += quoted(each);
  }
  return text + ']';
}

std::string constants_json() {
  using rcp2smf::control_kind;
  std::string text = "{\"kinds\":[";
  text += kind_json(KIND_UNKNOWN, "unknown") + ',' + kind_json(KIND_ARCHIVE, "archive") + ',' +
          kind_json(KIND_MMD, "mmd") + ',' + kind_json(KIND_RCP, "rcp") + ',' +
          kind_json(KIND_CM6, "control", control_kind::cm6) + ',' +
          kind_json(KIND_GSD, "control", control_kind::gsd) + ',' +
          kind_json(KIND_MTD, "control", control_kind::mtd) + ',' + kind_json(KIND_PMD, "pmd") + "],";
  text += "\"flags\":{\"plain\":" + number_text(FLAG_PLAIN) + ",\"noControl\":" + number_text(FLAG_NO_CONTROL) +
          ",\"noReset\":" + number_text(FLAG_NO_RESET) + "},";
  text += "\"programs\":{\"rcpconv\":" + number_text(NAMES_OF_RCPCONV) +
          ",\"rcp2smf\":" + number_text(NAMES_OF_RCP2SMF) + ",\"pmd2wav\":" + number_text(NAMES_OF_PMD2WAV) + "},";
  // pmd2wav's options and their bounds, and the layout of its output.
  text += "\"boards\":[";
  for (const int code : BOARDS) {
    if (text.back() != '[') text += ',';
    text += board_json(code);
  }
  text += "],\"pmdExtensions\":" + texts_json(pmd2wav::PMD_EXTENSIONS) + ',';
  text += "\"render\":{\"loops\":{\"min\":1,\"max\":" + number_text(pmd2wav::MAX_LOOPS) +
          ",\"default\":" + number_text(pmd2wav::DEFAULT_LOOPS) + "},\"fade\":" +
          number_text(pmd2wav::DEFAULT_FADE_SECONDS) + ",\"rate\":" + number_text(pmd2wav::DEFAULT_RATE) +
          ",\"vgmRate\":" + number_text(pmd2wav::VGM_SAMPLE_RATE) +
          ",\"bytesPerFrame\":" + number_text(pmd2wav::WAV_BYTES_PER_FRAME) + "},";
  text += "\"controlMaxSize\":" + number_text(rcp2smf::CONTROL_FILE_MAX_SIZE) + ',';
  text += "\"messagePrefixes\":{\"rcp2smf\":" + quoted(rcp2smf::MESSAGE_PREFIX) +
          ",\"pmd2wav\":" + quoted(pmd2wav::MESSAGE_PREFIX) + "},";
  text += "\"loops\":{\"min\":" + number_text(rcp2smf::MIN_ENDLESS_LOOP_PASSES) +
          ",\"max\":" + number_text(rcp2smf::MAX_ENDLESS_LOOP_PASSES) +
          ",\"default\":" + number_text(rcp2smf::DEFAULT_ENDLESS_LOOP_PASSES) + "},";
  text += "\"records\":{\"th02_walk_archive\":" + layout_json(WALK_FIELDS) +
          ",\"th02_convert_mmd\":" + layout_json(CONVERT_MMD_FIELDS) +
          ",\"th02_convert_rcp\":" + layout_json(CONVERT_RCP_FIELDS) +
          ",\"th02_output_name\":" + layout_json(OUTPUT_NAME_FIELDS) +
          ",\"th02_song_title\":" + layout_json(SONG_TITLE_FIELDS) +
          ",\"th02_pmd_song\":" + layout_json(PMD_SONG_FIELDS) +
          ",\"th02_render_start\":" + layout_json(RENDER_START_FIELDS) +
          ",\"th02_render_next\":" + layout_json(RENDER_NEXT_FIELDS) + "},";
  text += "\"controlFile\":" + layout_json(CONTROL_FILE_FIELDS) + ',';
  text += "\"rcpconvMessages\":[";
  for (const rcpconv::message which : RCPCONV_MESSAGES) {
    if (text.back() != '[') text += ',';
    text += "{\"text\":" + quoted(rcpconv::text_of(which).utf8) + ",\"gloss\":" + quoted(rcpconv_gloss(which)) + '}';
  }
  text += "]}";
  return text;
}

pmd::board board_of(int code) { return code == BOARD_26K ? pmd::board::pc98_26k : pmd::board::pc98_86; }

// The render options the page gives, the program's defaults for the rest.
pmd2wav::render_options render_options_of(int loops, int fade_seconds, std::uint32_t rate) {
  pmd2wav::render_options options;
  options.loops = std::clamp(loops, 1, pmd2wav::MAX_LOOPS);
  options.fade_seconds = std::clamp(fade_seconds, 0, pmd2wav::MAX_FADE_SECONDS);
  options.rate = std::clamp(rate, pmd2wav::MIN_RATE, pmd2wav::MAX_RATE);
  return options;
}

// A render the page drives: the VGM it plays (the render keeps a view of
// it), the render and what it has said so far.
struct page_render {
  std::vector<std::uint8_t> vgm;
  pmd2wav::vgm_render render;
  pmd2wav::diagnostics diag;
  std::size_t reported = 0;
};

EM_JS(void, report_walk_progress, (std::size_t done, std::size_t total), {
  if (Module["onWalkProgress"]) Module["onWalkProgress"](done, total);
});

void walk_progress(void*, std::size_t done, std::size_t total) { report_walk_progress(done, total); }

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void* th02_alloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

EMSCRIPTEN_KEEPALIVE void th02_free(void* block) { std::free(block); }

// The page's constants (constants_json): one field of JSON text.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_constants() {
  try {
    record out;
    out.add(constants_json());
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// KIND_ARCHIVE a TH02 archive, KIND_MMD an MMD song that passes rcpconv's
// plausibility test, KIND_RCP a song of the RCP family, a control file by
// its signatures: KIND_CM6, KIND_GSD, KIND_MTD; KIND_PMD a compiled PMD
// song as pmd2wav tells one by its bytes; KIND_UNKNOWN none of these.
// `named_mcp`: the file's name ends in .MCP, which makes two zero bytes an
// MCP song.
EMSCRIPTEN_KEEPALIVE int th02_identify(const std::uint8_t* data, std::size_t size, int named_mcp) {
  const std::span<const std::uint8_t> file = bytes_at(data, size);
  if (rcp2smf::looks_like_rcp_song(file, named_mcp != 0)) return KIND_RCP;
  if (std::optional<rcp2smf::control_kind> kind = rcp2smf::signed_control_kind(file)) {
    switch (*kind) {
      case rcp2smf::control_kind::cm6:
        return KIND_CM6;
      case rcp2smf::control_kind::gsd:
        return KIND_GSD;
      case rcp2smf::control_kind::mtd:
        return KIND_MTD;
    }
  }
  if (rcpconv::looks_like_mmd(file)) return KIND_MMD;
  if (pmd::looks_like_pmd_song(file)) return KIND_PMD;
  if (is_archive(file)) return KIND_ARCHIVE;
  return KIND_UNKNOWN;
}

// VARNOX's walk (WALK_FIELDS): status, standard output, standard error,
// the count of music files, then for each its name (the directory's
// bytes), 1 when it was built or 0, its note, its bytes.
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

// rcpconv's conversion with the letters of one option group
// (CONVERT_MMD_FIELDS): 1 when it converted or 0, the message (UTF-8) when
// not, the RCP file.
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

// rcp2smf's conversion of the song named `name` (its bytes as the archive
// or the file system gave them), with `loops` passes of an endless loop,
// the options `flags` holds (FLAG_PLAIN and the others) and
// the control files dropped with the song (see offered_files), looked up
// as the program looks them up in the song's folder: 1 when it converted
// or 0, the error, the count of warnings, each warning, the SMF
// (CONVERT_RCP_FIELDS).
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_convert_rcp(const std::uint8_t* data, std::size_t size,
                                                    const std::uint8_t* name, std::size_t name_size, int loops,
                                                    int flags, const std::uint8_t* controls,
                                                    std::size_t controls_size) {
  try {
    const std::vector<rcp2smf::control_file_bytes> dropped = offered_files(bytes_at(controls, controls_size));
    const rcp2smf::offered_controls offered = rcp2smf::offer_control_files(dropped);
    const rcp2smf::control_finder finder =
        rcp2smf::offered_control_finder(offered, "among the files dropped with the song");
    rcp2smf::song_settings settings;
    settings.play.endless_loop_passes = loops;
    settings.play.plain = (flags & FLAG_PLAIN) != 0;
    settings.control = (flags & FLAG_NO_CONTROL) == 0;
    settings.reset = (flags & FLAG_NO_RESET) == 0;
    rcp2smf::conversion result;
    const bool converted =
        rcp2smf::convert_song_bytes(bytes_at(data, size), text_at(name, name_size), settings, &finder, result);
    record out;
    out.add_number(converted ? 1 : 0);
    out.add(result.diag.error);
    out.add_number(static_cast<std::uint32_t>(result.diag.warnings.size()));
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

// 1 when rcp2smf takes a song of this name (bytes) for an MCP song by its
// name, as a song of two zero bytes; else 0.
EMSCRIPTEN_KEEPALIVE int th02_named_mcp(const std::uint8_t* name, std::size_t size) {
  try {
    return rcp2smf::has_mcp_extension(std::filesystem::path(std::string(text_at(name, size)))) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// The title a song's header holds, as its bytes (Shift-JIS text, its
// padding kept): an MMD song's (`kind` KIND_MMD) from offset 80 to its zero
// byte, an RCP family song's (KIND_RCP) title field. Empty when the song
// has none or cannot be read. One field (SONG_TITLE_FIELDS).
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_song_title(const std::uint8_t* data, std::size_t size, int kind,
                                                   int named_mcp) {
  try {
    const std::span<const std::uint8_t> file = bytes_at(data, size);
    std::span<const std::uint8_t> title;
    std::size_t title_end = 0;
    rcp2smf::rcp_song song;
    rcp2smf::diagnostics diag;
    if (kind == KIND_MMD && rcpconv::find_title_end(file, title_end)) {
      title = file.subspan(rcpconv::MMD_TITLE, title_end - rcpconv::MMD_TITLE);
    } else if (kind == KIND_RCP &&
               rcp2smf::read_rcp(file.first(std::min(file.size(), rcp2smf::RCP_MAX_FILE_SIZE)), song, diag,
                                 named_mcp != 0)) {
      title = song.title;
    }
    record out;
    out.add(title);
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The names the programs give their outputs, from the input's name bytes:
// rcpconv's (`program` NAMES_OF_RCPCONV), rcp2smf's (NAMES_OF_RCP2SMF) or
// pmd2wav's WAV (NAMES_OF_PMD2WAV).
// One field (OUTPUT_NAME_FIELDS).
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_output_name(const std::uint8_t* name, std::size_t size, int program) {
  try {
    const std::string_view input = text_at(name, size);
    record out;
    if (program == NAMES_OF_RCPCONV) {
      out.add(rcpconv::default_output_name(input));
    } else if (program == NAMES_OF_PMD2WAV) {
      out.add(pmd2wav::default_output_path(std::filesystem::path(std::string(input))).string());
    } else {
      out.add(rcp2smf::default_output_path(std::filesystem::path(std::string(input))).string());
    }
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A PMD song as pmd2wav plays it on board `board` (BOARD_86, BOARD_26K),
// made by pmd2wav::convert_song_bytes as the program makes it: the song
// read and played by the driver into its log, the log's VGM (the
// program's `pmd2wav SONG SONG.vgm`, the song's title there its #Title or
// else `name`'s file name, as the program names it by its input), and its
// render planned with `loops`, `fade_seconds` and `rate` (PMD_SONG_FIELDS):
// 1 when it was read or 0, the error, the driver's warnings, the #Title
// (UTF-8, empty for none), the VGM, 1 when it loops, where its loop starts
// and where the log ends (VGM samples), the render's samples, frames and
// WAV bytes, 1 when the time limit cut it, then each part that plays, its
// name and the spans (VGM samples) it sounds in over the render, each with
// the pitch it starts at (pmd2wav/part_spans.h; 0 for none). A song not
// read has its error and warnings, the rest of its fields empty.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_pmd_song(const std::uint8_t* data, std::size_t size, const std::uint8_t* name,
                                                 std::size_t name_size, int board, int loops, int fade_seconds,
                                                 std::uint32_t rate) {
  try {
    pmd2wav::song_settings settings;
    settings.board = board_of(board);
    settings.render = render_options_of(loops, fade_seconds, rate);
    pmd2wav::song_conversion song;
    const bool read = pmd2wav::convert_song_bytes(bytes_at(data, size), text_at(name, name_size), settings, song);
    record out;
    out.add_number(read ? 1 : 0);
    out.add(song.diag.error);
    out.add_number(static_cast<std::uint32_t>(song.diag.warnings.size()));
    for (const std::string& warning : song.diag.warnings) out.add(warning);
    if (!read) {
      add_empty_fields(out, PMD_SONG_READ_FIELDS);
      return out.release();
    }
    out.add(song.title);
    out.add(song.vgm);
    const std::optional<std::uint64_t> loop_start = pmd2wav::loop_start_sample(song.log);
    out.add_number(loop_start ? 1 : 0);
    out.add_number(static_cast<std::uint32_t>(loop_start.value_or(0)));
    out.add_number(static_cast<std::uint32_t>(pmd2wav::end_sample(song.log)));
    out.add_number(static_cast<std::uint32_t>(song.plan.total_samples));
    out.add_number(static_cast<std::uint32_t>(song.plan.frames));
    out.add_number(static_cast<std::uint32_t>(pmd2wav::wav_size(song.plan.frames)));
    out.add_number(song.plan.capped || song.log.capped ? 1 : 0);
    const std::vector<pmd2wav::part_spans> parts = pmd2wav::rendered_part_spans(song.log, song.plan.total_samples);
    out.add_number(static_cast<std::uint32_t>(parts.size()));
    for (const pmd2wav::part_spans& part : parts) {
      out.add(part.name);
      out.add_number(static_cast<std::uint32_t>(part.spans.size()));
      for (const pmd2wav::sample_span& span : part.spans) {
        out.add_number(static_cast<std::uint32_t>(span.start));
        out.add_number(static_cast<std::uint32_t>(span.end));
        out.add_number(span.pitch);
      }
    }
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Starts the render of a VGM as pmd2wav renders it, with `loops`,
// `fade_seconds` and `rate` and the program's other defaults (its gains,
// no rhythm sounds: the rhythm unit silent) (RENDER_START_FIELDS): 1 when
// it started or 0, the error, the render's handle (for th02_render_next
// and th02_render_free), its frames, and the header of the WAV the program
// writes of them (the frames' bytes follow it there). Empty fields when it
// did not start.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_render_start(const std::uint8_t* data, std::size_t size, int loops,
                                                     int fade_seconds, std::uint32_t rate) {
  try {
    auto started = std::make_unique<page_render>();
    const std::span<const std::uint8_t> vgm = bytes_at(data, size);
    started->vgm.assign(vgm.begin(), vgm.end());
    const bool ok = pmd2wav::start_render(started->vgm, render_options_of(loops, fade_seconds, rate), nullptr,
                                          started->render, started->diag);
    record out;
    out.add_number(ok ? 1 : 0);
    out.add(started->diag.error);
    const std::uint64_t frames = ok ? started->render.plan.frames : 0;
    started->reported = started->diag.warnings.size();
    out.add_number(ok ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(started.get())) : 0);
    out.add_number(static_cast<std::uint32_t>(frames));
    if (ok) {
      out.add(pmd2wav::wav_header(started->render.options.rate, frames));
    } else {
      out.add(std::string_view());
    }
    std::uint8_t* released = out.release();
    if (ok && released != nullptr) started.release();
    return released;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The render `handle`'s next frames, at least `wanted` of them unless the
// render ends first, as the WAV's data chunk holds them (16-bit
// little-endian samples, left then right), and the render's warnings said
// meanwhile (RENDER_NEXT_FIELDS). No frames once all are given.
EMSCRIPTEN_KEEPALIVE std::uint8_t* th02_render_next(std::uintptr_t handle, std::size_t wanted) {
  try {
    auto& render = *reinterpret_cast<page_render*>(handle);
    std::vector<std::uint8_t> bytes;
    bytes.reserve((std::min<std::size_t>(wanted, std::size_t{4} << 20) + 16 * 1024) * pmd2wav::WAV_BYTES_PER_FRAME);
    std::size_t frames = 0;
    while (frames < wanted) {
      const std::span<const std::int16_t> block = pmd2wav::next_frames(render.render, render.diag);
      if (block.empty()) break;
      pmd2wav::append_wav_samples(block, bytes);
      frames += block.size() / pmd2wav::RENDER_CHANNELS;
    }
    record out;
    out.add(bytes);
    out.add_number(static_cast<std::uint32_t>(render.diag.warnings.size() - render.reported));
    for (; render.reported < render.diag.warnings.size(); ++render.reported) out.add(render.diag.warnings[render.reported]);
    return out.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

EMSCRIPTEN_KEEPALIVE void th02_render_free(std::uintptr_t handle) {
  delete reinterpret_cast<page_render*>(handle);
}

}  // extern "C"
