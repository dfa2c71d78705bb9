#include "vgm_file.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <string_view>

#include "common/little_endian.h"

namespace pmd2wav {

using namespace th02::vgm_layout;

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> file, std::size_t at) {
  return th02::read_u32le(file.subspan(at).first<4>());
}

// A header field that the data does not overlap, else zero, as the format
// reads a short header.
std::uint32_t header_field(std::span<const std::uint8_t> file, std::size_t data_start, std::size_t at) {
  if (at + 4 > data_start || at + 4 > file.size()) return 0;
  return u32_at(file, at);
}

std::string version_text(std::uint32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%x.%02x", static_cast<unsigned>(version >> 8), static_cast<unsigned>(version & 0xFF));
  return text;
}

// What a register write (51h-5Fh, A0h-BFh) is for the chip played.
void classify_write(std::uint8_t code, chips::chip_type chip, vgm_command& command) {
  const bool opna = chip == chips::chip_type::ym2608;
  if ((!opna && code == VGM_YM2203_WRITE) ||
      (opna && (code == VGM_YM2608_PORT0_WRITE || code == VGM_YM2608_PORT1_WRITE))) {
    command.op = vgm_op::write;
    command.port = code == VGM_YM2608_PORT1_WRITE ? 1 : 0;
  } else if ((!opna && code == VGM_SECOND_YM2203_WRITE) ||
             (opna && (code == VGM_SECOND_YM2608_PORT0_WRITE || code == VGM_SECOND_YM2608_PORT1_WRITE))) {
    command.op = vgm_op::second_chip;
  } else {
    command.op = vgm_op::other_chip;
  }
}

}  // namespace

std::string hex_offset(std::size_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zX", offset);
  return text;
}

bool read_vgm_header(std::span<const std::uint8_t> file, vgm_header& header, diagnostics& diag) {
  header = {};
  if (file.size() < VGM_SIGNATURE.size() ||
      std::string_view(reinterpret_cast<const char*>(file.data()), VGM_SIGNATURE.size()) != VGM_SIGNATURE) {
    return fail(diag, "is not a VGM file (no \"Vgm \" signature)");
  }
  if (file.size() < VGM_MIN_HEADER_SIZE) return fail(diag, "is cut short: a VGM header takes 64 bytes");
  header.version = u32_at(file, VGM_VERSION_AT);
  if (header.version < VGM_OPN_CLOCKS_VERSION) {
    return fail(diag, "is a VGM of version " + version_text(header.version) +
                          ", which has no YM2203 or YM2608 clock; version 1.51 or later is needed");
  }
  const std::uint32_t data_offset = u32_at(file, VGM_DATA_OFFSET_AT);
  const std::uint64_t data_start =
      data_offset == 0 ? VGM_MIN_HEADER_SIZE : std::uint64_t{VGM_DATA_OFFSET_AT} + data_offset;
  if (data_start < VGM_MIN_HEADER_SIZE) {
    return fail(diag, "has its data offset (" + hex_offset(data_start) +
                          ") inside its header: a VGM header takes 64 bytes");
  }
  if (data_start > file.size()) {
    return fail(diag, "has its data offset (" + hex_offset(data_start) + ") past the end of the file");
  }
  header.data_start = static_cast<std::size_t>(data_start);

  const std::uint32_t eof_offset = u32_at(file, VGM_EOF_OFFSET_AT);
  const std::uint64_t eof = std::uint64_t{VGM_EOF_OFFSET_AT} + eof_offset;
  header.data_end = file.size();
  if (eof_offset != 0 && eof < file.size()) {
    header.data_end = static_cast<std::size_t>(std::max<std::uint64_t>(eof, header.data_start));
  } else if (eof > file.size()) {
    diag.warnings.push_back("is cut short: its header gives " + std::to_string(eof) + " bytes, the file has " +
                            std::to_string(file.size()));
  }

  const std::uint32_t ym2203 = header_field(file, header.data_start, VGM_YM2203_CLOCK_AT);
  const std::uint32_t ym2608 = header_field(file, header.data_start, VGM_YM2608_CLOCK_AT);
  std::uint32_t clock = 0;
  if (ym2608 != 0) {
    header.chip = chips::chip_type::ym2608;
    header.both_chips = ym2203 != 0;
    clock = ym2608;
  } else if (ym2203 != 0) {
    header.chip = chips::chip_type::ym2203;
    clock = ym2203;
  } else {
    return fail(diag, "has neither a YM2203 nor a YM2608 clock: no chip that pmd2wav plays");
  }
  header.second_chip = (clock & VGM_SECOND_CHIP_FLAG) != 0;
  header.clock = clock & VGM_CLOCK_MASK;
  if (header.clock < VGM_MIN_CLOCK || header.clock > VGM_MAX_CLOCK) {
    return fail(diag, "gives a clock of " + std::to_string(header.clock) + " Hz; 1 to 16 MHz is played");
  }

  const std::uint32_t loop_offset = u32_at(file, VGM_LOOP_OFFSET_AT);
  if (loop_offset != 0) {
    const std::uint64_t loop = std::uint64_t{VGM_LOOP_OFFSET_AT} + loop_offset;
    if (loop < header.data_start || loop >= header.data_end) {
      return fail(diag, "has its loop offset (" + hex_offset(loop) + ") outside its data (" +
                            hex_offset(header.data_start) + " to " + hex_offset(header.data_end) + ")");
    }
    header.loop_start = static_cast<std::size_t>(loop);
  }
  return true;
}

vgm_decoded decode_vgm_command(std::span<const std::uint8_t> file, std::size_t at, std::size_t end,
                               chips::chip_type chip, vgm_command& command) {
  command = {};
  const std::uint8_t code = file[at];
  command.code = code;
  std::size_t size = vgm_command_size(code);
  if (code == VGM_DATA_BLOCK) {
    if (end - at < VGM_DATA_BLOCK_HEADER_SIZE) return vgm_decoded::cut_short;
    if (file[at + 1] != VGM_DATA_BLOCK_MARK) return vgm_decoded::unknown;
    size = VGM_DATA_BLOCK_HEADER_SIZE + (u32_at(file, at + VGM_DATA_BLOCK_SIZE_AT) & VGM_DATA_BLOCK_SIZE_MASK);
  }
  if (size == 0) return vgm_decoded::unknown;
  if (end - at < size) return vgm_decoded::cut_short;
  command.size = size;
  if (code == VGM_DATA_BLOCK) {
    command.op = vgm_op::data_block;
  } else if (code == VGM_END) {
    command.op = vgm_op::end;
  } else if (code == VGM_WAIT) {
    command.wait = th02::read_u16le(file.subspan(at + 1).first<2>());
  } else if (code == VGM_WAIT_60TH) {
    command.wait = VGM_WAIT_60TH_SAMPLES;
  } else if (code == VGM_WAIT_50TH) {
    command.wait = VGM_WAIT_50TH_SAMPLES;
  } else if (code >= VGM_SHORT_WAIT && code <= VGM_SHORT_WAIT_LAST) {
    command.wait = (code & 0x0F) + 1u;
  } else if (code >= VGM_DAC_WAIT && code <= VGM_DAC_WAIT_LAST) {
    // A YM2612 DAC write, then a wait.
    command.op = vgm_op::other_chip;
    command.wait = code & 0x0Fu;
  } else if ((code >= VGM_WRITES_FIRST && code <= VGM_WRITES_LAST) ||
             (code >= VGM_MORE_WRITES_FIRST && code <= VGM_MORE_WRITES_LAST)) {
    classify_write(code, chip, command);
    command.address = file[at + 1];
    command.value = file[at + 2];
  } else {
    command.op = vgm_op::other_chip;
  }
  return vgm_decoded::ok;
}

bool measure_vgm(std::span<const std::uint8_t> file, const vgm_header& header, vgm_timing& timing,
                 diagnostics& diag) {
  timing = {};
  std::bitset<256> warned;
  bool warned_second = false;
  std::size_t at = header.data_start;
  std::uint64_t samples = 0;
  std::optional<std::uint64_t> loop_at;
  bool ended = false;
  while (at < header.data_end) {
    if (header.loop_start && *header.loop_start == at) loop_at = samples;
    vgm_command command;
    const vgm_decoded decoded = decode_vgm_command(file, at, header.data_end, header.chip, command);
    if (decoded == vgm_decoded::unknown) {
      return fail(diag, "has an unknown command " + hex_offset(file[at]) + " at offset " + hex_offset(at));
    }
    if (decoded == vgm_decoded::cut_short) {
      diag.warnings.push_back("is cut short: the command at offset " + hex_offset(at) +
                              " does not fit; played up to there");
      ended = true;
      break;
    }
    if (header.loop_start && *header.loop_start > at && *header.loop_start < at + command.size) {
      return fail(diag, "has its loop offset (" + hex_offset(*header.loop_start) + ") inside the command at " +
                            hex_offset(at));
    }
    if (command.op == vgm_op::end) {
      ended = true;
      break;
    }
    if (command.op == vgm_op::second_chip && !warned_second) {
      warned_second = true;
      diag.warnings.push_back(std::string("has commands for a second ") +
                              (header.chip == chips::chip_type::ym2608 ? "YM2608" : "YM2203") +
                              ", which are skipped");
    } else if (command.op == vgm_op::other_chip && !warned[command.code]) {
      warned[command.code] = true;
      diag.warnings.push_back("has commands " + hex_offset(command.code) + " for another chip, which are skipped");
    }
    samples += command.wait;
    at += command.size;
  }
  if (!ended) diag.warnings.push_back("has no end command; played to the end of its data");
  timing.commands_end = at;
  timing.total_samples = samples;
  if (header.loop_start && !loop_at) {
    return fail(diag, "has its loop offset (" + hex_offset(*header.loop_start) + ") past the end of its commands");
  }
  if (loop_at) {
    if (*loop_at == samples) {
      diag.warnings.push_back("has a loop without waits; played once");
    } else {
      timing.loop_at = loop_at;
      timing.loop_samples = samples - *loop_at;
    }
  }
  return true;
}

}  // namespace pmd2wav
