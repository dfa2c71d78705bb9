// What moves a note while it sounds: the software LFOs, the SSG software
// envelope and portamento.
#include "driver_internal.h"

#include <algorithm>
#include <cstdlib>

namespace pmd::driver_internal {

namespace {

void lfo_reset(part_state& p, int which) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.value = 0;
  l.delay = l.delay_set;
  l.speed = l.speed_set;
  l.step = l.step_set;
  l.time = l.time_set;
  l.depth_count = l.depth_count_set;
  if (l.waveform == 2 || l.waveform == 3) {
    l.speed = 1;
  } else {
    ++l.speed;
  }
}

void depth_change(lfo_state& l) {
  if (--l.depth_speed != 0) {
    return;
  }
  l.depth_speed = l.depth_speed_set;
  if (l.depth_count == 0) {
    return;
  }
  if (l.depth_count <= 127) {
    --l.depth_count;
  }
  // The step grows in size by the change, keeping its sign, up to 127.
  if (l.step < 0) {
    const int grown = l.depth_change - l.step;
    l.step = static_cast<std::int8_t>(grown < 128 ? -grown : (l.depth_change < 0 ? 0 : -127));
  } else {
    const int grown = l.step + l.depth_change;
    l.step = static_cast<std::int8_t>(grown < 128 ? grown : (l.depth_change < 0 ? 0 : 127));
  }
}

void lfo_step(driver& d, lfo_state& l) {
  if (l.speed != 1) {
    if (l.speed != 255) {
      --l.speed;
    }
    return;
  }
  l.speed = l.speed_set;
  switch (l.waveform) {
    case 2:  // square
      l.value = static_cast<std::int16_t>(l.step * l.time);
      depth_change(l);
      l.step = static_cast<std::int8_t>(-l.step);
      break;
    case 6:  // one shot
      if (l.time != 0) {
        if (l.time != 255) {
          --l.time;
        }
        l.value = static_cast<std::int16_t>(l.value + l.step);
      }
      break;
    case 1: {  // sawtooth
      l.value = static_cast<std::int16_t>(l.value + l.step);
      if (l.time != 255) {
        if (--l.time == 0) {
          l.value = static_cast<std::int16_t>(-l.value);
          depth_change(l);
          l.time = static_cast<std::uint8_t>(l.time_set * 2);
        }
      }
      break;
    }
    case 0:
    case 4:
    case 5: {  // triangles
      const int add = l.waveform == 5 ? std::abs(l.step) * l.step : l.step;
      l.value = static_cast<std::int16_t>(l.value + add);
      if (l.value == 0) {
        depth_change(l);
      }
      if (l.time != 255) {
        if (--l.time == 0) {
          l.time = static_cast<std::uint8_t>(l.waveform != 4 ? l.time_set * 2 : l.time_set);
          l.step = static_cast<std::int8_t>(-l.step);
        }
      }
      break;
    }
    default: {  // random
      const int range = std::abs(l.step) * l.time;
      l.value = static_cast<std::int16_t>(range - random_below(d, range * 2));
      depth_change(l);
      break;
    }
  }
}

// One tick of an LFO; true when its value changed.
bool lfo_tick(driver& d, part_state& p, int which) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  if (l.delay != 0) {
    --l.delay;
    return false;
  }
  const std::int16_t before = l.value;
  if (l.timer_a) {
    const std::uint32_t elapsed = d.timer_a_ticks - d.timer_a_at_last_tick;
    if (elapsed == 0) {
      return false;
    }
    for (std::uint32_t i = 0; i < elapsed && i < 256; ++i) {
      lfo_step(d, l);
    }
  } else {
    lfo_step(d, l);
  }
  return before != l.value;
}

bool lfo_used(const part_state& p, int which) {
  const auto& l = p.lfo[static_cast<std::size_t>(which)];
  return l.pitch || l.volume;
}

}  // namespace

void lfo_restart_at_note(driver& d, part_state& p) {
  p.hlfo_delay_count = p.hlfo_delay;
  if (p.kind == part_kind::fm && p.hlfo_delay) {
    write_fm(d, p, 0xb4 + p.channel, p.pan & 0xc0);
  }
  p.slot_delay_count = p.slot_delay;
  for (int which = 0; which < 2; ++which) {
    if (lfo_used(p, which)) {
      if (!p.lfo[static_cast<std::size_t>(which)].free_running) {
        lfo_reset(p, which);
      }
      lfo_tick(d, p, which);
    }
  }
}

void lfo_tick_at_tie(driver& d, part_state& p) {
  for (int which = 0; which < 2; ++which) {
    if (lfo_used(p, which)) {
      lfo_tick(d, p, which);
    }
  }
}

// ---------------------------------------------------------------------------
// What the LFO commands change

void lfo_parameters(driver& d, part_state& p, int which, std::size_t at) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.delay = l.delay_set = byte_at(d, at);
  l.speed = l.speed_set = byte_at(d, at + 1);
  l.step = l.step_set = signed_at(d, at + 2);
  l.time = l.time_set = byte_at(d, at + 3);
  lfo_reset(p, which);
}

void lfo_switch(driver& d, part_state& p, int which, std::uint8_t value) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.pitch = value & 1;
  l.volume = value & 2;
  l.free_running = value & 4;
  lfo_reset(p, which);
  fm3_check_mode(d, p);
}

void lfo_delay(part_state& p, int which, std::uint8_t delay) {
  auto& l = p.lfo[static_cast<std::size_t>(which)];
  l.delay = l.delay_set = delay;
  lfo_reset(p, which);
}

void lfo_depth(driver& d, lfo_state& l, std::size_t at) {
  l.depth_speed = l.depth_speed_set = byte_at(d, at);
  l.depth_change = signed_at(d, at + 1);
}

void lfo_depth_count(part_state& p, std::uint8_t n) {
  auto& l = p.lfo[n >= 0x80 ? 1 : 0];
  n &= 0x7f;
  l.depth_count = l.depth_count_set = n == 0 ? 255 : n;
}

// ---------------------------------------------------------------------------
// The SSG software envelope

namespace {

bool envelope_step_old(part_state& p) {
  const int before = p.env_volume;
  if (p.env_state == 0) {
    if (--p.env_ar == 0) {
      p.env_state = 1;
      p.env_volume = p.env_dr;
    }
  } else if (p.env_state != 2) {
    if (p.env_sr != 0 && --p.env_sr == 0) {
      p.env_sr = p.env_src;
      p.env_volume = std::max(-15, p.env_volume - 1);
    }
  } else if (p.env_rr == 0) {
    p.env_volume = -15;
  } else if (--p.env_rr == 0) {
    p.env_rr = p.env_rrc;
    p.env_volume = std::max(-15, p.env_volume - 1);
  }
  return before != p.env_volume;
}

void envelope_step_new_phase(part_state& p) {
  switch (p.env_phase) {
    case 1:  // attack
      if (p.env_arc > 0) {
        p.env_volume += p.env_arc;
        if (p.env_volume < 15) {
          p.env_arc = p.env_ar - 16;
          return;
        }
        p.env_volume = 15;
        ++p.env_phase;
        if (p.env_sl == 15) {
          ++p.env_phase;
        }
      } else if (p.env_ar != 0) {
        ++p.env_arc;
      }
      return;
    case 2:  // decay
      if (p.env_drc > 0) {
        p.env_volume -= p.env_drc;
        if (p.env_volume < 0 || p.env_volume < p.env_sl) {
          p.env_volume = p.env_sl;
          ++p.env_phase;
          return;
        }
        p.env_drc = rate_count(p.env_dr);
      } else if (p.env_dr != 0) {
        ++p.env_drc;
      }
      return;
    case 3:  // sustain
      if (p.env_src > 0) {
        p.env_volume = std::max(0, p.env_volume - p.env_src);
        p.env_src = rate_count(p.env_sr);
      } else if (p.env_sr != 0) {
        ++p.env_src;
      }
      return;
    default:  // release
      if (p.env_rrc > 0) {
        p.env_volume = std::max(0, p.env_volume - p.env_rrc);
        p.env_rrc = p.env_rr * 2 - 16;
      } else if (p.env_rr != 0) {
        ++p.env_rrc;
      }
      return;
  }
}

}  // namespace

int rate_count(int rate) { return rate < 16 ? (rate - 16) * 2 : rate - 16; }

bool envelope_step(part_state& p) {
  if (p.env_state == -1) {
    if (p.env_phase == 0) {
      return false;
    }
    const int before = p.env_volume;
    envelope_step_new_phase(p);
    return before != p.env_volume;
  }
  return envelope_step_old(p);
}

bool envelope_tick(driver& d, part_state& p) {
  if (!p.env_timer_a) {
    return envelope_step(p);
  }
  bool changed = false;
  const std::uint32_t elapsed = d.timer_a_ticks - d.timer_a_at_last_tick;
  for (std::uint32_t i = 0; i < elapsed && i < 256; ++i) {
    changed = envelope_step(p) || changed;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Portamento, and the modulation of a tick

namespace {

void portamento_tick(part_state& p) {
  p.portamento = static_cast<std::int16_t>(p.portamento + p.portamento_step);
  if (p.portamento_rest > 0) {
    --p.portamento_rest;
    ++p.portamento;
  } else if (p.portamento_rest < 0) {
    ++p.portamento_rest;
    --p.portamento;
  }
}

}  // namespace

int modulation_tick(driver& d, part_state& p) {
  int changed = p.portamento_on ? 1 : 0;
  for (int which = 0; which < 2; ++which) {
    if (lfo_used(p, which) && lfo_tick(d, p, which)) {
      const auto& l = p.lfo[static_cast<std::size_t>(which)];
      changed |= (l.pitch ? 1 : 0) | (l.volume ? 2 : 0);
    }
  }
  if (p.portamento_on) {
    portamento_tick(p);
  }
  return changed;
}

}  // namespace pmd::driver_internal
