#include "transcode.h"

#include <algorithm>
#include <array>

#include "common/little_endian.h"
#include "mmd.h"
#include "rcp_event.h"

namespace rcpconv {

// The RCP file's offsets and sizes, by the names rcp2smf reads them by.
using namespace th02::rcp_layout;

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

// The read bound of a song counts on no event being longer.
static_assert(std::max_element(EVENT_FORMS.begin(), EVENT_FORMS.end(), [](const event_form& a, const event_form& b) {
                return a.length < b.length;
              })->length == MMD_LONGEST_EVENT);

// The register after the plain or compressed event whose bytes, padded to
// at least form.skip + 4, start at `bytes`. No branches: the choice of
// bytes comes from the form's table entry.
inline packed_event decode_event(const std::uint8_t* bytes, const event_form& form, packed_event event) {
  const std::uint32_t word = th02::read_u32le(std::span<const std::uint8_t, 4>(bytes + form.skip, 4));
  const std::uint32_t s = form.shifts;
  const std::uint32_t scattered = ((word >> (s & 0xFF)) & 0xFF) | ((word >> ((s >> 8) & 0xFF)) & 0xFF) << 8 |
                                  ((word >> ((s >> 16) & 0xFF)) & 0xFF) << 16 | (word >> (s >> 24)) << 24;
  return (event & ~form.replaced) | (scattered & form.replaced);
}

// Near the end of the image an event is decoded from a zero-padded copy,
// so that the 32-bit read stays inside a buffer.
constexpr std::size_t PADDED_EVENT = 8;

}  // namespace

bool transcode_track(std::span<const std::uint8_t> mmd, std::size_t stream_offset, std::span<std::uint8_t> out,
                     std::size_t& events) {
  const std::uint8_t* const data = mmd.data();
  const std::size_t size = mmd.size();
  std::size_t read = stream_offset;

  const std::size_t limit = std::min(RCP_MAX_TRACK_EVENTS, out.size() / RCP_EVENT_SIZE);
  std::size_t count = 0;
  // Writes one event; false when the track is full or `out` has no room.
  auto write_event = [&](packed_event event) {
    if (count == limit) return false;
    th02::write_u32le(out.subspan(RCP_EVENT_SIZE * count).first<RCP_EVENT_SIZE>(), event);
    ++count;
    return true;
  };
  auto end_of_stream = [&] {
    events = count;
    return true;
  };

  packed_event current_event = 0;
  packed_event saved_event = 0;  // the 0x98 event of the message under way

  // Each pass decodes one event outside exclusive data, and the message
  // that it begins, if it does.
  for (;;) {
    if (read >= size) return false;
    if (data[read] == MMD_STREAM_END) return end_of_stream();

    const event_form& form = EVENT_FORMS[data[read]];
    if (size - read >= PADDED_EVENT) {
      current_event = decode_event(data + read, form, current_event);
    } else {
      if (size - read < form.length) return false;
      std::array<std::uint8_t, PADDED_EVENT> padded{};
      std::copy(data + read, data + size, padded.begin());
      current_event = decode_event(padded.data(), form, current_event);
    }
    read += form.length;
    if (!write_event(current_event)) return false;
    if (byte_0(current_event) != RCP_TRACK_EXCLUSIVE) continue;

    // Exclusive data: continuation events F7 00 d1 d2 up to the first 0xF7
    // among the message's bytes; then the register holds the 0x98 event
    // again. `in_exclusive` stays on up to the step that ends the message.
    saved_event = current_event;
    current_event = (current_event & 0xFFFF0000u) | RCP_CONTINUATION;
    for (bool in_exclusive = true; in_exclusive;) {
      if (read >= size) return false;
      const std::uint8_t d1 = data[read++];
      if (d1 == MMD_STREAM_END) return end_of_stream();
      std::uint8_t d2 = RCP_CONTINUATION;
      if (d1 != RCP_CONTINUATION) {
        if (read >= size) return false;
        d2 = data[read++];
      }
      in_exclusive = d2 != RCP_CONTINUATION;
      current_event = (current_event & 0xFFFF) | static_cast<packed_event>(d1) << 16 |
                      static_cast<packed_event>(d2) << 24;
      if (!write_event(current_event)) return false;
    }
    current_event = saved_event;
  }
}

}  // namespace rcpconv
