// libFuzzer target over a song and a control file: the input's first byte
// says which slot the control file takes and whether resets and the longer
// waits are on, the next two (little-endian) how many of the bytes after
// them are the control file; the song is the rest. Every message built
// from a file that passed its check must be a whole DT1 with a valid
// checksum; a conversion that succeeds must give a well-formed SMF with a
// setup track exactly when the file passed. The name helpers take the
// control file's bytes as a name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "common/shift_jis.h"
#include "control_file.h"
#include "control_lookup.h"
#include "convert.h"
#include "smf_reader.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void check_messages(rcp2smf::control_kind kind, std::span<const std::uint8_t> file) {
  bool valid = rcp2smf::check_control_file(kind, file).empty();
  std::vector<rcp2smf::sysex_message> messages;
  std::string why;
  if (rcp2smf::control_messages(kind, file, messages, why) != valid) fail("a file taken that the check refuses");
  if (valid == messages.empty()) fail("messages without a valid file, or none from one");
  for (const rcp2smf::sysex_message& m : messages) {
    if (m.size() < 10 || m[0] != 0xF0 || m[1] != 0x41 || m[2] != 0x10 || m[4] != 0x12 || m.back() != 0xF7) {
      fail("not a DT1 message");
    }
    unsigned sum = 0;
    for (std::size_t i = 5; i + 1 < m.size(); ++i) {
      if (m[i] > 0x7F) fail("a data byte above 7F");
      sum += m[i];
    }
    if (sum % 128 != 0) fail("a bad checksum");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  if (input.size() < 3) return 0;
  std::uint8_t mode = input[0];
  std::size_t length = std::min<std::size_t>(input[1] | input[2] << 8, input.size() - 3);
  std::span<const std::uint8_t> control = input.subspan(3, length);
  std::span<const std::uint8_t> song = input.subspan(3 + length);

  rcp2smf::control_kind kinds[] = {rcp2smf::control_kind::cm6, rcp2smf::control_kind::gsd, rcp2smf::control_kind::gsd,
                                   rcp2smf::control_kind::mtd};
  rcp2smf::control_kind kind = kinds[mode & 3];
  check_messages(kind, control);

  std::string shown = rcp2smf::shown_name(control.first(std::min<std::size_t>(control.size(), 16)));
  (void)rcp2smf::refused_name(control.first(std::min<std::size_t>(control.size(), 16)));
  (void)th02::shift_jis_to_utf8(control);
  (void)rcp2smf::trimmed_name(control);

  rcp2smf::control_files files;
  rcp2smf::control_file_bytes file{shown, control};
  switch (mode & 3) {
    case 0:
      files[rcp2smf::control_slot::cm6] = file;
      break;
    case 1:
      files[rcp2smf::control_slot::gsd_a] = file;
      break;
    case 2:
      files[rcp2smf::control_slot::gsd_b] = file;
      break;
    default:
      files[rcp2smf::control_slot::mtd] = file;
      break;
  }
  files.reset = (mode & 4) == 0;
  files.extra_wait = (mode & 8) == 0;

  // The song's budgets are cut so that each run stays short: what the
  // control file changes is the setup before the song, and the song itself
  // meets the real budgets in the other target.
  rcp2smf::play_options options;
  options.max_events = 20'000;
  options.max_smf_bytes = 1u << 20;
  rcp2smf::conversion out;
  bool converted = rcp2smf::convert_rcp_to_smf(song, options, out, files);
  if (!converted) {
    if (out.diag.error.empty() || !out.smf.empty()) fail("failure without a message, or with output");
    return 0;
  }
  if (rcp2smf::smf_size(out) > options.max_smf_bytes || out.events_executed > options.max_events) {
    fail("a budget exceeded");
  }
  rcp2smf::testing::smf_file smf;
  std::string error;
  if (!rcp2smf::testing::read_smf(rcp2smf::joined_smf(out), smf, error)) {
    std::fprintf(stderr, "malformed SMF: %s\n", error.c_str());
    std::abort();
  }
  bool valid = rcp2smf::check_control_file(kind, control).empty();
  if (smf.tracks.size() < 2 && valid) fail("no setup track");
  if (valid) {
    const auto& setup = smf.tracks[1];
    std::size_t sysex = 0;
    for (const auto& event : setup) sysex += event.bytes.front() == 0xF0;
    if (sysex == 0) fail("an empty setup track");
  }
  return 0;
}
