#include "control_builder.h"

#include <algorithm>
#include <iterator>

#include "control_file.h"

namespace rcp2smf::testing {

void put_text(std::vector<std::uint8_t>& file, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) file[at + i] = static_cast<std::uint8_t>(text[i]);
}

// Every byte of a dump different from its neighbours, 7 bits wide, so that
// a message taking the wrong bytes shows.
std::uint8_t dump_pattern(std::size_t offset) { return static_cast<std::uint8_t>((offset * 7 + (offset >> 7)) & 0x7F); }

std::vector<std::uint8_t> mt32_dump(std::size_t size, std::string_view device) {
  std::vector<std::uint8_t> file(size, 0);
  for (std::size_t i = 0x80; i < size; ++i) file[i] = dump_pattern(i);
  put_text(file, 0x00, "COME ON MUSIC");
  put_text(file, 0x10, "R ");
  put_text(file, 0x12, device);
  put_text(file, 0x17, "   ");
  file[0x1A] = device == "CM-64" ? 3 : 0;
  put_text(file, 0x40, "a test dump");
  return file;
}

std::vector<std::uint8_t> build_cm6(std::string_view device) { return mt32_dump(CM6_SIZE, device); }
std::vector<std::uint8_t> build_mtd() { return mt32_dump(MTD_SIZE, "MT-32"); }

namespace {
constexpr std::size_t CHANNELS_AT = 0x36;
constexpr std::size_t CHANNEL_SIZE = 0x7A;
constexpr std::size_t DRUMS_AT = 0x7D6;
constexpr std::size_t DRUM_MAP_SIZE = 0x14C;
}  // namespace

// A GSD built field by field: the system part, sixteen channel blocks that
// each hold their channel number in every field but the ones set below,
// and two drum maps.
std::vector<std::uint8_t> build_gsd() {
  std::vector<std::uint8_t> file(GSD_SIZE, 0);
  put_text(file, 0x00, "COME ON MUSIC");
  put_text(file, 0x0E, "GS CONTROL 1.0");
  const std::uint8_t system[] = {0x00, 0x04, 0x00, 0x00,                           // master tune
                                 0x7F, 0x40, 0x41,                                 // volume, key shift, pan
                                 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,         // reverb
                                 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};  // chorus
  std::copy(std::begin(system), std::end(system), file.begin() + 0x20);
  for (std::size_t c = 0; c < 16; ++c) {
    std::size_t block = CHANNELS_AT + CHANNEL_SIZE * c;
    for (std::size_t f = 0; f < CHANNEL_SIZE; ++f) file[block + f] = static_cast<std::uint8_t>(0x20 + f);
    file[block + 0x00] = static_cast<std::uint8_t>(c);         // bank
    file[block + 0x01] = static_cast<std::uint8_t>(0x30 + c);  // program
    file[block + 0x79] = static_cast<std::uint8_t>(0x60 + c);  // voice reserve
  }
  // Channel 1, every field the part bulk packs or moves.
  std::size_t one = CHANNELS_AT;
  const std::uint8_t switches[16] = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0};
  for (std::size_t i = 0; i < 16; ++i) file[one + 0x03 + i] = static_cast<std::uint8_t>(switches[i] | 0x02);
  file[one + 0x02] = 0x05;  // Rx channel
  file[one + 0x13] = 0x01;  // mono
  file[one + 0x14] = 0x02;  // assign mode
  file[one + 0x15] = 0x02;  // rhythm part mode 2
  file[one + 0x16] = 0x3E;  // key shift
  file[one + 0x17] = 0x1A;  // offset fine, high nibble kept low 4 bits
  file[one + 0x18] = 0x2B;
  file[one + 0x1A] = 0x4A;  // velocity depth
  file[one + 0x1B] = 0x4B;  // velocity offset
  for (std::size_t map = 0; map < 2; ++map) {
    std::size_t at = DRUMS_AT + DRUM_MAP_SIZE * map;
    for (std::size_t key = 0; key < 82; ++key) {
      for (std::size_t p = 0; p < 4; ++p)
        file[at + 4 * key + p] = static_cast<std::uint8_t>((key + 16 * p + 64 * map) & 0x7F);
    }
  }
  return file;
}

std::vector<sysex_message> messages_of(control_kind kind, std::span<const std::uint8_t> file) {
  std::vector<sysex_message> messages;
  std::string why;
  control_messages(kind, file, messages, why);
  return messages;
}

}  // namespace rcp2smf::testing
