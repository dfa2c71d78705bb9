// libFuzzer target: any bytes as an RCP file through reading, execution and
// SMF writing. A conversion that succeeds must give a well-formed SMF; one
// that fails must say why and give no bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "convert.h"
#include "smf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The program's own budgets: an input that costs more than they allow
  // is a finding (the runs are limited to 512 MB of memory).
  rcp2smf::play_options options;
  options.endless_loop_passes = 1 + static_cast<int>(size % 3);
  rcp2smf::conversion out;
  bool converted = rcp2smf::convert_rcp_to_smf(std::span(data, size), options, out);
  if (!converted) {
    if (out.diag.error.empty() || !out.smf.empty()) {
      std::fprintf(stderr, "failure without a message, or with output\n");
      std::abort();
    }
    return 0;
  }
  rcp2smf::testing::smf_file smf;
  std::string error;
  if (rcp2smf::smf_size(out) > options.max_smf_bytes || out.events_executed > options.max_events) {
    std::fprintf(stderr, "a budget exceeded\n");
    std::abort();
  }
  if (!rcp2smf::testing::check_smf(rcp2smf::joined_smf(out), smf, error)) {
    std::fprintf(stderr, "malformed SMF: %s\n", error.c_str());
    std::abort();
  }
  if (smf.format != 1 || smf.tracks.empty() || smf.division == 0 || smf.division > 0x7FFF) {
    std::fprintf(stderr, "bad SMF header\n");
    std::abort();
  }
  return 0;
}
