#include "song_log.h"

#include <algorithm>
#include <span>

#include "common/little_endian.h"
#include "common/shift_jis.h"
#include "common/vgm_layout.h"
#include "vgm_file.h"

namespace pmd2wav {

using namespace th02::vgm_layout;

namespace {

// The VGM written: the version of its header, and the header's size (room
// for every field of that version).
constexpr std::uint32_t VGM_VERSION = 0x171;
constexpr std::size_t VGM_HEADER_SIZE = 0x100;

void add_parts_in_use(const pmd::driver& d, bool rhythm_played, song_log& log) {
  for (const pmd::part_report& p : pmd::part_reports(d)) {
    const bool plays = p.index == pmd::PART_K ? rhythm_played
                                              : (p.kind == pmd::part_kind::fm || p.kind == pmd::part_kind::ssg) &&
                                                    p.notes_keyed > 0;
    if (plays) log.parts.push_back({p.index, std::string(PART_FILE_NAMES[p.index])});
  }
  std::sort(log.parts.begin(), log.parts.end(), [](const part_use& a, const part_use& b) { return a.name < b.name; });
}

// An SSG drum's writes on SSG channel 3: its tone and volume.
bool drum_write(const logged_write& w) {
  return w.maker.drum && w.port == 0 && (w.address == 0x04 || w.address == 0x05 || w.address == 0x0a);
}

// A header field; its value is taken to 32 bits, as the field holds it.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value) {
  th02::write_u32le(std::span(out).subspan(at).first<4>(), static_cast<std::uint32_t>(value));
}

void append_wait(std::vector<std::uint8_t>& out, std::uint64_t samples) {
  while (samples > 0) {
    if (samples <= VGM_SHORT_WAIT_MAX) {
      out.push_back(static_cast<std::uint8_t>(VGM_SHORT_WAIT + samples - 1));
      return;
    }
    const auto piece = static_cast<std::uint16_t>(std::min<std::uint64_t>(samples, VGM_MAX_WAIT));
    out.push_back(VGM_WAIT);
    th02::append_u16le(out, piece);
    samples -= piece;
  }
}

// The command of a register write on the board's chip.
std::uint8_t write_command(bool opna, std::uint8_t port) {
  if (!opna) return VGM_YM2203_WRITE;
  return (port & 1) != 0 ? VGM_YM2608_PORT1_WRITE : VGM_YM2608_PORT0_WRITE;
}

bool channel3_key(const logged_write& w) {
  return w.port == 0 && w.address == KEY_ON_REGISTER && (w.value & 7) == FM_CHANNEL3;
}

// The parts (bits in pmd::channel3_parts' order) that a slot a key write
// turns on sounds for: the part that made the write, when it owns the
// slot, or else every part that owns it.
std::uint8_t parts_keying(const logged_write& w, pmd::board board, std::uint8_t slot_bit) {
  const std::array<std::size_t, 4> parts = pmd::channel3_parts(board);
  std::uint8_t owners = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if ((w.channel3_slots[i] & slot_bit) == 0) continue;
    if (parts[i] == w.maker.part) return static_cast<std::uint8_t>(1u << i);
    owners |= static_cast<std::uint8_t>(1u << i);
  }
  return owners;
}

// FM channel 3's slots as the key writes leave them: those on, and the
// parts each one sounds for (bits in pmd::channel3_parts' order).
struct channel3_keys {
  std::uint8_t on = 0;
  std::array<std::uint8_t, 4> sounds_for{};  // by slot: 10h, 20h, 40h, 80h
};

// The key writes for channel 3 in writes [first, end) (those of one VGM
// sample): each slot sounds, at all of them, for the parts of the last one
// that turns it on, or as it did before them.
void key_moment(song_log& log, std::size_t first, std::size_t end, channel3_keys& keys) {
  for (std::size_t at = first; at < end; ++at) {
    const logged_write& w = log.writes[at];
    if (!channel3_key(w)) continue;
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const auto bit = static_cast<std::uint8_t>(0x10 << slot);
      if ((w.value & bit) != 0 && (keys.on & bit) == 0) keys.sounds_for[slot] = parts_keying(w, log.board, bit);
    }
    keys.on = static_cast<std::uint8_t>(w.value & 0xf0);
  }
  std::array<std::uint8_t, 4> keyed{};
  for (std::size_t slot = 0; slot < 4; ++slot) {
    for (std::size_t part = 0; part < keyed.size(); ++part) {
      if (keys.sounds_for[slot] & (1u << part)) keyed[part] |= static_cast<std::uint8_t>(0x10 << slot);
    }
    if ((keys.on & (0x10 << slot)) == 0) keys.sounds_for[slot] = 0;
  }
  for (std::size_t at = first; at < end; ++at) {
    if (channel3_key(log.writes[at])) log.writes[at].channel3_keyed = keyed;
  }
}

// The slots that sound for each of FM channel 3's parts at each of its
// key writes, from the slots the parts owned then. A slot sounds for the
// part that last turned it on, until it is off; the writes of one VGM
// sample count as one, since no sound passes between them. (On the 26K
// board, where C-F each own all four slots, parts that key at one tick
// sound as the last of them, whose pitch the chip plays: the others' stems
// are silent there.)
void key_channel3_parts(song_log& log) {
  channel3_keys keys;
  for (std::size_t first = 0; first < log.writes.size();) {
    const std::uint64_t sample = vgm_sample_at(log.writes[first].clock, log.clock);
    std::size_t end = first + 1;
    while (end < log.writes.size() && vgm_sample_at(log.writes[end].clock, log.clock) == sample) ++end;
    key_moment(log, first, end, keys);
    first = end;
  }
}

// What part `stem` hears of a write: the write as it is, another value, or
// nothing (an empty optional).
std::optional<std::uint8_t> stem_value(const song_log& log, const logged_write& w, std::size_t stem) {
  if (w.port != 0) return w.value;
  if (w.address == KEY_ON_REGISTER) {
    // Key-on: only the slots of the stem's own channel (on channel 3, the
    // slots the stem's part keyed).
    const int channel = w.value & 7;
    const auto keep = static_cast<std::uint8_t>(w.value & 7);
    if (channel == FM_CHANNEL3) {
      const std::array<std::size_t, 4> channel3 = pmd::channel3_parts(log.board);
      for (std::size_t i = 0; i < channel3.size(); ++i) {
        if (channel3[i] == stem) return static_cast<std::uint8_t>(keep | (w.value & w.channel3_keyed[i]));
      }
      return keep;
    }
    return part_keying_channel(log.board, channel) == stem ? w.value : keep;
  }
  if (is_ssg_volume(w)) return ssg_volume_part(w) == stem ? w.value : std::uint8_t{0};
  if (rhythm_key_on(w) && stem != pmd::PART_K) return std::nullopt;
  return w.value;
}

void append_gd3(std::vector<std::uint8_t>& out, const song_log& log) {
  const std::u16string title = utf16_of(log.title);
  const std::u16string composer = utf16_of(log.composer);
  const std::u16string fields[VGM_GD3_FIELDS] = {title, title, u"", u"", u"NEC PC-9801", u"NEC PC-9801",
                                                  composer, composer, u"", u"pmd2wav", u""};
  std::vector<std::uint8_t> text;
  for (const std::u16string& field : fields) {
    for (char16_t unit : field) th02::append_u16le(text, unit);
    th02::append_u16le(text, 0);
  }
  out.insert(out.end(), VGM_GD3_SIGNATURE.begin(), VGM_GD3_SIGNATURE.end());
  th02::append_u32le(out, VGM_GD3_VERSION);
  th02::append_u32le(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::optional<std::size_t> part_keying_channel(pmd::board board, int channel) {
  if (channel == FM_CHANNEL3) return std::nullopt;
  for (std::size_t part = pmd::PART_A; part <= pmd::PART_F; ++part) {
    if (pmd::fm_key_channel(board, part) == channel) return part;
  }
  return std::nullopt;
}

bool is_ssg_volume(const logged_write& w) {
  return w.port == 0 && w.address >= SSG_VOLUME_REGISTER && w.address < SSG_VOLUME_REGISTER + 3;
}

std::size_t ssg_volume_part(const logged_write& w) {
  const std::size_t channel = w.address - SSG_VOLUME_REGISTER;
  return w.maker.drum && channel == SSG_DRUM_CHANNEL ? pmd::PART_K : pmd::PART_G + channel;
}

bool rhythm_key_on(const logged_write& w) {
  return w.port == 0 && w.address == RHYTHM_KEY_REGISTER && (w.value & 0x80) == 0 && (w.value & 0x3f) != 0;
}

std::uint64_t vgm_sample_at(std::uint64_t clock, std::uint32_t master_clock) {
  // clock * 44,100 stays far inside 64 bits for any time the driver reaches
  // (the cap is an hour).
  return clock * VGM_SAMPLE_RATE / master_clock;
}

bool log_song(const pmd::song& song, pmd::board board, int max_seconds, song_log& log, diagnostics& diag) {
  log.board = board;
  log.clock = pmd::master_clock(board);
  const std::uint64_t cap_clock = std::uint64_t(max_seconds) * log.clock;
  pmd::driver d;
  pmd::start_driver(d, song, board);
  std::vector<pmd::register_write> step;
  bool rhythm_played = false;
  std::uint64_t until = 0;  // the start's writes first, then one timer event at a time
  for (;;) {
    step.clear();
    pmd::run_driver(d, until, step);
    for (const pmd::register_write& w : step) {
      if (w.timer_only) continue;
      if (d.loop2_clock && w.clock >= *d.loop2_clock) continue;
      if (log.writes.size() == MAX_LOGGED_WRITES) {
        return fail(diag, "writes more than " + std::to_string(MAX_LOGGED_WRITES) + " registers before its loop ends");
      }
      const logged_write entry{w.clock, w.port, w.address, w.value, w.maker, w.channel3_slots};
      rhythm_played = rhythm_played || rhythm_key_on(entry) || drum_write(entry);
      log.writes.push_back(entry);
    }
    if (d.loop2_clock || d.loop_count < 0) break;
    const std::optional<std::uint64_t> next = pmd::next_event(d);
    if (!next) break;
    if (*next > cap_clock) {
      log.capped = true;
      break;
    }
    until = *next;
  }
  for (const pmd::warning& w : d.warnings) {
    diag.warnings.push_back("part " + w.part + " at " + hex_offset(w.offset + 1) + ": " + w.message);
  }
  log.loop1_tick = d.loop1_tick;
  log.loop2_tick = d.loop2_tick;
  if (d.loop2_clock) {
    log.end_clock = *d.loop2_clock;
    log.loop_clock = d.loop1_clock;
  } else if (log.capped) {
    log.end_clock = cap_clock;
    diag.warnings.push_back("does not reach the end of its loop within " + std::to_string(max_seconds) +
                            " seconds; the song stops there (--max-seconds)");
  } else {
    log.end_clock = d.now;
  }
  key_channel3_parts(log);
  add_parts_in_use(d, rhythm_played, log);
  log.title = song_title(song, log.title);
  log.composer = memo_text(song.composer, {});
  return true;
}

std::vector<std::uint8_t> song_vgm(const song_log& log, std::optional<std::size_t> stem) {
  const bool opna = log.board == pmd::board::pc98_86;
  std::vector<std::uint8_t> out(VGM_HEADER_SIZE, 0);
  std::copy(VGM_SIGNATURE.begin(), VGM_SIGNATURE.end(), out.begin());
  put_u32(out, VGM_VERSION_AT, VGM_VERSION);
  put_u32(out, VGM_DATA_OFFSET_AT, VGM_HEADER_SIZE - VGM_DATA_OFFSET_AT);
  put_u32(out, opna ? VGM_YM2608_CLOCK_AT : VGM_YM2203_CLOCK_AT, log.clock);
  out.reserve(VGM_HEADER_SIZE + log.writes.size() * 3 + log.writes.size() / 2 + 1024);
  const std::uint64_t loop_sample = log.loop_clock ? vgm_sample_at(*log.loop_clock, log.clock) : 0;
  const std::uint64_t end_sample = vgm_sample_at(log.end_clock, log.clock);
  std::uint64_t at = 0;
  std::optional<std::size_t> loop_offset;
  for (const logged_write& w : log.writes) {
    if (log.loop_clock && !loop_offset && w.clock >= *log.loop_clock) {
      append_wait(out, loop_sample - at);
      at = loop_sample;
      loop_offset = out.size();
    }
    const std::optional<std::uint8_t> value = stem ? stem_value(log, w, *stem) : std::optional(w.value);
    if (!value) continue;
    const std::uint64_t sample = vgm_sample_at(w.clock, log.clock);
    append_wait(out, sample - at);
    at = sample;
    out.push_back(write_command(opna, w.port));
    out.push_back(w.address);
    out.push_back(*value);
  }
  if (log.loop_clock && !loop_offset) {
    append_wait(out, loop_sample - at);
    at = loop_sample;
    loop_offset = out.size();
  }
  append_wait(out, end_sample - at);
  out.push_back(VGM_END);
  put_u32(out, VGM_TOTAL_SAMPLES_AT, end_sample);
  if (loop_offset) {
    put_u32(out, VGM_LOOP_OFFSET_AT, *loop_offset - VGM_LOOP_OFFSET_AT);
    put_u32(out, VGM_LOOP_SAMPLES_AT, end_sample - loop_sample);
  }
  put_u32(out, VGM_GD3_OFFSET_AT, out.size() - VGM_GD3_OFFSET_AT);
  append_gd3(out, log);
  put_u32(out, VGM_EOF_OFFSET_AT, out.size() - VGM_EOF_OFFSET_AT);
  return out;
}

std::string song_title(const pmd::song& song, const std::string& fallback) { return memo_text(song.title, fallback); }

std::string memo_text(const std::string& memo, const std::string& fallback) {
  std::string text = memo;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty()) return fallback;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto utf8 = th02::shift_jis_to_utf8(bytes)) return *utf8;
  std::string plain;
  for (unsigned char c : text) plain.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  return plain;
}

std::u16string utf16_of(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
    bool valid = length != 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = (code << 6) | (next & 0x3f);
    }
    if (!valid || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) {
      out.push_back(u'\ufffd');
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

}  // namespace pmd2wav
