/*
 * Walks the bytes of a Standard MIDI File strictly and turns each track into events at absolute
 * ticks, or only validates it. Both whole-file entry points run the same parser, which checks the
 * header and the chunk sizes and hands each chunk's body to the event reader; a single body can
 * also be read directly. The first fault stops the parse and leaves its text in error, with the
 * output holding whatever was read before it. The remaining functions print events as lines of
 * text, which makes tracks easy to compare.
 */
#include "smf_reader.h"

#include <algorithm>

#include "common/hex.h"

namespace rcp2smf::testing {
namespace {

// Invariant: at never exceeds bytes.size(). take checks before it reads, and read_track skips a
// payload only after comparing its length with what is left, so body.size() - c.at cannot wrap.
struct cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool take(std::uint8_t& value) {
    if (at >= bytes.size()) return false;
    value = bytes[at++];
    return true;
  }
  // Seven bits a byte, high group first, a set top bit meaning that more follow: 81 48 gives 1 <<
  // 7 | 0x48 = 200. A fourth byte with its top bit still set fails, so values stay within 28 bits.
  bool take_vlq(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t byte;
      if (!take(byte)) return false;
      value = value << 7 | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
};

// Does no bounds check: b must hold at + 4 bytes. parse_smf has made sure of the chunk's 8 header
// bytes before it calls this.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

int data_length(std::uint8_t status) {
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

// Checks a track's events and appends them to `events`, or, when it is
// null, only checks them: then nothing is copied or allocated per event.
bool read_track(std::span<const std::uint8_t> body, std::vector<smf_event>* events, std::string& error) {
  cursor c{body};
  std::uint32_t tick = 0;
  bool ended = false;
  while (c.at < body.size()) {
    if (ended) {
      error = "events after the end of track";
      return false;
    }
    std::uint32_t delta;
    if (!c.take_vlq(delta)) {
      error = "bad delta time";
      return false;
    }
    tick += delta;
    // Taken after the delta time, so the bytes stored below begin at the status byte.
    const std::size_t start = c.at;
    std::uint8_t status;
    if (!c.take(status)) {
      error = "missing status";
      return false;
    }
    // SMF allows running status, but here every event must bring its own status byte, so that its
    // stored bytes can be read alone.
    if (status < 0x80) {
      error = "running status or stray data byte";
      return false;
    }
    if (status == 0xFF || status == 0xF0 || status == 0xF7) {
      std::uint8_t type = 0;
      if (status == 0xFF && !c.take(type)) {
        error = "truncated meta event";
        return false;
      }
      std::uint32_t length;
      // Compared with the bytes left rather than added to c.at, so a huge length cannot overflow
      // the test.
      if (!c.take_vlq(length) || length > body.size() - c.at) {
        error = "bad length";
        return false;
      }
      const std::span<const std::uint8_t> data = body.subspan(c.at, length);
      c.at += length;
      if (status == 0xF0) {
        // The empty case comes first because back() on an empty span is undefined. The closing F7
        // counts as part of the length.
        if (length == 0 || data.back() != 0xF7) {
          error = "exclusive message without F7";
          return false;
        }
        if (std::any_of(data.begin(), data.end() - 1, [](std::uint8_t byte) { return byte > 0x7F; })) {
          error = "exclusive data byte above 7F";
          return false;
        }
      }
      if (status == 0xFF && type == 0x2F) {
        if (length != 0) {
          error = "end of track with data";
          return false;
        }
        // Only sets a flag: the event itself is still stored below, and the check at the top of
        // the loop refuses whatever follows it.
        ended = true;
      }
    } else {
      for (int i = 0; i < data_length(status); ++i) {
        std::uint8_t data;
        if (!c.take(data) || data > 0x7F) {
          error = "bad channel message data";
          return false;
        }
      }
    }
    if (events != nullptr) {
      smf_event& event = events->emplace_back();
      event.tick = tick;
      event.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(start),
                         body.begin() + static_cast<std::ptrdiff_t>(c.at));
    }
  }
  if (!ended) {
    error = "track without end of track";
    return false;
  }
  return true;
}

}  // namespace

bool read_smf_track(std::span<const std::uint8_t> body, std::vector<smf_event>& events, std::string& error) {
  // read_track appends, so events of an earlier call must go first.
  events.clear();
  return read_track(body, &events, error);
}

namespace {

bool parse_smf(std::span<const std::uint8_t> bytes, smf_file& smf, bool keep_events, std::string& error) {
  smf = smf_file{};
  static constexpr std::uint8_t mthd[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  // 14 is the 8 bytes compared here, which include the length 6, plus the three 16-bit fields read
  // next.
  if (bytes.size() < 14 || !std::equal(std::begin(mthd), std::end(mthd), bytes.begin())) {
    error = "no MThd chunk of length 6";
    return false;
  }
  smf.format = static_cast<std::uint16_t>(bytes[8] << 8 | bytes[9]);
  std::size_t count = bytes[10] << 8 | bytes[11];
  smf.division = static_cast<std::uint16_t>(bytes[12] << 8 | bytes[13]);
  std::size_t at = 14;
  for (std::size_t i = 0; i < count; ++i) {
    // at is at most bytes.size() here, so the subtraction is sound, and the size test must come
    // before the four bytes are compared.
    if (bytes.size() - at < 8 || !std::equal(bytes.begin() + at, bytes.begin() + at + 4, "MTrk")) {
      error = "missing MTrk chunk " + std::to_string(i);
      return false;
    }
    std::uint32_t length = be32(bytes, at + 4);
    at += 8;
    if (length > bytes.size() - at) {
      error = "MTrk chunk " + std::to_string(i) + " runs past the end";
      return false;
    }
    // Added even when no events are kept, so smf.tracks.size() still tells the number of tracks.
    smf.tracks.emplace_back();
    if (!read_track(bytes.subspan(at, length), keep_events ? &smf.tracks.back() : nullptr, error)) {
      error = "track " + std::to_string(i) + ": " + error;
      return false;
    }
    at += length;
  }
  if (at != bytes.size()) {
    error = "bytes after the last track";
    return false;
  }
  return true;
}

}  // namespace

bool read_smf(std::span<const std::uint8_t> bytes, smf_file& smf, std::string& error) {
  return parse_smf(bytes, smf, true, error);
}

bool check_smf(std::span<const std::uint8_t> bytes, smf_file& smf, std::string& error) {
  return parse_smf(bytes, smf, false, error);
}

std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += th02::hex(byte);
  }
  return text;
}

std::vector<std::string> timeline(const std::vector<smf_event>& track) {
  std::vector<std::string> lines;
  for (const smf_event& event : track) lines.push_back(std::to_string(event.tick) + ": " + hex_bytes(event.bytes));
  return lines;
}

std::vector<std::string> midi_timeline(const std::vector<smf_event>& track) {
  std::vector<std::string> lines;
  for (const smf_event& event : track) {
    if (event.bytes[0] != 0xFF) lines.push_back(std::to_string(event.tick) + ": " + hex_bytes(event.bytes));
  }
  return lines;
}

}  // namespace rcp2smf::testing
