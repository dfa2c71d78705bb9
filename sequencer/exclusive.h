// Building one System Exclusive message from an RCP exclusive template: the
// 24 data bytes of a user exclusive, or the bytes carried by the F7 events
// after a track exclusive.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rcp2smf {

// Template bytes 00-7F stand for themselves. The codes below are replaced;
// F7 ends the template, and any other byte of 80 and above is invalid.
inline constexpr std::uint8_t EXCLUSIVE_GATE = 0x80;       // the event's first parameter
inline constexpr std::uint8_t EXCLUSIVE_VELOCITY = 0x81;   // the event's second parameter
inline constexpr std::uint8_t EXCLUSIVE_CHANNEL = 0x82;    // channel within the port, 0-15
inline constexpr std::uint8_t EXCLUSIVE_CLEAR_SUM = 0x83;  // checksum starts again
inline constexpr std::uint8_t EXCLUSIVE_SEND_SUM = 0x84;   // Roland checksum of the bytes since
inline constexpr std::uint8_t EXCLUSIVE_END = 0xF7;

enum class exclusive_status {
  built,    // `message` holds the bytes after F0, ending with F7
  empty,    // the template ends before its first byte
  invalid,  // a byte of 80 or above that is no code, or a [gt]/[ve] above 7F
};

struct exclusive_values {
  std::uint16_t gate = 0;
  std::uint16_t velocity = 0;
  std::uint8_t channel = 0;
};

// Replaces `message` with the assembled bytes. A template without an F7
// still gets one; a leading F0 in the template is not repeated.
exclusive_status assemble_exclusive(std::span<const std::uint8_t> source,
                                    const exclusive_values& values,
                                    std::vector<std::uint8_t>& message);

// Roland checksum of a running sum: the value that brings it to a multiple
// of 128.
inline std::uint8_t roland_checksum(unsigned sum) {
  return static_cast<std::uint8_t>((0x80 - (sum & 0x7F)) & 0x7F);
}

}  // namespace rcp2smf
