#include "transcode.h"

#include <bit>
#include <cstring>

#include "mmd.h"
#include "rcp_event.h"

namespace rcpconv {

std::optional<std::size_t> transcode_track(std::span<const std::uint8_t> mmd,
                                           std::size_t stream_offset,
                                           std::vector<std::uint8_t>& image,
                                           std::size_t write_pos) {
  const std::uint8_t* const data = mmd.data();
  const std::size_t size = mmd.size();
  std::size_t read = stream_offset;
  if (read >= size) return std::nullopt;
  if (data[read] == MMD_STREAM_END) return 0;

  rcp_event current_event;
  rcp_event saved_event;  // byte 0 non-zero: restore it when the message ends
  bool in_exclusive = false;
  std::size_t count = 0;
  auto& event = current_event.bytes;

  // Each pass decodes one event; `read` is below `size` at its start.
  for (;;) {
    if (in_exclusive) {
      const std::uint8_t d1 = data[read++];
      event[2] = d1;
      if (d1 == RCP_CONTINUATION) {
        event[3] = RCP_CONTINUATION;
        in_exclusive = false;
      } else {
        if (read >= size) return std::nullopt;
        const std::uint8_t d2 = data[read++];
        event[3] = d2;
        if (d2 == RCP_CONTINUATION) in_exclusive = false;
      }
    } else {
      const std::uint8_t first = data[read];
      if ((first & 0xF0) == 0x80) {
        const auto replaced = static_cast<std::size_t>(std::popcount(static_cast<unsigned>(first & 0x0F)));
        if (size - read <= replaced) return std::nullopt;
        ++read;
        if (first & 0x08) event[0] = data[read++];
        if (first & 0x04) event[1] = data[read++];
        if (first & 0x02) event[2] = data[read++];
        if (first & 0x01) event[3] = data[read++];
      } else {
        if (size - read < RCP_EVENT_SIZE) return std::nullopt;
        std::memcpy(event.data(), data + read, RCP_EVENT_SIZE);
        read += RCP_EVENT_SIZE;
      }
    }

    if (count == RCP_MAX_TRACK_EVENTS) return std::nullopt;
    if (image.size() - write_pos < RCP_EVENT_SIZE &&
        !reserve_image(image, write_pos + RCP_EVENT_SIZE)) {
      return std::nullopt;
    }
    std::memcpy(image.data() + write_pos, event.data(), RCP_EVENT_SIZE);
    write_pos += RCP_EVENT_SIZE;
    ++count;

    if (event[0] == RCP_TRACK_EXCLUSIVE) {
      saved_event = current_event;
      in_exclusive = true;
      event[0] = RCP_CONTINUATION;
      event[1] = 0x00;
    }
    if (saved_event.bytes[0] != 0 && !in_exclusive) {
      current_event = saved_event;
      saved_event.bytes[0] = 0;
    }

    if (read >= size) return std::nullopt;
    if (data[read] == MMD_STREAM_END) return count;
  }
}

}  // namespace rcpconv
