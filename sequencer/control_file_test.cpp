/*
 * Checks how control files are recognised, refused and turned into Roland DT1 messages. The small
 * tests cover the signature and size rules and the encoding of single messages; the larger ones
 * build a whole CM6, MTD or GSD file and compare the complete message list, in order, with offsets
 * and addresses written out here. The helpers cut a message at fixed positions: address at bytes 5
 * to 7, data from byte 8, then the checksum and F7. Changing the order or the number of messages
 * therefore shifts the indices that the GSD test relies on.
 */
#include "control_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control_builder.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;
using bytes = std::vector<std::uint8_t>;

// A DT1 message is valid when its address, data and checksum add up to a
// multiple of 128.
bool checksum_holds(const sysex_message& m) {
  // Ten bytes is a message without data: five of header, three of address, the checksum and F7.
  // Testing the size first also keeps front, back and the index below within the message.
  if (m.size() < 10 || m.front() != 0xF0 || m.back() != 0xF7) return false;
  unsigned sum = 0;
  // The sum takes in the address, the data and the checksum but stops before F7. For GS_RESET it
  // is 40 + 00 + 7F + 00 + 41 = 100 hex, or 256, a multiple of 128.
  for (std::size_t i = 5; i + 1 < m.size(); ++i) sum += m[i];
  // The second condition refuses a checksum of 80, which would also satisfy the sum but is not a
  // 7-bit data byte.
  return sum % 128 == 0 && m[m.size() - 2] < 0x80;
}

// Needs at least eight bytes; the index is not checked.
std::array<std::uint8_t, 3> address(const sysex_message& m) { return {m[5], m[6], m[7]}; }
// Needs a message of at least ten bytes, or the two iterators would cross.
bytes payload(const sysex_message& m) { return {m.begin() + 8, m.end() - 2}; }
// The caller keeps at + size within the file, as nothing here checks it.
bytes slice(const bytes& file, std::size_t at, std::size_t size) {
  return {file.begin() + at, file.begin() + at + size};
}

TEST(ControlFileTest, ChecksFilesByKind) {
  struct case_t {
    const char* what;
    control_kind kind;
    bytes file;
    // Empty for a file that is accepted, otherwise the exact complaint.
    std::string expected;
  };
  bytes wrong_maker = build_cm6();
  // One changed letter inside the maker's name is enough for a refusal.
  wrong_maker[3] = 'X';
  bytes no_tag = build_cm6();
  // This is the second byte of the two-byte tag before the device name, so the name itself stays
  // intact.
  no_tag[0x11] = 'X';
  bytes gsd_no_nul = build_gsd();
  // Offset 0D is 13, the length of "COME ON MUSIC", hence the byte right after it.
  gsd_no_nul[0x0D] = ' ';
  bytes gsd_wrong_format = build_gsd();
  put_text(gsd_wrong_format, 0x0E, "GS CONTROL 2.0");
  // The signature is judged before the size, which decides the message for short files. A CM6 cut
  // to 20 bytes ends inside the device name and is "not a CM6 file"; cut to 128 bytes it keeps its
  // signature and is "too short".
  const case_t cases[] = {
      {"CM-64 dump", control_kind::cm6, build_cm6(), ""},
      {"MT-32 dump", control_kind::cm6, build_cm6("MT-32"), ""},
      {"without the six bytes no one sends", control_kind::cm6, slice(build_cm6(), 0, CM6_MIN_SIZE), ""},
      {"one byte short of the PCM system area", control_kind::cm6, slice(build_cm6(), 0, CM6_MIN_SIZE - 1),
       "too short for a CM6 file: 22594 of 22595 bytes"},
      {"header only", control_kind::cm6, slice(build_cm6(), 0, 0x80), "too short for a CM6 file: 128 of 22595 bytes"},
      {"empty", control_kind::cm6, {}, "not a CM6 file"},
      {"cut inside the signature", control_kind::cm6, slice(build_cm6(), 0, 0x14), "not a CM6 file"},
      {"another maker", control_kind::cm6, wrong_maker, "not a CM6 file"},
      {"no R before the device", control_kind::cm6, no_tag, "not a CM6 file"},
      {"another device", control_kind::cm6, build_cm6("SC-55"), "not a CM6 file"},
      {"a GSD for a CM6", control_kind::cm6, build_gsd(), "not a CM6 file"},
      {"GSD", control_kind::gsd, build_gsd(), ""},
      {"GSD cut short", control_kind::gsd, slice(build_gsd(), 0, GSD_SIZE - 1),
       "too short for a GSD file: 2672 of 2673 bytes"},
      {"GSD without the NUL after the maker", control_kind::gsd, gsd_no_nul, "not a GSD file"},
      {"GSD of another version", control_kind::gsd, gsd_wrong_format, "not a GSD file"},
      {"a CM6 for a GSD", control_kind::gsd, build_cm6(), "not a GSD file"},
      {"MTD", control_kind::mtd, build_mtd(), ""},
      {"MTD cut short", control_kind::mtd, slice(build_mtd(), 0, MTD_SIZE - 1),
       "too short for an MTD file: 20447 of 20448 bytes"},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(check_control_file(c.kind, c.file), c.expected) << c.what;
    // A file that fails the check must not give a partial list either.
    if (!c.expected.empty()) {
      EXPECT_TRUE(messages_of(c.kind, c.file).empty()) << c.what;
    }
  }
}

TEST(ControlFile, KindBySignature) {
  struct case_t {
    const char* what;
    bytes file;
    std::optional<control_kind> kind;
  };
  bytes rcp_like(build_gsd());
  // The maker's text now begins at offset 15 instead of 0, so a song file that contains the same
  // words must not pass for a control file.
  put_text(rcp_like, 0, "RCM-PC98V2.0(C)COME ON MUSIC");
  // CM6 and MTD share one signature, so only the size tells them apart: a CM6 cut to 20448 bytes
  // counts as an MTD, while one cut to 256 bytes is below an MTD's size and stays a CM6. The GSD
  // cut to 32 bytes still holds its signature, which ends at byte 28.
  const case_t cases[] = {
      {"CM6", build_cm6(), control_kind::cm6},
      {"CM6 cut short", slice(build_cm6(), 0, 0x100), control_kind::cm6},
      {"CM6 cut to an MTD's size", slice(build_cm6(), 0, MTD_SIZE), control_kind::mtd},
      {"MTD", build_mtd(), control_kind::mtd},
      {"GSD", build_gsd(), control_kind::gsd},
      {"GSD cut short", slice(build_gsd(), 0, 0x20), control_kind::gsd},
      {"the maker alone", slice(build_gsd(), 0, 13), std::nullopt},
      {"a song's signature", rcp_like, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const case_t& c : cases) EXPECT_EQ(signed_control_kind(c.file), c.kind) << c.what;
}

TEST(ControlFileTest, DT1MessagesCarryTheRolandChecksum) {
  // Rebuilding the reset constants from model, address and data ties the hand-written bytes to the
  // encoder. Here the sum is 40 + 7F = BF, or 191; that leaves 63 over 128, and 128 - 63 = 65
  // gives the checksum 41.
  EXPECT_EQ(roland_dt1(MODEL_GS, address_of(0x40, 0x00, 0x7F), bytes{0x00}), bytes(GS_RESET.begin(), GS_RESET.end()));
  EXPECT_EQ(roland_dt1(MODEL_MT32, address_of(0x7F, 0x00, 0x00), bytes{0x00}),
            bytes(MT32_RESET.begin(), MT32_RESET.end()));
  // A sum that is a multiple of 128 gives 0, never 80.
  EXPECT_EQ(roland_dt1(MODEL_MT32, address_of(0x7F, 0x00, 0x00), bytes{0x01}),
            (bytes{0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x01, 0x00, 0xF7}));
  // GS master volume 7F: 40 + 00 + 04 + 7F = C3, checksum 3D.
  EXPECT_EQ(roland_dt1(MODEL_GS, address_of(0x40, 0x00, 0x04), bytes{0x7F}),
            (bytes{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x7F, 0x3D, 0xF7}));
  // A byte of a damaged file with its top bit set keeps its low 7 bits.
  EXPECT_EQ(roland_dt1(MODEL_MT32, address_of(0x10, 0x00, 0x00), bytes{0x85}),
            (bytes{0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x00, 0x05, 0x6B, 0xF7}));
}

// One row of an expected list: the file bytes a message carries and the
// address it writes them to.
struct expected_message {
  std::size_t at;
  // Counts data bytes only; the whole message is ten longer.
  std::size_t size;
  // High, middle and low byte as they stand in the message, already split into 7 bits each.
  std::array<std::uint8_t, 3> address;
};

void expect_mt32_list(const std::vector<sysex_message>& messages, const bytes& file,
                      const std::vector<expected_message>& expected) {
  // A wrong count returns from this helper before the loop can index past the shorter list; the
  // calling test itself goes on.
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const sysex_message& m = messages[i];
    EXPECT_EQ(bytes(m.begin(), m.begin() + 5), (bytes{0xF0, 0x41, 0x10, 0x16, 0x12})) << "message " << i;
    EXPECT_EQ(address(m), expected[i].address) << "message " << i;
    // roland_dt1 clears the top bit of data, so this comparison holds only while the built file's
    // bytes in these areas are below 80.
    EXPECT_EQ(payload(m), slice(file, expected[i].at, expected[i].size)) << "message " << i;
    EXPECT_TRUE(checksum_holds(m)) << "message " << i;
  }
}

TEST(ControlFileTest, CM6GivesTimbreMemoryFirstThenPatchesThenTemporaryTimbresThenPCM) {
  bytes file = build_cm6();
  std::vector<expected_message> expected;
  expected.push_back({0x0080, 0x17, {0x10, 0x00, 0x00}});  // LA system
  // The address step of 100 hex is 256, two carries of 128, so the middle byte grows by 2 for each
  // timbre. The last, i = 63, reaches 7E and still fits in 7 bits.
  for (std::uint8_t i = 0; i < 64; ++i) {
    // The file offset moves by 100 hex although only F6 bytes are sent, so the last ten bytes of a
    // slot must not appear in the message.
    expected.push_back({0x0E34 + 0x100u * i, 0xF6, {0x08, static_cast<std::uint8_t>(2 * i), 0x00}});
  }
  expected.push_back({0x0130, 0x100, {0x03, 0x01, 0x10}});  // rhythm keys 24-87
  // Continues the row before in both places: 0130 + 100 = 0230 in the file, and 256 address bytes
  // after 03 01 10 is 03 03 10.
  expected.push_back({0x0230, 0x54, {0x03, 0x03, 0x10}});   // rhythm keys 88-108
  expected.push_back({0x00A0, 0x90, {0x03, 0x00, 0x00}});   // patch temporary
  // The step is F6, or 246, which is 128 + 118 and so gives 01 76; two steps are 492 = 3 · 128 +
  // 108, or 03 6C. The addresses are spelled out so that the carry between 7-bit bytes is checked
  // against fixed values and not against the same arithmetic.
  const std::array<std::array<std::uint8_t, 3>, 8> timbre_temporary{{{0x04, 0x00, 0x00},
                                                                     {0x04, 0x01, 0x76},
                                                                     {0x04, 0x03, 0x6C},
                                                                     {0x04, 0x05, 0x62},
                                                                     {0x04, 0x07, 0x58},
                                                                     {0x04, 0x09, 0x4E},
                                                                     {0x04, 0x0B, 0x44},
                                                                     {0x04, 0x0D, 0x3A}}};
  for (std::size_t i = 0; i < 8; ++i) expected.push_back({0x0284 + 0xF6 * i, 0xF6, timbre_temporary[i]});
  // A block of 80 hex fills one middle byte exactly, so the low byte stays 0.
  for (std::uint8_t i = 0; i < 8; ++i) expected.push_back({0x0A34 + 0x80u * i, 0x80, {0x05, i, 0x00}});
  expected.push_back({0x4E34, 0x7E, {0x50, 0x00, 0x00}});  // PCM patch temporary
  // Steps of 98 hex, or 152. The middle byte jumps from 05 to 07 at the sixth step because 6 · 152
  // = 912 = 7 · 128 + 16, which is 07 10.
  const std::array<std::array<std::uint8_t, 2>, 16> pcm_patches{{{0x00, 0x00},
                                                                 {0x01, 0x18},
                                                                 {0x02, 0x30},
                                                                 {0x03, 0x48},
                                                                 {0x04, 0x60},
                                                                 {0x05, 0x78},
                                                                 {0x07, 0x10},
                                                                 {0x08, 0x28},
                                                                 {0x09, 0x40},
                                                                 {0x0A, 0x58},
                                                                 {0x0B, 0x70},
                                                                 {0x0D, 0x08},
                                                                 {0x0E, 0x20},
                                                                 {0x0F, 0x38},
                                                                 {0x10, 0x50},
                                                                 {0x11, 0x68}}};
  for (std::size_t i = 0; i < 16; ++i) {
    expected.push_back({0x4EB2 + 0x98 * i, 0x98, {0x51, pcm_patches[i][0], pcm_patches[i][1]}});
  }
  expected.push_back({0x5832, 0x11, {0x52, 0x00, 0x00}});  // PCM system
  // Guards the list built above: 1 + 64 + 1 + 1 + 1 + 8 + 8 + 1 + 16 + 1 = 102.
  ASSERT_EQ(expected.size(), 102u);
  expect_mt32_list(messages_of(control_kind::cm6, file), file, expected);

  // The first message whole: LA system area from 0x80, checksum included.
  sysex_message first = messages_of(control_kind::cm6, file).front();
  // Starts from the address bytes 10 00 00, which count towards the checksum as the data does.
  unsigned sum = 0x10;
  for (std::size_t i = 0x80; i < 0x97; ++i) sum += dump_pattern(i);
  // The outer remainder turns 128 into 0 when the sum is already a multiple of 128.
  EXPECT_EQ(first[first.size() - 2], (128 - sum % 128) % 128);
  EXPECT_EQ(first.size(), 10u + 0x17);
}

TEST(ControlFileTest, MTDGivesItsAreasWithoutPCMOrUserPatches) {
  bytes file = build_mtd();
  std::vector<expected_message> expected;
  expected.push_back({0x0080, 0x17, {0x10, 0x00, 0x00}});
  // Same addresses as in a CM6, from another file offset. Patch memory ends at 0DE0 and the
  // timbres start at 0FE0; the 200 hex bytes between them are the user patches, which no row here
  // covers.
  for (std::uint8_t i = 0; i < 64; ++i) {
    expected.push_back({0x0FE0 + 0x100u * i, 0xF6, {0x08, static_cast<std::uint8_t>(2 * i), 0x00}});
  }
  // The file holds no second rhythm block: at 0230, where a CM6 has keys 88-108, the temporary
  // timbres already begin.
  expected.push_back({0x0130, 0x100, {0x03, 0x01, 0x10}});
  expected.push_back({0x00A0, 0x90, {0x03, 0x00, 0x00}});
  // The same F6 steps as in the CM6 list, split here into middle and low bytes.
  const std::array<std::uint8_t, 8> timbre_middle{0x00, 0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D};
  const std::array<std::uint8_t, 8> timbre_low{0x00, 0x76, 0x6C, 0x62, 0x58, 0x4E, 0x44, 0x3A};
  for (std::size_t i = 0; i < 8; ++i)
    expected.push_back({0x0230 + 0xF6 * i, 0xF6, {0x04, timbre_middle[i], timbre_low[i]}});
  for (std::uint8_t i = 0; i < 8; ++i) expected.push_back({0x09E0 + 0x80u * i, 0x80, {0x05, i, 0x00}});
  expect_mt32_list(messages_of(control_kind::mtd, file), file, expected);
}

// Undoes the nibble packing of part and drum data, high nibble first: 0A 0B becomes AB.
bytes unpacked(const sysex_message& m) {
  bytes nibbles = payload(m);
  bytes out;
  // The bound i + 1 skips a last nibble that has no partner, so an odd payload is not read past
  // its end.
  for (std::size_t i = 0; i + 1 < nibbles.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  return out;
}

TEST(ControlFileTest, GSDGivesSystemThenPartsByChannelThenDrumMaps) {
  bytes file = build_gsd();
  std::vector<sysex_message> messages = messages_of(control_kind::gsd, file);
  // 19 system messages, 1 voice reserve, 16 parts of 2 and 8 drum tables of 2 make 68. The fixed
  // indices 19, 20 and 52 below follow from these counts, so the test stops here if the total is
  // off.
  ASSERT_EQ(messages.size(), 68u);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(bytes(messages[i].begin(), messages[i].begin() + 5), (bytes{0xF0, 0x41, 0x10, 0x42, 0x12})) << i;
    EXPECT_TRUE(checksum_holds(messages[i])) << "message " << i;
  }
  // System: one message a parameter, master tune as its four nibbles.
  struct system_row {
    std::array<std::uint8_t, 3> address;
    bytes data;
  };
  // The addresses skip 40 01 37: the reverb block has seven parameters, and chorus starts at 38.
  const system_row system[] = {
      {{0x40, 0x00, 0x00}, {0x00, 0x04, 0x00, 0x00}},
      {{0x40, 0x00, 0x04}, {0x7F}},
      {{0x40, 0x00, 0x05}, {0x40}},
      {{0x40, 0x00, 0x06}, {0x41}},
      {{0x40, 0x01, 0x30}, {0x04}},
      {{0x40, 0x01, 0x31}, {0x05}},
      {{0x40, 0x01, 0x32}, {0x06}},
      {{0x40, 0x01, 0x33}, {0x07}},
      {{0x40, 0x01, 0x34}, {0x08}},
      {{0x40, 0x01, 0x35}, {0x09}},
      {{0x40, 0x01, 0x36}, {0x0A}},
      {{0x40, 0x01, 0x38}, {0x10}},
      {{0x40, 0x01, 0x39}, {0x11}},
      {{0x40, 0x01, 0x3A}, {0x12}},
      {{0x40, 0x01, 0x3B}, {0x13}},
      {{0x40, 0x01, 0x3C}, {0x14}},
      {{0x40, 0x01, 0x3D}, {0x15}},
      {{0x40, 0x01, 0x3E}, {0x16}},
      {{0x40, 0x01, 0x3F}, {0x17}},
  };
  for (std::size_t i = 0; i < std::size(system); ++i) {
    EXPECT_EQ(address(messages[i]), system[i].address) << "message " << i;
    EXPECT_EQ(payload(messages[i]), system[i].data) << "message " << i;
  }
  // Voice reserve by part: channel 10 first.
  EXPECT_EQ(address(messages[19]), (std::array<std::uint8_t, 3>{0x40, 0x01, 0x10}));
  // The built file gives channel index c the reserve 60 + c, so the 69 in front shows that channel
  // 10 went to part 0 and the others closed up around it.
  EXPECT_EQ(payload(messages[19]),
            (bytes{0x69, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F}));
  // Parts, by channel: the part a channel plays and its two addresses.
  const std::array<std::array<std::uint8_t, 4>, 16> parts{{{0x02, 0x70, 0x03, 0x70},    // channel 1: part 1
                                                           {0x04, 0x50, 0x05, 0x50},    // 2
                                                           {0x06, 0x30, 0x07, 0x30},    // 3
                                                           {0x08, 0x10, 0x09, 0x10},    // 4
                                                           {0x09, 0x70, 0x0A, 0x70},    // 5
                                                           {0x0B, 0x50, 0x0C, 0x50},    // 6
                                                           {0x0D, 0x30, 0x0E, 0x30},    // 7
                                                           {0x0F, 0x10, 0x10, 0x10},    // 8
                                                           {0x10, 0x70, 0x11, 0x70},    // 9
                                                           {0x01, 0x10, 0x02, 0x10},    // channel 10: part 0
                                                           {0x12, 0x50, 0x13, 0x50},    // 11: part 10
                                                           {0x14, 0x30, 0x15, 0x30},    // 12
                                                           {0x16, 0x10, 0x17, 0x10},    // 13
                                                           {0x17, 0x70, 0x18, 0x70},    // 14
                                                           {0x19, 0x50, 0x1A, 0x50},    // 15
                                                           {0x1B, 0x30, 0x1C, 0x30}}};  // 16: part 15
  // Messages come in channel order while their addresses follow the part. Part 1 lies at 90 + E0 =
  // 170 hex, or 368 = 2 · 128 + 112, hence 02 70, and its second half 128 further on at 03 70.
  // Channel 10 is tenth in the list but carries part 0's address, 01 10.
  for (std::size_t c = 0; c < 16; ++c) {
    const sysex_message& head = messages[20 + 2 * c];
    const sysex_message& tail = messages[21 + 2 * c];
    EXPECT_EQ(address(head), (std::array<std::uint8_t, 3>{0x48, parts[c][0], parts[c][1]})) << "channel " << c + 1;
    EXPECT_EQ(address(tail), (std::array<std::uint8_t, 3>{0x48, parts[c][2], parts[c][3]})) << "channel " << c + 1;
    EXPECT_EQ(payload(head).size(), 128u);
    // A part is 112 bytes, so 224 nibbles: 128 in the first message and the remaining 96 in the
    // second.
    EXPECT_EQ(payload(tail).size(), 96u);
    // Bank and program differ by channel in the built file, so a block sent under another
    // channel's address would show here.
    EXPECT_EQ(unpacked(head)[0], c) << "bank";
    EXPECT_EQ(unpacked(head)[1], 0x30 + c) << "program";
  }
  // Channel 1's part, byte by byte.
  bytes bulk = unpacked(messages[20]);
  bytes tail = unpacked(messages[21]);
  bulk.insert(bulk.end(), tail.begin(), tail.end());
  ASSERT_EQ(bulk.size(), 112u);
  // Fields that the built file does not single out hold 20 plus their offset in the channel block,
  // so level, at 19, reads 39. The sixth byte is packed: mono in bit 7, rhythm mode 2 in bits 5-6,
  // the rhythm flag in bit 4 and assign mode 2 at the bottom, 80 + 40 + 10 + 02 = D2.
  bytes expected{0x00,       0x30, 0b10110001, 0b01111110,  // Rx switches, bit 0 of each
                 0x05,                                      // Rx channel
                 0b11010010,                                // mono, rhythm mode 2 and "a rhythm part", assign mode 2
                 0x3E,       0xAB,                          // key shift, offset fine from two nibbles
                 0x39,       0x3C,                          // level, pan
                 0x4B,       0x4A,                          // velocity offset before depth
                 0x3D,       0x3E};                         // key range
  for (std::uint8_t f = 0x21; f <= 0x2A; ++f) expected.push_back(0x20 + f);  // sends, tone modify
  // Bytes 24 and 25 of the part have no field in the file and are sent as 0; leaving them out
  // would shift the scale tuning and all that follows.
  expected.push_back(0);
  expected.push_back(0);
  for (std::uint8_t f = 0x2B; f <= 0x36; ++f) expected.push_back(0x20 + f);  // scale tuning
  // The two controller numbers come after the scale tuning in the message, though the file stores
  // them before the sends.
  expected.push_back(0x20 + 0x1F);
  expected.push_back(0x20 + 0x20);
  // Each set grows from 11 bytes in the file to 12 in the message, filling bytes 40 to 111. The
  // last value is 20 + 78 = 98 hex, above 7F; it survives whole because it travels as two nibbles,
  // so nothing is masked here.
  for (std::uint8_t k = 0; k < 6; ++k) {
    std::uint8_t set = static_cast<std::uint8_t>(0x37 + 11 * k);
    for (std::uint8_t i = 0; i < 3; ++i) expected.push_back(0x20 + set + i);
    // The inserted fourth byte is not read from the file; only the two pressure sets get 40.
    expected.push_back(k == 2 || k == 3 ? 0x40 : 0x00);
    for (std::uint8_t i = 3; i < 11; ++i) expected.push_back(0x20 + set + i);
  }
  EXPECT_EQ(bulk, expected);

  // Drum maps: map, parameter, the two addresses; keys 0-26 and 109-127 are 0.
  const std::array<std::uint8_t, 8> middles{0x02, 0x06, 0x08, 0x0A, 0x12, 0x16, 0x18, 0x1A};
  // The drum tables start at message 52, after 20 messages and 32 for the parts. Index i counts
  // the four parameters of the first map, then those of the second, whose middle bytes lie 10 hex
  // higher.
  for (std::size_t i = 0; i < 8; ++i) {
    const sysex_message& low = messages[52 + 2 * i];
    const sysex_message& high = messages[53 + 2 * i];
    EXPECT_EQ(address(low), (std::array<std::uint8_t, 3>{0x49, middles[i], 0x00})) << i;
    EXPECT_EQ(address(high), (std::array<std::uint8_t, 3>{0x49, static_cast<std::uint8_t>(middles[i] + 1), 0x00})) << i;
    bytes keys = unpacked(low);
    bytes upper = unpacked(high);
    // Each message holds 64 keys, so the halves must be joined in this order for the index to be
    // the key number.
    keys.insert(keys.end(), upper.begin(), upper.end());
    ASSERT_EQ(keys.size(), 128u);
    std::size_t map = i / 4, parameter = i % 4;
    for (std::size_t key = 0; key < 128; ++key) {
      // The value mixes key, parameter and map so that a mix-up between them changes it: key 60,
      // parameter 1 of the second map gives 33 + 16 + 64 = 113. Key 108, parameter 3 of that map
      // gives 81 + 48 + 64 = 193, which the mask brings down to 65.
      std::uint8_t want =
          key < 27 || key > 108 ? 0 : static_cast<std::uint8_t>((key - 27 + 16 * parameter + 64 * map) & 0x7F);
      // ASSERT stops at the first wrong key, since one shifted table would otherwise report a
      // failure for nearly all of its keys.
      ASSERT_EQ(keys[key], want) << "map " << map + 1 << " parameter " << parameter << " key " << key;
    }
  }
}

}  // namespace
}  // namespace rcp2smf
