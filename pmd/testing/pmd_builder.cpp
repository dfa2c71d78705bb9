#include "pmd_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "common/little_endian.h"

namespace pmd::testing {

namespace {

// Offsets are words; a song too large for them is the test's own fault.
void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t value) {
  th02::write_u16le(std::span(bytes).subspan(at).first<2>(), static_cast<std::uint16_t>(value));
}

void add_word(std::vector<std::uint8_t>& bytes, std::size_t value) {
  th02::append_u16le(bytes, static_cast<std::uint16_t>(value));
}

// Appends a part (or an R pattern) at the end of the song's data, its links
// made offsets.
std::size_t place(std::vector<std::uint8_t>& data, const part_builder& part, std::uint8_t end) {
  const std::size_t base = data.size();
  data.insert(data.end(), part.bytes.begin(), part.bytes.end());
  data.push_back(end);
  for (const auto& [at, target] : part.links) {
    put_word(data, base + at, base + target);
  }
  return base;
}

std::array<std::uint8_t, VOICE_REGISTER_COUNT> voice_registers(const voice_description& v) {
  std::array<std::uint8_t, VOICE_REGISTER_COUNT> r{};
  // Register order +0, +4, +8, +C = slots 1, 3, 2, 4.
  static constexpr std::size_t slot_at[] = {0, 2, 1, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& s = v.slots[slot_at[i]];
    r[0 + i] = static_cast<std::uint8_t>(s.dt << 4 | s.ml);
    r[4 + i] = static_cast<std::uint8_t>(s.tl);
    r[8 + i] = static_cast<std::uint8_t>(s.ks << 6 | s.ar);
    r[12 + i] = static_cast<std::uint8_t>(s.am << 7 | s.dr);
    r[16 + i] = static_cast<std::uint8_t>(s.sr);
    r[20 + i] = static_cast<std::uint8_t>(s.sl << 4 | s.rr);
  }
  r[24] = static_cast<std::uint8_t>(v.feedback << 3 | v.algorithm);
  return r;
}

}  // namespace

part_builder& part_builder::note(int octave, int n, int length) {
  return raw({(octave << 4) | n, length});
}

part_builder& part_builder::rest(int length) { return raw({NOTE_REST, length}); }

part_builder& part_builder::tie() { return command(CMD_TIE); }

part_builder& part_builder::slur() { return command(CMD_SLUR); }

part_builder& part_builder::raw(std::initializer_list<int> values) {
  for (int v : values) {
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  return *this;
}

part_builder& part_builder::command(std::uint8_t code, std::initializer_list<int> parameters) {
  const auto first = static_cast<std::uint8_t>(parameters.size() != 0 ? *parameters.begin() : 0);
  const std::size_t length = parameter_length(code, first);
  if (!is_command(code) || parameters.size() > length) {
    std::fprintf(stderr, "part_builder: %zu parameters for command %02X\n", parameters.size(), code);
    std::abort();
  }
  bytes.push_back(code);
  raw(parameters);
  bytes.resize(bytes.size() + length - parameters.size(), 0);
  return *this;
}

part_builder& part_builder::timer_b(int value) {
  if (value < 0 || value >= TEMPO_FIRST_PREFIX) {
    std::fprintf(stderr, "part_builder: T%d is no Timer B value\n", value);
    std::abort();
  }
  return command(CMD_TEMPO, {value});
}

part_builder& part_builder::detune(int value) {
  return command(CMD_DETUNE, {value & 0xff, (value >> 8) & 0xff});
}

part_builder& part_builder::portamento(int octave1, int note1, int octave2, int note2, int length) {
  return command(CMD_PORTAMENTO, {octave1 << 4 | note1, octave2 << 4 | note2, length});
}

part_builder& part_builder::hit(int drums, int length) {
  return raw({PATTERN_HIT | (drums >> 8), drums & 0xff, length});
}

// [ and : point at their ]'s parameters (times, the count, where [ is),
// and ] at ['s: the words are filled in when the song is built.
part_builder& part_builder::loop_begin() {
  open_loops_.push_back(bytes.size() + 1);
  open_exits_.emplace_back();
  return command(CMD_LOOP_START);
}

part_builder& part_builder::loop_exit() {
  open_exits_.back().push_back(bytes.size() + 1);
  return command(CMD_LOOP_EXIT);
}

part_builder& part_builder::loop_end(int times) {
  const std::size_t begin = open_loops_.back();
  open_loops_.pop_back();
  const std::size_t end = bytes.size() + 1;
  command(CMD_LOOP_END, {times});
  links.emplace_back(end + 2, begin);
  links.emplace_back(begin, end);
  for (std::size_t exit : open_exits_.back()) {
    links.emplace_back(exit, end);
  }
  open_exits_.pop_back();
  return *this;
}

part_builder& part_builder::fm3_extend() {
  extension_links.push_back(bytes.size() + 1);
  return command(CMD_FM3_EXTEND);
}

std::vector<std::uint8_t> song_builder::build() const {
  std::vector<std::uint8_t> data(HEADER_SIZE_WITH_VOICES, 0);
  std::array<std::size_t, PART_COUNT> offsets{};
  for (std::size_t i = 0; i < PART_COUNT; ++i) {
    offsets[i] = place(data, parts[i], PART_END);
  }
  std::vector<std::size_t> extension_offsets;
  for (const auto& p : extensions) {
    extension_offsets.push_back(place(data, p, PART_END));
  }
  for (std::size_t i = 0; i < PART_COUNT; ++i) {
    for (std::size_t at : parts[i].extension_links) {
      for (std::size_t e = 0; e < extension_offsets.size() && e < 3; ++e) {
        put_word(data, offsets[i] + at + 2 * e, extension_offsets[e]);
      }
    }
  }
  std::vector<std::size_t> pattern_offsets;
  for (const auto& p : patterns) {
    pattern_offsets.push_back(place(data, p, PATTERN_END));
  }
  const std::size_t table = data.size();
  for (std::size_t offset : pattern_offsets) {
    add_word(data, offset);
  }
  add_word(data, 0);
  // Memo strings: #PPZFile, #PPSFile, #PCMFile, #Title, #Composer.
  std::vector<std::size_t> memo_offsets;
  for (const std::string& memo : {std::string(), std::string(), std::string(), title, composer}) {
    memo_offsets.push_back(data.size());
    data.insert(data.end(), memo.begin(), memo.end());
    data.push_back(0);
  }
  const std::size_t memo_table = data.size();
  for (std::size_t offset : memo_offsets) {
    add_word(data, offset);
  }
  add_word(data, 0);
  add_word(data, memo_table);
  data.push_back(MEMO_FORMAT_PPZ);
  data.push_back(MEMO_MARK);
  const std::size_t voice_table = data.size();
  for (const auto& v : voices) {
    data.push_back(static_cast<std::uint8_t>(v.number));
    const auto r = voice_registers(v);
    data.insert(data.end(), r.begin(), r.end());
  }
  for (std::size_t i = 0; i < PART_COUNT; ++i) {
    put_word(data, 2 * i, offsets[i]);
  }
  put_word(data, 2 * RHYTHM_TABLE_WORD, table);
  put_word(data, 2 * VOICE_TABLE_WORD, voice_table);
  std::vector<std::uint8_t> file(DATA_AT + data.size());
  file[0] = target;
  std::copy(data.begin(), data.end(), file.begin() + DATA_AT);
  return file;
}

song_builder fast_writing_song() {
  song_builder b;
  b.voices.push_back({});
  b.voices.back().number = 1;
  b.voices.push_back({});
  for (char letter = 'A'; letter <= 'F'; ++letter) {
    part_builder& p = b.part(letter);
    if (letter == 'A') p.timer_b(250);
    p.loop_begin().loop_begin().voice(1).note(4, C, 1).voice(0).note(4, D, 1).loop_end(255).loop_end(255);
  }
  return b;
}

}  // namespace pmd::testing
