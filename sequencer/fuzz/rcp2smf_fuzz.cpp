// libFuzzer target: any bytes as a song of the RCP family through reading,
// execution and SMF writing. A conversion that succeeds must give a
// well-formed SMF; one that fails must say why and give no bytes.
//
// The first byte chooses the reader, so that mutations of the rest never
// lose it: the rest as it is (its own signature decides), or the rest with
// the signature of RCP v2, RCP 3.0 or MCP written over its first bytes, or
// with two zero bytes there and the name of an MCP file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "smf_reader.h"

namespace {

enum class reader : std::uint8_t { as_is, v2, rcp3, mcp, mcp_by_name, count };

void write_over(std::vector<std::uint8_t>& file, std::string_view signature) {
  std::copy_n(signature.begin(), std::min(signature.size(), file.size()), file.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto chosen = static_cast<reader>(data[0] % static_cast<unsigned>(reader::count));
  std::vector<std::uint8_t> file(data + 1, data + size);
  // The program's own budgets: an input that costs more than they allow
  // is a finding (the runs are limited to 512 MB of memory).
  rcp2smf::play_options options;
  options.endless_loop_passes = 1 + static_cast<int>(size % 3);
  // The SMF's track limit, cut from 65535 so that an RCP 3.0 song of a
  // few dozen tracks meets it: a v2 song (36 tracks) never does.
  options.max_smf_tracks = 40 + size % 32;
  switch (chosen) {
    case reader::v2:
      write_over(file, std::string_view("RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0", 32));
      break;
    case reader::rcp3:
      write_over(file, std::string_view("COME ON MUSIC RECOMPOSER RCP3.0\0", 32));
      break;
    case reader::mcp:
      write_over(file, "M1");
      break;
    case reader::mcp_by_name:
      write_over(file, std::string_view("\0\0", 2));
      options.input_named_mcp = true;
      break;
    default:
      break;
  }
  rcp2smf::conversion out;
  bool converted = rcp2smf::convert_rcp_to_smf(file, options, out);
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
