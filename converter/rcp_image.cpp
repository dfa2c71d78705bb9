#include "rcp_image.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <stdexcept>

#include "bytes.h"
#include "mmd.h"
#include "options.h"
#include "rcp_event.h"
#include "transcode.h"

namespace rcpconv {

bool reserve_image(std::vector<std::uint8_t>& image, std::size_t end) noexcept {
  if (end <= image.size()) return true;
  try {
    image.resize(std::max(end, 2 * image.size()));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

namespace {

constexpr std::uint8_t SPACE = 0x20;
constexpr std::size_t TITLE_TEXT_SIZE = 1024;
constexpr std::size_t TITLE_TEXT_PADDED = 512;  // shorter titles are padded to here

struct text_fields {
  std::array<std::uint8_t, RCP_TITLE_SIZE> title_field;
  std::array<std::uint8_t, RCP_MEMO_SIZE> memo_field;
};

// The title and memo fields: the one that option_flags chooses holds the
// start of the MMD title, space-padded; the other is all spaces.
text_fields build_text_fields(std::span<const std::uint8_t> title, unsigned option_flags) {
  // Only the first RCP_MEMO_SIZE bytes of a title are ever used.
  std::array<std::uint8_t, TITLE_TEXT_SIZE> title_text{};
  const std::size_t copied = std::min(title.size(), RCP_MEMO_SIZE);
  std::copy_n(title.begin(), copied, title_text.begin());
  if (title.size() < TITLE_TEXT_PADDED) {
    std::fill(title_text.begin() + static_cast<std::ptrdiff_t>(title.size()),
              title_text.begin() + TITLE_TEXT_PADDED, SPACE);
  }

  text_fields fields;
  fields.title_field.fill(SPACE);
  fields.memo_field.fill(SPACE);
  if (option_flags & OPT_TITLE) {
    std::copy_n(title_text.begin(), RCP_TITLE_SIZE, fields.title_field.begin());
  } else if (option_flags & OPT_MEMO) {
    std::copy_n(title_text.begin(), RCP_MEMO_SIZE, fields.memo_field.begin());
  }
  return fields;
}

void fill_bytes(std::span<std::uint8_t> image, std::size_t pos, std::size_t count, std::uint8_t value) {
  std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(pos), count, value);
}

template <std::size_t N>
void copy_bytes(std::span<std::uint8_t> image, std::size_t pos, const std::array<std::uint8_t, N>& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The header from offset 0 to RCP_HEADER_SIZE; 0x1C6 to 0x1E5 and 0x1E7 to
// 0x205 are left as they are.
void write_rcp_header(std::span<std::uint8_t> image, std::span<const std::uint8_t> mmd,
                      const text_fields& fields) {
  std::copy(RCP_SIGNATURE.begin(), RCP_SIGNATURE.end(), image.begin());
  image[RCP_SIGNATURE.size()] = 0;
  image[RCP_SIGNATURE.size() + 1] = 0;
  copy_bytes(image, RCP_TITLE, fields.title_field);
  copy_bytes(image, RCP_MEMO, fields.memo_field);
  fill_bytes(image, 0x1B0, 16, 0x40);
  image[RCP_TIMEBASE] = 48;
  image[RCP_TEMPO] = read_u8(mmd, MMD_TEMPO);
  image[0x1C2] = 4;  // beat numerator
  image[0x1C3] = 4;  // beat denominator
  image[0x1C4] = 0;  // key
  image[RCP_PLAY_BIAS] = read_u8(mmd, MMD_PLAY_BIAS);
  image[RCP_TRACK_COUNT_FIELD] = static_cast<std::uint8_t>(MMD_TRACK_COUNT);

  // 32 rhythm notes: a name of 14 spaces, note number 0, gate type 1.
  for (std::size_t entry = 0; entry < 32; ++entry) {
    const std::size_t pos = RCP_RHYTHM_TABLE + 16 * entry;
    fill_bytes(image, pos, 14, SPACE);
    image[pos + 14] = 0x00;
    image[pos + 15] = 0x01;
  }
  // 8 user exclusives: a name of 24 spaces, 24 bytes of 0xF7 as data.
  for (std::size_t entry = 0; entry < 8; ++entry) {
    const std::size_t pos = RCP_EXCLUSIVE_TABLE + 48 * entry;
    fill_bytes(image, pos, 24, SPACE);
    fill_bytes(image, pos + 24, 24, RCP_CONTINUATION);
  }
}

// Track `track` from `pos` on; gives back the position after it.
std::optional<std::size_t> write_rcp_track(std::vector<std::uint8_t>& image, std::size_t pos,
                                           std::span<const std::uint8_t> mmd, std::size_t track) {
  const mmd_track_entry entry = read_track_entry(mmd, track);
  if (!reserve_image(image, pos + RCP_TRACK_HEADER_SIZE)) return std::nullopt;
  image[pos + 2] = static_cast<std::uint8_t>(track);
  image[pos + 3] = 0;  // rhythm flag
  image[pos + 4] = entry.channel;
  image[pos + 5] = entry.key_shift;
  image[pos + 6] = 0;  // step shift
  image[pos + 7] = 0;  // mode
  fill_bytes(image, pos + 8, 36, SPACE);

  const auto events = transcode_track(mmd, entry.stream_offset, image, pos + RCP_TRACK_HEADER_SIZE);
  if (!events) return std::nullopt;
  const std::size_t closing = pos + RCP_TRACK_HEADER_SIZE + RCP_EVENT_SIZE * *events;
  if (!reserve_image(image, closing + RCP_TRACK_CLOSING_SIZE)) return std::nullopt;
  fill_bytes(image, closing, 4, RCP_MEASURE_END);
  fill_bytes(image, closing + 4, 4, RCP_TRACK_END);

  const std::size_t end = closing + RCP_TRACK_CLOSING_SIZE;
  // At most RCP_MAX_TRACK_EVENTS events, so the size fits 16 bits.
  write_u16le(image, pos, static_cast<std::uint16_t>(end - pos));
  return end;
}

}  // namespace

std::size_t rcp_image_size_bound(std::span<const std::uint8_t> mmd) {
  std::size_t bound = RCP_HEADER_SIZE;
  for (std::size_t track = 0; track < MMD_TRACK_COUNT; ++track) {
    const std::size_t offset = read_track_entry(mmd, track).stream_offset;
    const std::size_t stream_bytes = offset < mmd.size() ? mmd.size() - offset : 0;
    bound += RCP_TRACK_HEADER_SIZE + RCP_TRACK_CLOSING_SIZE +
             RCP_EVENT_SIZE * std::min(stream_bytes, RCP_MAX_TRACK_EVENTS);
  }
  return bound;
}

std::ptrdiff_t convert_mmd_to_rcp(std::span<const std::uint8_t> mmd,
                                  std::vector<std::uint8_t>& image,
                                  unsigned option_flags) {
  const auto title_end = find_title_end(mmd);
  if (!title_end) return -1;
  const auto title = mmd.subspan(MMD_TITLE, *title_end - MMD_TITLE);

  // Growing once to the bound spares copying the image as it grows.
  if (!reserve_image(image, rcp_image_size_bound(mmd))) return -1;
  write_rcp_header(image, mmd, build_text_fields(title, option_flags));

  std::size_t pos = RCP_HEADER_SIZE;
  for (std::size_t track = 0; track < MMD_TRACK_COUNT; ++track) {
    const auto next = write_rcp_track(image, pos, mmd, track);
    if (!next) return -1;
    pos = *next;
  }
  return static_cast<std::ptrdiff_t>(pos);
}

}  // namespace rcpconv
