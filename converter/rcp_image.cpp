#include "rcp_image.h"

#include <algorithm>
#include <array>

#include "common/little_endian.h"
#include "common/memory.h"
#include "mmd.h"
#include "options.h"
#include "transcode.h"

namespace rcpconv {

// The RCP file's offsets and sizes, by the names rcp2smf reads them by.
using namespace th02::rcp_layout;

namespace {

constexpr std::uint8_t SPACE = 0x20;
constexpr std::size_t TITLE_TEXT_SIZE = 1024;
constexpr std::size_t TITLE_TEXT_PADDED = 512;  // shorter titles are padded to here

// What the converter puts into the fields that the MMD song does not give.
constexpr std::uint8_t UNNAMED_FILL = 0x40;
constexpr std::uint8_t TIMEBASE = 48;
constexpr std::uint8_t BEAT_NUMERATOR = 4;
constexpr std::uint8_t BEAT_DENOMINATOR = 4;
constexpr std::uint8_t KEY = 0;
constexpr std::uint8_t RHYTHM_KEY = 0x00;
constexpr std::uint8_t RHYTHM_GATE_TYPE = 0x01;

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

// The header, every byte from offset 0 to RCP_HEADER_SIZE.
void write_rcp_header(std::span<std::uint8_t> image, std::span<const std::uint8_t> mmd,
                      const text_fields& fields) {
  fill_bytes(image, RCP_SIGNATURE_AT, RCP_SIGNATURE_SIZE, 0);
  std::copy(RCP_SIGNATURE.begin(), RCP_SIGNATURE.end(), image.begin() + RCP_SIGNATURE_AT);
  std::copy(RCP_SIGNATURE_LINE_END.begin(), RCP_SIGNATURE_LINE_END.end(),
            image.begin() + RCP_SIGNATURE_AT + RCP_SIGNATURE.size());
  copy_bytes(image, RCP_TITLE_AT, fields.title_field);
  copy_bytes(image, RCP_MEMO_AT, fields.memo_field);
  fill_bytes(image, RCP_UNNAMED_AT, RCP_UNNAMED_SIZE, UNNAMED_FILL);
  image[RCP_TIMEBASE_AT] = TIMEBASE;
  image[RCP_TEMPO_AT] = mmd[MMD_TEMPO];
  image[RCP_BEAT_NUMERATOR_AT] = BEAT_NUMERATOR;
  image[RCP_BEAT_DENOMINATOR_AT] = BEAT_DENOMINATOR;
  image[RCP_KEY_AT] = KEY;
  image[RCP_PLAY_BIAS_AT] = mmd[MMD_PLAY_BIAS];
  // No control files, and no high byte of the timebase.
  fill_bytes(image, RCP_CONTROL_FILES_AT, RCP_CONTROL_FILES_SIZE, 0);
  image[RCP_TRACK_COUNT_AT] = static_cast<std::uint8_t>(MMD_TRACK_COUNT);
  image[RCP_TIMEBASE_HIGH_AT] = 0;
  fill_bytes(image, RCP_RESERVED_AT, RCP_RESERVED_SIZE, 0);

  // Rhythm notes: a name of spaces, note number 0, gate type 1.
  for (std::size_t entry = 0; entry < RCP_RHYTHM_NOTES; ++entry) {
    const std::size_t pos = RCP_RHYTHM_TABLE_AT + RCP_RHYTHM_NOTE_SIZE * entry;
    fill_bytes(image, pos, RCP_RHYTHM_NAME_SIZE, SPACE);
    image[pos + RCP_RHYTHM_KEY_AT] = RHYTHM_KEY;
    image[pos + RCP_RHYTHM_GATE_TYPE_AT] = RHYTHM_GATE_TYPE;
  }
  // User exclusives: a name of spaces, and only 0xF7 as the message.
  for (std::size_t entry = 0; entry < RCP_USER_EXCLUSIVES; ++entry) {
    const std::size_t pos = RCP_USER_EXCLUSIVE_AT + RCP_USER_EXCLUSIVE_ENTRY_SIZE * entry;
    fill_bytes(image, pos, RCP_USER_EXCLUSIVE_NAME_SIZE, SPACE);
    fill_bytes(image, pos + RCP_USER_EXCLUSIVE_NAME_SIZE, RCP_USER_EXCLUSIVE_DATA_SIZE, RCP_CONTINUATION);
  }
}

// Track `track` from `pos` on, which the image has room for; advances
// `pos` past it. False when its stream cannot be transcoded whole.
bool write_rcp_track(std::span<std::uint8_t> image, std::size_t& pos, std::span<const std::uint8_t> mmd,
                     std::size_t track) {
  if (image.size() - pos < RCP_TRACK_HEADER_SIZE + RCP_TRACK_CLOSING_SIZE) return false;
  const std::span<std::uint8_t> room = image.subspan(pos);
  const mmd_track_entry entry = read_track_entry(mmd, track);
  room[RCP_TRACK_NUMBER_AT] = static_cast<std::uint8_t>(track);
  room[RCP_TRACK_RHYTHM_AT] = 0;
  room[RCP_TRACK_CHANNEL_AT] = entry.channel;
  room[RCP_TRACK_KEY_SHIFT_AT] = entry.key_shift;
  room[RCP_TRACK_STEP_SHIFT_AT] = 0;
  room[RCP_TRACK_MODE_AT] = 0;
  fill_bytes(room, RCP_TRACK_COMMENT_AT, RCP_TRACK_COMMENT_SIZE, SPACE);

  std::size_t events = 0;
  const std::size_t event_room = room.size() - RCP_TRACK_HEADER_SIZE - RCP_TRACK_CLOSING_SIZE;
  if (!transcode_track(mmd, entry.stream_offset, room.subspan(RCP_TRACK_HEADER_SIZE, event_room), events)) {
    return false;
  }
  const std::size_t closing = RCP_TRACK_HEADER_SIZE + RCP_EVENT_SIZE * events;
  fill_bytes(room, closing, RCP_EVENT_SIZE, RCP_MEASURE_END);
  fill_bytes(room, closing + RCP_EVENT_SIZE, RCP_EVENT_SIZE, RCP_TRACK_END);

  // At most RCP_MAX_TRACK_EVENTS events, so the size fits 16 bits.
  const std::size_t size = closing + RCP_TRACK_CLOSING_SIZE;
  th02::write_u16le(room.subspan<RCP_TRACK_SIZE_AT, 2>(), static_cast<std::uint16_t>(size));
  pos += size;
  return true;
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

bool convert_mmd_to_rcp(std::span<const std::uint8_t> mmd, unsigned option_flags, std::vector<std::uint8_t>& image,
                        message& failure) {
  std::size_t title_end = 0;
  if (!find_title_end(mmd, title_end)) {
    failure = message::conversion_failed;
    return false;
  }
  const auto title = mmd.subspan(MMD_TITLE, title_end - MMD_TITLE);

  // The image's one allocation: room for the longest image the song can
  // give, so that it never has to grow.
  if (!th02::resize_bytes(image, rcp_image_size_bound(mmd))) {
    failure = message::out_of_memory;
    return false;
  }
  write_rcp_header(image, mmd, build_text_fields(title, option_flags));

  std::size_t pos = RCP_HEADER_SIZE;
  for (std::size_t track = 0; track < MMD_TRACK_COUNT; ++track) {
    if (!write_rcp_track(image, pos, mmd, track)) {
      failure = message::conversion_failed;
      return false;
    }
  }
  image.resize(pos);
  return true;
}

}  // namespace rcpconv
