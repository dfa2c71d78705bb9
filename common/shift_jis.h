// Shift-JIS text, the encoding of the names in the songs' files (an RCP
// song's header and its control files' names, a PMD song's memos), turned
// into UTF-8 (Windows code page 932, which those files use).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace th02 {

// The UTF-8 form of `text`: ASCII as it is, half-width katakana (A1-DF)
// and the two-byte codes as the code page has them. Nothing when a byte or
// a pair stands for no character.
std::optional<std::string> shift_jis_to_utf8(std::span<const std::uint8_t> text);

}  // namespace th02
