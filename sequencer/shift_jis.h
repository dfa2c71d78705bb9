// Shift-JIS text, the encoding of the names in a song's header, turned into
// UTF-8 (Windows code page 932, which the sequencer's files use).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rcp2smf {

// The UTF-8 form of `text`: ASCII as it is, half-width katakana (A1-DF)
// and the two-byte codes as the code page has them. Nothing when a byte or
// a pair stands for no character.
std::optional<std::string> shift_jis_to_utf8(std::span<const std::uint8_t> text);

}  // namespace rcp2smf
