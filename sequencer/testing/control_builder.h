// Test fixtures: control files built field by field. Every byte of an
// MT-32 dump's areas holds dump_pattern(offset), so that a message that
// takes the wrong bytes shows; a GSD's fields hold values that tell its
// channels and drum keys apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "control_file.h"

namespace rcp2smf::testing {

void put_text(std::vector<std::uint8_t>& file, std::size_t at, std::string_view text);

std::uint8_t dump_pattern(std::size_t offset);

// An MT-32 dump of `size` bytes: "COME ON MUSIC", "R " and the device name,
// a description, then the pattern from 0x80 on.
std::vector<std::uint8_t> mt32_dump(std::size_t size, std::string_view device);

std::vector<std::uint8_t> build_cm6(std::string_view device = "CM-64");
std::vector<std::uint8_t> build_mtd();

// The system part: master tune 00 04 00 00, volume 7F, key shift 40, pan
// 41, reverb 04-0A, chorus 10-17. Channel block c holds 0x20 + field in
// every field but bank c, program 0x30 + c and voice reserve 0x60 + c;
// channel 1 sets every field the part parameters pack (see the test).
// Drum map m, key index k (key 27 + k), parameter p: (k + 16p + 64m) & 7F.
std::vector<std::uint8_t> build_gsd();

// The messages of `file` as a file of `kind`; none when it is not one.
std::vector<sysex_message> messages_of(control_kind kind, std::span<const std::uint8_t> file);

}  // namespace rcp2smf::testing
