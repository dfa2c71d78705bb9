#include "transcode.h"

#include <algorithm>
#include <array>

#include "bytes.h"
#include "mmd.h"
#include "rcp_event.h"

namespace rcpconv {

namespace {

// The event register holds an rcp_event packed into 32 bits, byte 0 in the
// low eight bits.
using packed_event = std::uint32_t;

constexpr std::uint8_t byte_0(packed_event event) {
  return static_cast<std::uint8_t>(event);
}

// How an event outside exclusive data is laid out, by its first byte. A
// plain event replaces all four event bytes with its own four; a compressed
// one replaces the bytes that its low four bits name (bit 3 byte 0 ... bit 0
// byte 3) with the bytes after it, in order. `replaced` has 0xFF at each
// replaced byte; the k-th byte of `shifts` is where, in the 32 bits read
// from `skip` bytes after the first byte, event byte k's replacement sits, in bits.
struct event_form {
  packed_event replaced;
  std::uint32_t shifts;
  std::uint8_t skip;
  std::uint8_t length;  // stream bytes taken, the first byte included
};

constexpr std::array<event_form, 256> make_event_forms() {
  std::array<event_form, 256> forms{};
  for (unsigned first = 0; first < 256; ++first) {
    const bool compressed = (first & 0xF0) == 0x80;
    const unsigned named = compressed ? first & 0x0F : 0x0F;
    event_form form{0, 0, static_cast<std::uint8_t>(compressed ? 1 : 0), 0};
    unsigned taken = 0;
    for (unsigned byte = 0; byte < 4; ++byte) {
      if (named & (0x08u >> byte)) {
        form.replaced |= 0xFFu << (8 * byte);
        form.shifts |= (8 * taken) << (8 * byte);
        ++taken;
      }
    }
    form.length = static_cast<std::uint8_t>(form.skip + taken);
    forms[first] = form;
  }
  return forms;
}

constexpr std::array<event_form, 256> EVENT_FORMS = make_event_forms();

inline void store_event(std::uint8_t* out, packed_event event) {
  out[0] = static_cast<std::uint8_t>(event);
  out[1] = static_cast<std::uint8_t>(event >> 8);
  out[2] = static_cast<std::uint8_t>(event >> 16);
  out[3] = static_cast<std::uint8_t>(event >> 24);
}

// The register after the plain or compressed event whose bytes, padded to
// at least form.skip + 4, start at `bytes`. No branches: the choice of
// bytes comes from the form's table entry.
inline packed_event decode_event(const std::uint8_t* bytes, const event_form& form, packed_event event) {
  const std::uint32_t word = load_u32le(bytes + form.skip);
  const std::uint32_t s = form.shifts;
  const std::uint32_t scattered = ((word >> (s & 0xFF)) & 0xFF) | ((word >> ((s >> 8) & 0xFF)) & 0xFF) << 8 |
                                  ((word >> ((s >> 16) & 0xFF)) & 0xFF) << 16 | (word >> (s >> 24)) << 24;
  return (event & ~form.replaced) | (scattered & form.replaced);
}

// Near the end of the image an event is decoded from a zero-padded copy,
// so that the 32-bit read stays inside a buffer.
constexpr std::size_t PADDED_EVENT = 8;

}  // namespace

std::optional<std::size_t> transcode_track(std::span<const std::uint8_t> mmd,
                                           std::size_t stream_offset,
                                           std::vector<std::uint8_t>& image,
                                           std::size_t write_pos) {
  const std::uint8_t* const data = mmd.data();
  const std::size_t size = mmd.size();
  std::size_t read = stream_offset;

  // The events that fit into the image as it stands; it grows when full.
  auto room = [&] { return std::min(RCP_MAX_TRACK_EVENTS, (image.size() - write_pos) / RCP_EVENT_SIZE); };
  std::size_t limit = room();
  std::uint8_t* out = image.data() + write_pos;
  std::size_t count = 0;
  // Writes one event; false when the track is full or the image cannot grow.
  auto write_event = [&](packed_event event) {
    if (count == limit) {
      if (count == RCP_MAX_TRACK_EVENTS) return false;
      if (!reserve_image(image, write_pos + RCP_EVENT_SIZE * (count + 1))) return false;
      limit = room();
      out = image.data() + write_pos;
    }
    store_event(out + RCP_EVENT_SIZE * count, event);
    ++count;
    return true;
  };

  packed_event current_event = 0;
  packed_event saved_event = 0;  // the 0x98 event of the message under way

  // Each pass decodes one event outside exclusive data, and the message
  // that it begins, if it does.
  for (;;) {
    if (read >= size) return std::nullopt;
    if (data[read] == MMD_STREAM_END) return count;

    const event_form& form = EVENT_FORMS[data[read]];
    if (size - read >= PADDED_EVENT) {
      current_event = decode_event(data + read, form, current_event);
    } else {
      if (size - read < form.length) return std::nullopt;
      std::array<std::uint8_t, PADDED_EVENT> padded{};
      std::copy(data + read, data + size, padded.begin());
      current_event = decode_event(padded.data(), form, current_event);
    }
    read += form.length;
    if (!write_event(current_event)) return std::nullopt;
    if (byte_0(current_event) != RCP_TRACK_EXCLUSIVE) continue;

    // Exclusive data: continuation events F7 00 d1 d2 up to the first 0xF7
    // among the message's bytes; then the register holds the 0x98 event
    // again. `in_exclusive` stays on up to the step that ends the message.
    saved_event = current_event;
    current_event = (current_event & 0xFFFF0000u) | RCP_CONTINUATION;
    for (bool in_exclusive = true; in_exclusive;) {
      if (read >= size) return std::nullopt;
      const std::uint8_t d1 = data[read++];
      if (d1 == MMD_STREAM_END) return count;
      std::uint8_t d2 = RCP_CONTINUATION;
      if (d1 != RCP_CONTINUATION) {
        if (read >= size) return std::nullopt;
        d2 = data[read++];
      }
      in_exclusive = d2 != RCP_CONTINUATION;
      current_event = (current_event & 0xFFFF) | static_cast<packed_event>(d1) << 16 |
                      static_cast<packed_event>(d2) << 24;
      if (!write_event(current_event)) return std::nullopt;
    }
    current_event = saved_event;
  }
}

}  // namespace rcpconv
