// Arbitrary bytes as an MMD song: the plausibility rule and the conversion
// must never read or write outside their buffers, and every image that the
// conversion returns must be a well-formed RCP file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "common/little_endian.h"
#include "mmd.h"
#include "rcp_image.h"

namespace {

using namespace rcpconv;
using namespace th02::rcp_layout;

// Aborts rather than returning an error, because the fuzzer records an input as failing only when
// the process dies.
void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "malformed RCP image: %s\n", what);
    std::abort();
  }
}

// Does no bounds check of its own: the caller must know that pos + count stays within `bytes`.
bool all_bytes(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t count, std::uint8_t value) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[pos + i] != value) return false;
  }
  return true;
}

// The text field: the start of the title, then spaces.
bool holds_text(std::span<const std::uint8_t> field, std::span<const std::uint8_t> title) {
  // A title longer than the field is cut at the field's end, and an empty one asks for spaces
  // throughout.
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != (i < title.size() ? title[i] : 0x20)) return false;
  }
  return true;
}

// Checks the fixed header areas first, then walks the 18 tracks by their own size fields,
// comparing each with its entry in the song.
void check_image(std::span<const std::uint8_t> mmd, unsigned options, std::span<const std::uint8_t> image) {
  // This must come first, since the checks below read at fixed offsets without testing the length
  // again.
  check(image.size() >= RCP_EMPTY_IMAGE_SIZE, "shorter than 18 empty tracks");
  check(image.size() <= rcp_image_size_bound(mmd), "longer than its bound");

  // The length of 32 takes in the two zero bytes that end the signature; memcmp does not stop at
  // them.
  check(std::memcmp(image.data(), "RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0", 32) == 0, "signature");

  std::size_t title_end = 0;
  check(find_title_end(mmd, title_end), "converted a song without a title");
  const auto title = mmd.subspan(MMD_TITLE, title_end - MMD_TITLE);
  const std::span<const std::uint8_t> none;
  const bool in_title = options & 0x01;
  // The title bit wins when both are set, so options 0x03 must leave the memo field blank.
  const bool in_memo = !in_title && (options & 0x02);
  check(holds_text(image.subspan(RCP_TITLE_AT, RCP_TITLE_SIZE), in_title ? title : none), "title field");
  check(holds_text(image.subspan(RCP_MEMO_AT, RCP_MEMO_SIZE), in_memo ? title : none), "memo field");

  check(all_bytes(image, 0x1B0, 16, 0x40), "0x40 bytes");
  const std::uint8_t fixed[] = {48, mmd[0], 4, 4, 0, mmd[1]};
  check(std::memcmp(image.data() + 0x1C0, fixed, sizeof fixed) == 0, "timebase, tempo, beat, key, bias");
  // The two ranges run from 0x1C6 to 0x1E5 and from 0x1E7 to 0x205, leaving out the track count at
  // 0x1E6 between them.
  check(all_bytes(image, 0x1C6, 32, 0) && all_bytes(image, 0x1E7, 31, 0), "unwritten header areas");
  check(image[0x1E6] == 18, "track count");
  for (std::size_t entry = 0; entry < 32; ++entry) {
    const std::size_t pos = RCP_RHYTHM_TABLE_AT + 16 * entry;
    check(all_bytes(image, pos, 14, 0x20) && image[pos + 14] == 0 && image[pos + 15] == 1, "rhythm table");
  }
  for (std::size_t entry = 0; entry < 8; ++entry) {
    const std::size_t pos = RCP_USER_EXCLUSIVE_AT + 48 * entry;
    check(all_bytes(image, pos, 24, 0x20) && all_bytes(image, pos + 24, 24, 0xF7), "exclusive table");
  }

  std::size_t pos = RCP_HEADER_SIZE;
  for (std::size_t track = 0; track < 18; ++track) {
    // The subtraction cannot wrap: each track's size is checked against the bytes left before
    // `pos` moves past it.
    check(image.size() - pos >= 52, "track header past the end");
    const std::size_t size = th02::read_u16le(image.subspan(pos).first<2>());
    // The 52 bytes are a 44-byte track header and two closing events of 4 bytes each; a track with
    // three events more has size 64.
    check(size >= 52 && (size - 52) % 4 == 0, "track size");
    check(size <= image.size() - pos, "track past the end");
    const mmd_track_entry entry = read_track_entry(mmd, track);
    check(image[pos + 2] == track && image[pos + 3] == 0, "track number, rhythm flag");
    check(image[pos + 4] == entry.channel && image[pos + 5] == entry.key_shift, "channel, key shift");
    check(image[pos + 6] == 0 && image[pos + 7] == 0 && all_bytes(image, pos + 8, 36, 0x20), "track header");
    check(all_bytes(image, pos + size - 8, 4, 0xFD) && all_bytes(image, pos + size - 4, 4, 0xFE), "closing events");
    pos += size;
  }
  // Without this, stray bytes after the last track would go unnoticed.
  check(pos == image.size(), "track sizes do not add up to the length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As much of the input as rcpconv reads of a song.
  const std::span<const std::uint8_t> mmd(data, std::min(size, MMD_READ_BOUND));
  (void)looks_like_mmd(mmd);

  std::vector<std::uint8_t> first;
  bool converted = false;
  // Title, memo, neither; 0x03 acts as 0x01.
  for (const unsigned options : {0x00u, 0x01u, 0x02u, 0x03u}) {
    std::vector<std::uint8_t> image;
    // Starts as a message that the check below rejects, so a conversion that fails without setting
    // its reason is caught too.
    message failure = message::file_not_found;
    const bool ok = convert_mmd_to_rcp(mmd, options, image, failure);
    // The pass with options 0x00 comes first and sets the result that the later passes, and the
    // run into a used buffer, are held to.
    if (options == 0x00) {
      converted = ok;
      first = image;
    }
    check(ok == converted, "options changed whether it converts");
    if (ok) {
      check_image(mmd, options, image);
    } else {
      check(failure == message::conversion_failed, "failed for another reason than the song");
    }
  }

  // Into a buffer that held other bytes: the same image, every byte written.
  std::vector<std::uint8_t> reused(size % 3000, 0xA5);
  // The buffer starts with 0 to 2,999 bytes of 0xA5, depending on the input size, so a position
  // that the conversion skips would show up as a difference from `first`.
  message failure = message::file_not_found;
  check(convert_mmd_to_rcp(mmd, 0x00, reused, failure) == converted, "the buffer changed the result");
  if (converted) check(reused == first, "the buffer's old bytes reached the image");
  return 0;
}
