/*
 * Expands an exclusive message template into bytes: data bytes pass through, markers become the
 * gate, velocity, channel or Roland checksum, and the first end byte or the source's end finishes
 * it.
 */
#include "exclusive.h"

namespace rcp2smf {

exclusive_status assemble_exclusive(std::span<const std::uint8_t> source,
                                    const exclusive_values& values,
                                    std::vector<std::uint8_t>& message) {
  message.clear();
  if (!source.empty() && source[0] == 0xF0) source = source.subspan(1);
  unsigned sum = 0;
  auto put = [&](std::uint8_t byte) {
    message.push_back(byte);
    sum += byte;
  };
  for (std::uint8_t byte : source) {
    if (byte == EXCLUSIVE_END) break;
    if (byte < 0x80) {
      put(byte);
      continue;
    }
    switch (byte) {
      case EXCLUSIVE_GATE:
        // A data byte holds seven bits at most; on this return message keeps the bytes put so far.
        if (values.gate > 0x7F) return exclusive_status::invalid;
        put(static_cast<std::uint8_t>(values.gate));
        break;
      case EXCLUSIVE_VELOCITY:
        if (values.velocity > 0x7F) return exclusive_status::invalid;
        put(static_cast<std::uint8_t>(values.velocity));
        break;
      case EXCLUSIVE_CHANNEL:
        put(values.channel & 0x0F);
        break;
      case EXCLUSIVE_CLEAR_SUM:
        sum = 0;
        break;
      case EXCLUSIVE_SEND_SUM:
        // After a clear, 40 00 7F 00 sums to BF, low seven bits 3F, so 41 is sent.
        put(roland_checksum(sum));
        break;
      default:
        return exclusive_status::invalid;
    }
  }
  // Reached with no bytes when, say, the source holds only clear-sum markers; no end byte is
  // added.
  if (message.empty()) return exclusive_status::empty;
  message.push_back(EXCLUSIVE_END);
  return exclusive_status::built;
}

}  // namespace rcp2smf
