#include "control_file.h"

#include <algorithm>

#include "exclusive.h"

namespace rcp2smf {
namespace {

constexpr std::string_view MAKER_SIGNATURE = "COME ON MUSIC";
// CM6 and MTD: "R " and the device name at 0x10.
constexpr std::size_t MT32_DEVICE_AT = 0x10;
constexpr std::string_view MT32_DEVICE_TAG = "R ";
constexpr std::array<std::string_view, 2> MT32_DEVICE_NAMES{"CM-64", "MT-32"};
// GSD: a NUL after the maker, then the format's name.
constexpr std::size_t GS_FORMAT_AT = 0x0E;
constexpr std::string_view GS_FORMAT_SIGNATURE = "GS CONTROL 1.0";

bool holds_text(std::span<const std::uint8_t> file, std::size_t at, std::string_view text) {
  if (file.size() < at || file.size() - at < text.size()) return false;
  return std::equal(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool has_signature(control_kind kind, std::span<const std::uint8_t> file) {
  if (!holds_text(file, 0, MAKER_SIGNATURE)) return false;
  if (kind == control_kind::gsd) {
    return file.size() > MAKER_SIGNATURE.size() && file[MAKER_SIGNATURE.size()] == 0 &&
           holds_text(file, GS_FORMAT_AT, GS_FORMAT_SIGNATURE);
  }
  std::size_t name_at = MT32_DEVICE_AT + MT32_DEVICE_TAG.size();
  return holds_text(file, MT32_DEVICE_AT, MT32_DEVICE_TAG) &&
         std::any_of(MT32_DEVICE_NAMES.begin(), MT32_DEVICE_NAMES.end(),
                     [&](std::string_view name) { return holds_text(file, name_at, name); });
}

std::size_t needed_size(control_kind kind) {
  switch (kind) {
    case control_kind::cm6:
      return CM6_MIN_SIZE;
    case control_kind::gsd:
      return GSD_SIZE;
    case control_kind::mtd:
      return MTD_SIZE;
  }
  return CM6_SIZE;
}

// The address `offset` bytes after `address`, carried from one 7-bit
// address byte into the next (wrapping past the top of the 21-bit space).
device_address advanced(device_address address, std::size_t offset) {
  return static_cast<device_address>((address + offset) & 0x1FFFFF);
}

// One area of an MT-32 dump sent as `count` messages of `each` bytes:
// message i holds the file's bytes from `at + stride·i` on and goes to
// `address` advanced by `address_step·i`.
struct mt32_area {
  std::size_t at;            // first byte in the file
  std::size_t each;          // bytes a message
  std::size_t count;         // messages
  std::size_t stride;        // file bytes from one message's data to the next
  device_address address;    // address of the first message
  std::size_t address_step;  // address from one message to the next
};

void append_area(std::vector<sysex_message>& out, std::span<const std::uint8_t> file, const mt32_area& area) {
  for (std::size_t i = 0; i < area.count; ++i) {
    out.push_back(roland_dt1(MODEL_MT32, advanced(area.address, area.address_step * i),
                             file.subspan(area.at + area.stride * i, area.each)));
  }
}

// LA timbre memory: 64 timbres of 0x100 bytes in the file, of which the
// module takes 0xF6; timbre i lies at 08 (2i) 00.
constexpr std::size_t TIMBRE_SIZE = 0xF6;
constexpr std::size_t TIMBRE_MEMORY_SLOT = 0x100;
constexpr std::size_t TIMBRES = 64;

// The areas of a CM6 in the order they are sent: timbre memory before the
// patch area that makes each part load its timbre from it, the temporary
// timbres after.
constexpr std::array<mt32_area, 10> CM6_AREAS{{
    {0x0080, 0x17, 1, 0, address_of(0x10, 0, 0), 0},                                    // LA system
    {0x0E34, TIMBRE_SIZE, TIMBRES, TIMBRE_MEMORY_SLOT, address_of(0x08, 0, 0), 0x100},  // timbre memory
    {0x0130, 0x100, 1, 0, address_of(0x03, 0x01, 0x10), 0},                             // rhythm keys 24-87
    {0x0230, 0x54, 1, 0, address_of(0x03, 0x03, 0x10), 0},                              // rhythm keys 88-108
    {0x00A0, 0x90, 1, 0, address_of(0x03, 0, 0), 0},                                    // patch temporary
    {0x0284, TIMBRE_SIZE, 8, TIMBRE_SIZE, address_of(0x04, 0, 0), TIMBRE_SIZE},         // timbre temporary
    {0x0A34, 0x80, 8, 0x80, address_of(0x05, 0, 0), 0x80},                              // patch memory
    {0x4E34, 0x7E, 1, 0, address_of(0x50, 0, 0), 0},                                    // PCM patch temporary
    {0x4EB2, 0x98, 16, 0x98, address_of(0x51, 0, 0), 0x98},                             // PCM patch memory
    {0x5832, 0x11, 1, 0, address_of(0x52, 0, 0), 0},                                    // PCM system
}};

// An MTD in the same order, at its own offsets, without a PCM part and with
// the rhythm setup of keys 24-87 only. Its user patches would go to the
// start of patch memory, which the patch memory messages write first: the
// sequencer keeps the first message to an address, so they are not sent
// here but with the program changes that use them.
constexpr std::array<mt32_area, 6> MTD_AREAS{{
    {0x0080, 0x17, 1, 0, address_of(0x10, 0, 0), 0},
    {0x0FE0, TIMBRE_SIZE, TIMBRES, TIMBRE_MEMORY_SLOT, address_of(0x08, 0, 0), 0x100},
    {0x0130, 0x100, 1, 0, address_of(0x03, 0x01, 0x10), 0},
    {0x00A0, 0x90, 1, 0, address_of(0x03, 0, 0), 0},
    {0x0230, TIMBRE_SIZE, 8, TIMBRE_SIZE, address_of(0x04, 0, 0), TIMBRE_SIZE},
    {0x09E0, 0x80, 8, 0x80, address_of(0x05, 0, 0), 0x80},
}};

// GSD.
constexpr std::size_t GSD_MASTER_TUNE_AT = 0x20;    // 4 nibbles
constexpr std::size_t GSD_MASTER_VOLUME_AT = 0x24;  // then key shift, pan
constexpr std::size_t GSD_REVERB_AT = 0x27;         // 7 parameters
constexpr std::size_t GSD_CHORUS_AT = 0x2E;         // 8 parameters
constexpr std::size_t GSD_CHANNELS_AT = 0x36;       // 16 blocks, MIDI channels 1-16
constexpr std::size_t GSD_CHANNEL_SIZE = 0x7A;
constexpr std::size_t GSD_DRUM_MAPS_AT = 0x7D6;  // 2 maps
constexpr std::size_t GSD_DRUM_MAP_SIZE = 0x14C;
constexpr std::size_t GSD_DRUM_KEYS = 82;  // keys 27-108, 4 bytes each
constexpr std::size_t GSD_DRUM_FIRST_KEY = 27;

// Channel block fields.
constexpr std::size_t CH_BANK = 0x00;
constexpr std::size_t CH_PROGRAM = 0x01;
constexpr std::size_t CH_RX_CHANNEL = 0x02;
constexpr std::size_t CH_RX_SWITCHES = 0x03;  // 16, bit 0 each
constexpr std::size_t CH_MONO = 0x13;
constexpr std::size_t CH_ASSIGN_MODE = 0x14;
constexpr std::size_t CH_RHYTHM_MODE = 0x15;
constexpr std::size_t CH_KEY_SHIFT = 0x16;
constexpr std::size_t CH_OFFSET_FINE = 0x17;  // two nibbles
constexpr std::size_t CH_LEVEL = 0x19;
constexpr std::size_t CH_VELOCITY_DEPTH = 0x1A;
constexpr std::size_t CH_VELOCITY_OFFSET = 0x1B;
constexpr std::size_t CH_PAN = 0x1C;
constexpr std::size_t CH_KEY_RANGE = 0x1D;     // low, high
constexpr std::size_t CH_CC_NUMBERS = 0x1F;    // CC1, CC2
constexpr std::size_t CH_SENDS = 0x21;         // chorus, reverb, tone modify 1-8
constexpr std::size_t CH_SCALE_TUNING = 0x2B;  // C-B
constexpr std::size_t CH_CONTROLLERS = 0x37;   // 6 sets of 11
constexpr std::size_t CH_CONTROLLER_SET = 11;
constexpr std::size_t CH_VOICE_RESERVE = 0x79;

// The GS part that MIDI channel c (0-based) plays: channel 10 is part 0,
// the channels below it parts 1-9, the ones above parts 10-15.
std::size_t part_of_channel(std::size_t channel) {
  if (channel == 9) return 0;
  return channel < 9 ? channel + 1 : channel;
}

// The 112 bytes of a part's parameters in the module's order.
std::array<std::uint8_t, 112> part_bulk(std::span<const std::uint8_t> block) {
  std::array<std::uint8_t, 112> bulk{};
  auto bit = [&](std::size_t field) { return static_cast<unsigned>(block[field] & 1); };
  auto switches = [&](std::size_t first) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 8; ++i) value = value << 1 | bit(first + i);
    return static_cast<std::uint8_t>(value);
  };
  bulk[0] = block[CH_BANK];
  bulk[1] = block[CH_PROGRAM];
  bulk[2] = switches(CH_RX_SWITCHES);
  bulk[3] = switches(CH_RX_SWITCHES + 8);
  bulk[4] = block[CH_RX_CHANNEL];
  unsigned rhythm = block[CH_RHYTHM_MODE];
  bulk[5] = static_cast<std::uint8_t>(bit(CH_MONO) << 7 | (rhythm & 3) << 5 | (rhythm != 0 ? 1u : 0u) << 4 |
                                      (block[CH_ASSIGN_MODE] & 3u));
  bulk[6] = block[CH_KEY_SHIFT];
  bulk[7] = static_cast<std::uint8_t>((block[CH_OFFSET_FINE] & 0x0F) << 4 | (block[CH_OFFSET_FINE + 1] & 0x0F));
  bulk[8] = block[CH_LEVEL];
  bulk[9] = block[CH_PAN];
  bulk[10] = block[CH_VELOCITY_OFFSET];
  bulk[11] = block[CH_VELOCITY_DEPTH];
  bulk[12] = block[CH_KEY_RANGE];
  bulk[13] = block[CH_KEY_RANGE + 1];
  std::copy_n(block.begin() + CH_SENDS, 10, bulk.begin() + 14);
  // 24 and 25 stay 0.
  std::copy_n(block.begin() + CH_SCALE_TUNING, 12, bulk.begin() + 26);
  bulk[38] = block[CH_CC_NUMBERS];
  bulk[39] = block[CH_CC_NUMBERS + 1];
  // Controller sets: modulation, pitch bend, channel pressure, poly
  // pressure, CC1, CC2. The module has a byte after the third of each set
  // that the file leaves out; it is 40 for the two pressure sets.
  for (std::size_t k = 0; k < 6; ++k) {
    auto set = block.subspan(CH_CONTROLLERS + CH_CONTROLLER_SET * k, CH_CONTROLLER_SET);
    auto out = bulk.begin() + static_cast<std::ptrdiff_t>(40 + 12 * k);
    std::copy_n(set.begin(), 3, out);
    out[3] = (k == 2 || k == 3) ? 0x40 : 0x00;
    std::copy_n(set.begin() + 3, 8, out + 4);
  }
  return bulk;
}

// Each byte as two nibbles, the high one first.
std::vector<std::uint8_t> nibbles(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) {
    out.push_back(static_cast<std::uint8_t>(byte >> 4));
    out.push_back(static_cast<std::uint8_t>(byte & 0x0F));
  }
  return out;
}

void append_gs(std::vector<sysex_message>& out, device_address address, std::span<const std::uint8_t> data) {
  out.push_back(roland_dt1(MODEL_GS, address, data));
}

std::vector<sysex_message> gsd_messages(std::span<const std::uint8_t> file) {
  std::vector<sysex_message> out;
  append_gs(out, address_of(0x40, 0x00, 0x00), file.subspan(GSD_MASTER_TUNE_AT, 4));
  for (std::size_t i = 0; i < 3; ++i) {  // volume, key shift, pan
    append_gs(out, address_of(0x40, 0x00, static_cast<std::uint8_t>(0x04 + i)),
              file.subspan(GSD_MASTER_VOLUME_AT + i, 1));
  }
  for (std::size_t i = 0; i < 7; ++i) {
    append_gs(out, address_of(0x40, 0x01, static_cast<std::uint8_t>(0x30 + i)), file.subspan(GSD_REVERB_AT + i, 1));
  }
  for (std::size_t i = 0; i < 8; ++i) {
    append_gs(out, address_of(0x40, 0x01, static_cast<std::uint8_t>(0x38 + i)), file.subspan(GSD_CHORUS_AT + i, 1));
  }
  auto block = [&](std::size_t channel) {
    return file.subspan(GSD_CHANNELS_AT + GSD_CHANNEL_SIZE * channel, GSD_CHANNEL_SIZE);
  };
  // Voice reserve, by part.
  std::array<std::uint8_t, 16> reserve{};
  for (std::size_t channel = 0; channel < 16; ++channel)
    reserve[part_of_channel(channel)] = block(channel)[CH_VOICE_RESERVE];
  append_gs(out, address_of(0x40, 0x01, 0x10), reserve);
  // Each part's parameters as nibbles, 224 of them at 48 00 90 + E0 per
  // part, in two messages, by channel.
  for (std::size_t channel = 0; channel < 16; ++channel) {
    std::array<std::uint8_t, 112> bulk = part_bulk(block(channel));
    std::vector<std::uint8_t> data = nibbles(bulk);
    device_address address = advanced(address_of(0x48, 0x00, 0x00), 0x90 + 0xE0 * part_of_channel(channel));
    append_gs(out, address, std::span(data).first(0x80));
    append_gs(out, advanced(address, 0x80), std::span(data).subspan(0x80));
  }
  // Drum maps: level, pan, reverb and chorus of all 128 keys as nibbles,
  // two messages each, the keys the file leaves out 0.
  constexpr std::array<std::uint8_t, 4> PARAMETER_BLOCKS{0x02, 0x06, 0x08, 0x0A};
  for (std::size_t map = 0; map < 2; ++map) {
    auto keys = file.subspan(GSD_DRUM_MAPS_AT + GSD_DRUM_MAP_SIZE * map, 4 * GSD_DRUM_KEYS);
    for (std::size_t parameter = 0; parameter < 4; ++parameter) {
      std::array<std::uint8_t, 128> values{};
      for (std::size_t key = 0; key < GSD_DRUM_KEYS; ++key)
        values[GSD_DRUM_FIRST_KEY + key] = keys[4 * key + parameter];
      std::vector<std::uint8_t> data = nibbles(values);
      auto middle = static_cast<std::uint8_t>(PARAMETER_BLOCKS[parameter] + 0x10 * map);
      append_gs(out, address_of(0x49, middle, 0x00), std::span(data).first(0x80));
      append_gs(out, address_of(0x49, static_cast<std::uint8_t>(middle + 1), 0x00), std::span(data).subspan(0x80));
    }
  }
  return out;
}

}  // namespace

std::string_view control_kind_name(control_kind kind) {
  switch (kind) {
    case control_kind::cm6:
      return "CM6";
    case control_kind::gsd:
      return "GSD";
    case control_kind::mtd:
      return "MTD";
  }
  return "control";
}

std::string check_control_file(control_kind kind, std::span<const std::uint8_t> file) {
  std::string name = (kind == control_kind::mtd ? "an " : "a ") + std::string(control_kind_name(kind)) + " file";
  if (!has_signature(kind, file)) return "not " + name;
  std::size_t needed = needed_size(kind);
  if (file.size() < needed) {
    return "too short for " + name + ": " + std::to_string(file.size()) + " of " + std::to_string(needed) + " bytes";
  }
  return {};
}

sysex_message roland_dt1(std::uint8_t model, device_address address, std::span<const std::uint8_t> data) {
  sysex_message message{0xF0, 0x41, 0x10, model, 0x12};
  message.reserve(10 + data.size());
  const std::array<std::uint8_t, 3> address_bytes{static_cast<std::uint8_t>(address >> 14 & 0x7F),
                                                  static_cast<std::uint8_t>(address >> 7 & 0x7F),
                                                  static_cast<std::uint8_t>(address & 0x7F)};
  unsigned sum = 0;
  for (std::uint8_t byte : address_bytes) {
    message.push_back(byte);
    sum += byte;
  }
  for (std::uint8_t byte : data) {
    message.push_back(byte & 0x7F);
    sum += byte & 0x7F;
  }
  message.push_back(roland_checksum(sum));
  message.push_back(0xF7);
  return message;
}

std::optional<control_kind> signed_control_kind(std::span<const std::uint8_t> file) {
  if (has_signature(control_kind::gsd, file)) return control_kind::gsd;
  if (!has_signature(control_kind::cm6, file)) return std::nullopt;
  return file.size() >= MTD_SIZE && file.size() < CM6_MIN_SIZE ? control_kind::mtd : control_kind::cm6;
}

control_kind slot_kind(control_slot slot) {
  switch (slot) {
    case control_slot::cm6:
      return control_kind::cm6;
    case control_slot::mtd:
      return control_kind::mtd;
    case control_slot::gsd_a:
    case control_slot::gsd_b:
      break;
  }
  return control_kind::gsd;
}

bool control_messages(control_kind kind, std::span<const std::uint8_t> file, std::vector<sysex_message>& out,
                      std::string& why) {
  out.clear();
  why = check_control_file(kind, file);
  if (!why.empty()) return false;
  switch (kind) {
    case control_kind::cm6:
      for (const mt32_area& area : CM6_AREAS) append_area(out, file, area);
      break;
    case control_kind::mtd:
      for (const mt32_area& area : MTD_AREAS) append_area(out, file, area);
      break;
    case control_kind::gsd:
      out = gsd_messages(file);
      break;
  }
  return true;
}

}  // namespace rcp2smf
