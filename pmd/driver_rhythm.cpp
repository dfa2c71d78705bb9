// The K part and its R patterns, which key the YM2608's rhythm sounds and
// the SSG drums; the rhythm sounds' own commands; and part J, read for its
// timing alone.
#include "driver_internal.h"

#include <algorithm>

#include "pmd_commands.h"
#include "pmd_tables.h"

namespace pmd::driver_internal {

void rhythm_key(driver& d, std::uint8_t keys) {
  if (keys == 0) {
    return;
  }
  if (d.fade_volume) {
    write(d, 0, 0x11, ((256 - d.fade_volume) * d.rhythm_volume) >> 8);
  }
  if (keys < 0x80) {
    for (int i = 0; i < 6; ++i) {
      if (keys & (1 << i)) {
        write(d, 0, 0x18 + i, d.rhythm_levels[static_cast<std::size_t>(i)]);
      }
    }
  }
  write(d, 0, 0x10, keys);
}

void rhythm_level(driver& d, std::uint8_t value) {
  const int instrument = value >> 5;
  if (instrument >= 1) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    level = static_cast<std::uint8_t>((value & 0x1f) | (level & 0xc0));
    write(d, 0, 0x18 + instrument - 1, level);
  }
}

void rhythm_level_relative(driver& d, std::size_t at) {
  const int instrument = byte_at(d, at);
  if (instrument >= 1 && instrument <= 6) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    const int value = clamp((level & 0x1f) + signed_at(d, at + 1), 0, 31);
    level = static_cast<std::uint8_t>((level & 0xe0) | value);
    write(d, 0, 0x18 + instrument - 1, level);
  }
}

void rhythm_pan(driver& d, std::uint8_t value) {
  const int instrument = (value >> 5) & 7;
  if (instrument >= 1 && instrument <= 6) {
    auto& level = d.rhythm_levels[static_cast<std::size_t>(instrument - 1)];
    level = static_cast<std::uint8_t>(((value & 3) << 6) | (level & 0x1f));
    write(d, 0, 0x18 + instrument - 1, level);
  }
}

void rhythm_master(driver& d, int value, bool scaled) {
  if (scaled && d.rhythm_volume_down) {
    value = ((256 - d.rhythm_volume_down) * value) >> 8;
  }
  d.rhythm_volume = value;
  if (d.fade_volume) {
    value = ((256 - d.fade_volume) * value) >> 8;
  }
  write(d, 0, 0x11, value);
}

void rhythm_master_relative(driver& d, std::int8_t change) {
  int value = d.rhythm_volume + change;
  if (value >= 64) {
    value = (value & 0x80) ? 0 : 63;
  }
  rhythm_master(d, std::max(value, 0), false);
}

// ---------------------------------------------------------------------------
// The K part and part J

namespace {

// An R pattern's hit: every drum bit keys its YM2608 sound (86), the
// lowest sounds as an SSG drum.
void rhythm_hit(driver& d, std::uint16_t hits) {
  d.drum_hits = hits;
  if (hits == 0) {
    return;
  }
  if (d.rhythm_sounds) {
    for (std::size_t i = 0; i < SSG_DRUM_COUNT; ++i) {
      if ((hits & (1u << i)) == 0) {
        continue;
      }
      const rhythm_sound s = rhythm_sound_for_drum(i);
      write(d, 0, s.level_register, s.level);
      if (s.key < 0x80) {
        write(d, 0, 0x10, s.key);
      } else {
        write(d, 0, 0x10, 0x84);
        write(d, 0, 0x10, 0x08);
      }
    }
  }
  if (d.fade_volume) {
    if (d.rhythm_sounds) {
      write(d, 0, 0x11, ((256 - d.fade_volume) * d.rhythm_volume) >> 8);
    }
    return;
  }
  std::size_t drum = 0;
  while ((hits & (1u << drum)) == 0) {
    ++drum;
  }
  ssg_effect_start(d, drum);
}

// Plays the current R pattern until its next length; false at its end.
bool rhythm_pattern_step(driver& d, part_state& p) {
  if (d.rhythm_dummy) {
    return false;
  }
  for (;;) {
    if (too_many_commands(d, p, d.rhythm_pattern)) {
      return true;
    }
    const std::size_t at = d.rhythm_pattern;
    if (at >= d.music->data.size()) {
      warn(d, p, at, "an R pattern reads past the end of the song");
      d.rhythm_dummy = true;
      return false;
    }
    const std::uint8_t code = byte_at(d, at);
    if (code == PATTERN_END) {
      return false;
    }
    if (code >= PATTERN_FIRST_COMMAND) {
      const command_result r = rhythm_part_command(d, p, at);
      if (r.undefined) {
        warn(d, p, at, "undefined command in an R pattern ends it");
        d.rhythm_dummy = true;
        return false;
      }
      d.rhythm_pattern = r.next;
      continue;
    }
    std::size_t next = at + 1;
    if (code & PATTERN_HIT) {
      const auto hits = static_cast<std::uint16_t>(((code << 8) | byte_at(d, at + 1)) & 0x3fff);
      next = at + 2;
      if (p.mask) {
        d.drum_hits = 0;
      } else {
        rhythm_hit(d, hits);
      }
    } else {
      d.drum_hits = 0;
    }
    p.length = byte_at(d, next);
    d.rhythm_pattern = next + 1;
    d.tie_pending = false;
    d.volume_once_pending = 0;
    return true;
  }
}

}  // namespace

void rhythm_tick(driver& d, part_state& p) {
  if (!p.active) {
    return;
  }
  p.commands_this_tick = 0;
  if (--p.length != 0) {
    d.loop_work &= p.loop_flag;
    return;
  }
  std::size_t at = p.address;
  while (p.active) {
    if (rhythm_pattern_step(d, p)) {
      break;
    }
    // The K stream: pattern numbers and commands until the next pattern.
    bool started = false;
    while (!started && p.active) {
      if (too_many_commands(d, p, at)) {
        break;
      }
      const std::uint8_t code = code_at(d, p, at);
      if (code == PART_END) {
        p.address = at;
        p.loop_flag = 3;
        if (!p.loop_point) {
          d.rhythm_dummy = true;
          d.tie_pending = false;
          d.volume_once_pending = 0;
          d.loop_work &= p.loop_flag;
          return;
        }
        at = *p.loop_point;
        p.loop_flag = 1;
        continue;
      }
      if (code < PART_END) {
        const std::size_t entry = d.music->rhythm_table_offset + 2u * code;
        if (entry + 1 >= d.music->data.size()) {
          stop_part(d, p, at, "R pattern number outside the pattern table");
          break;
        }
        d.rhythm_pattern = word_at(d, entry);
        d.rhythm_dummy = false;
        p.address = at + 1;
        at = p.address;
        started = true;
        continue;
      }
      const command_result r = rhythm_part_command(d, p, at);
      if (r.undefined) {
        end_at_undefined(d, p, at);
        continue;
      }
      at = r.next;
    }
  }
  d.loop_work &= p.loop_flag;
}

void pcm_tick(driver& d, part_state& p) {
  if (!p.active) {
    return;
  }
  p.commands_this_tick = 0;
  --p.length;
  if (p.length == 0) {
    std::size_t at = p.address;
    for (;;) {
      if (too_many_commands(d, p, at)) {
        break;
      }
      const std::uint8_t code = code_at(d, p, at);
      if (code == PART_END) {
        if (!part_end(p, at)) break;
        continue;
      }
      if (code > PART_END) {
        const command_result r = pcm_command(d, p, at);
        if (r.undefined) {
          end_at_undefined(d, p, at);
          continue;
        }
        at = r.next;
        continue;
      }
      p.note = is_rest(code) ? 255 : code;
      p.length = byte_at(d, at + 1);
      p.address = compute_gate(d, p, at + 2);
      d.tie_pending = false;
      d.volume_once_pending = 0;
      break;
    }
  }
  d.loop_work &= p.loop_flag;
}

}  // namespace pmd::driver_internal
