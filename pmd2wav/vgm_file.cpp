#include "vgm_file.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <string_view>

#include "common/little_endian.h"

namespace pmd2wav {
namespace {

constexpr std::string_view SIGNATURE = "Vgm ";
constexpr std::size_t MIN_HEADER_SIZE = 0x40;
constexpr std::size_t EOF_OFFSET_AT = 0x04;
constexpr std::size_t VERSION_AT = 0x08;
constexpr std::size_t LOOP_OFFSET_AT = 0x1C;
constexpr std::size_t DATA_OFFSET_AT = 0x34;
constexpr std::size_t YM2203_CLOCK_AT = 0x44;
constexpr std::size_t YM2608_CLOCK_AT = 0x48;
// Bit 30 of a clock: two chips of the kind. Bit 31 is a variant flag for
// some chips; neither is part of the clock.
constexpr std::uint32_t SECOND_CHIP_FLAG = 1u << 30;
constexpr std::uint32_t CLOCK_MASK = 0x3FFF'FFFF;

constexpr std::uint32_t WAIT_735 = 735;  // 1/60 s
constexpr std::uint32_t WAIT_882 = 882;  // 1/50 s
constexpr std::size_t DATA_BLOCK_HEADER_SIZE = 7;  // 67 66 tt ss ss ss ss
constexpr std::uint32_t DATA_BLOCK_SIZE_MASK = 0x7FFF'FFFF;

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

// Bytes of the commands whose length the format fixes by their range, or
// 0 for none.
std::size_t fixed_size(std::uint8_t code) {
  if (code >= 0x30 && code <= 0x3F) return 2;
  if (code >= 0x40 && code <= 0x4E) return 3;
  if (code == 0x4F || code == 0x50) return 2;
  if (code >= 0x51 && code <= 0x5F) return 3;
  if (code == 0x61) return 3;
  if (code == 0x62 || code == 0x63 || code == 0x66) return 1;
  if (code == 0x68) return 12;
  if (code >= 0x70 && code <= 0x8F) return 1;
  switch (code) {
    case 0x90: case 0x91: case 0x95: return 5;
    case 0x92: return 6;
    case 0x93: return 11;
    case 0x94: return 2;
    default: break;
  }
  if (code >= 0xA0 && code <= 0xBF) return 3;
  if (code >= 0xC0 && code <= 0xDF) return 4;
  if (code >= 0xE0) return 5;
  return 0;
}

// What a write command of the 0x5n or 0xAn range is for the chip played.
void classify_write(std::uint8_t code, chips::chip_type chip, vgm_command& command) {
  const bool opna = chip == chips::chip_type::ym2608;
  if ((!opna && code == 0x55) || (opna && (code == 0x56 || code == 0x57))) {
    command.op = vgm_op::write;
    command.port = code == 0x57 ? 1 : 0;
  } else if ((!opna && code == 0xA5) || (opna && (code == 0xA6 || code == 0xA7))) {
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
  if (file.size() < SIGNATURE.size() || std::string_view(reinterpret_cast<const char*>(file.data()), 4) != SIGNATURE) {
    return fail(diag, "is not a VGM file (no \"Vgm \" signature)");
  }
  if (file.size() < MIN_HEADER_SIZE) return fail(diag, "is cut short: a VGM header takes 64 bytes");
  header.version = u32_at(file, VERSION_AT);
  if (header.version < VGM_MIN_VERSION) {
    return fail(diag, "is a VGM of version " + version_text(header.version) +
                          ", which has no YM2203 or YM2608 clock; version 1.51 or later is needed");
  }
  const std::uint32_t data_offset = u32_at(file, DATA_OFFSET_AT);
  const std::uint64_t data_start = data_offset == 0 ? MIN_HEADER_SIZE : std::uint64_t{DATA_OFFSET_AT} + data_offset;
  if (data_start < MIN_HEADER_SIZE || data_start > file.size()) {
    return fail(diag, "has its data offset (" + hex_offset(data_start) + ") past the end of the file");
  }
  header.data_start = static_cast<std::size_t>(data_start);

  const std::uint32_t eof_offset = u32_at(file, EOF_OFFSET_AT);
  const std::uint64_t eof = std::uint64_t{EOF_OFFSET_AT} + eof_offset;
  header.data_end = file.size();
  if (eof_offset != 0 && eof < file.size()) {
    header.data_end = static_cast<std::size_t>(std::max<std::uint64_t>(eof, header.data_start));
  } else if (eof > file.size()) {
    diag.warnings.push_back("is cut short: its header gives " + std::to_string(eof) + " bytes, the file has " +
                            std::to_string(file.size()));
  }

  const std::uint32_t ym2203 = header_field(file, header.data_start, YM2203_CLOCK_AT);
  const std::uint32_t ym2608 = header_field(file, header.data_start, YM2608_CLOCK_AT);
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
  header.second_chip = (clock & SECOND_CHIP_FLAG) != 0;
  header.clock = clock & CLOCK_MASK;
  if (header.clock < VGM_MIN_CLOCK || header.clock > VGM_MAX_CLOCK) {
    return fail(diag, "gives a clock of " + std::to_string(header.clock) + " Hz; 1 to 16 MHz is played");
  }

  const std::uint32_t loop_offset = u32_at(file, LOOP_OFFSET_AT);
  if (loop_offset != 0) {
    const std::uint64_t loop = std::uint64_t{LOOP_OFFSET_AT} + loop_offset;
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
  std::size_t size = fixed_size(code);
  if (code == 0x67) {
    if (end - at < DATA_BLOCK_HEADER_SIZE) return vgm_decoded::cut_short;
    if (file[at + 1] != 0x66) return vgm_decoded::unknown;
    size = DATA_BLOCK_HEADER_SIZE + (u32_at(file, at + 3) & DATA_BLOCK_SIZE_MASK);
  }
  if (size == 0) return vgm_decoded::unknown;
  if (end - at < size) return vgm_decoded::cut_short;
  command.size = size;
  if (code == 0x67) {
    command.op = vgm_op::data_block;
  } else if (code == 0x66) {
    command.op = vgm_op::end;
  } else if (code == 0x61) {
    command.wait = file[at + 1] | file[at + 2] << 8;
  } else if (code == 0x62) {
    command.wait = WAIT_735;
  } else if (code == 0x63) {
    command.wait = WAIT_882;
  } else if (code >= 0x70 && code <= 0x7F) {
    command.wait = (code & 0x0F) + 1u;
  } else if (code >= 0x80 && code <= 0x8F) {
    // A YM2612 DAC write, then a wait.
    command.op = vgm_op::other_chip;
    command.wait = code & 0x0Fu;
  } else if ((code >= 0x51 && code <= 0x5F) || (code >= 0xA0 && code <= 0xBF)) {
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
