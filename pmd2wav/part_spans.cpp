#include "part_spans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "song_pipeline.h"

namespace pmd2wav {
namespace {

constexpr std::size_t DRIVER_PARTS = pmd::DRIVER_PART_COUNT;
// The registers read, on port 0 unless said.
constexpr std::uint8_t FM_NUMBER_LOW = 0xa0;   // + the channel in its bank
constexpr std::uint8_t FM_NUMBER_HIGH = 0xa4;  // block and F-number's high bits
constexpr std::uint8_t SSG_MIXER = 0x07;

// What a part sounds, span after span, in VGM samples.
struct part_sound {
  std::optional<std::uint64_t> since;  // sounding from then on
  std::uint32_t since_pitch = 0;
  std::vector<sample_span> spans;      // in steps
  std::uint64_t sounded_until = 0;     // the end of the last span, in samples

  void set(bool on, std::uint64_t at, std::uint32_t pitch = 0) {
    if (on && !since) {
      since = at;
      since_pitch = pitch;
    }
    if (!on && since) {
      add(*since, at, since_pitch);
      since.reset();
    }
  }
  void add(std::uint64_t start, std::uint64_t end, std::uint32_t pitch = 0) {
    const std::uint64_t first = start / SPAN_STEP;
    const std::uint64_t last = std::max(first + 1, (end + SPAN_STEP - 1) / SPAN_STEP);
    if (spans.empty() || first >= spans.back().end) {
      spans.push_back({first, last, pitch});
    } else if (start >= sounded_until && spans.back().end < last) {
      // A note after the last within one step: its own span from there.
      spans.push_back({spans.back().end, last, pitch});
    } else {
      spans.back().end = std::max(spans.back().end, last);
    }
    sounded_until = std::max(sounded_until, end);
  }
};

// The SSG's channels as the writes leave them: a channel sounds with a
// volume above 0 and its tone or its noise on.
struct ssg_channels {
  std::array<std::uint8_t, 3> volume{};
  std::array<std::size_t, 3> owner{pmd::PART_G, pmd::PART_H, pmd::PART_I};  // the part that wrote the volume last (G-I, or K's drums)
  std::uint8_t mixer = 0x3f;
  bool sounds(std::size_t channel) const {
    const bool tone = (mixer >> channel & 1) == 0;
    const bool noise = (mixer >> (channel + 3) & 1) == 0;
    return (volume[channel] & 0x1f) != 0 && (tone || noise);
  }
};

using register_banks = std::array<std::array<std::uint8_t, 256>, 2>;  // as written, for the pitches

// The pitch an SSG channel's owner sounds at: none for K's drums.
std::uint32_t ssg_pitch(const register_banks& registers, std::size_t channel, std::size_t owner) {
  if (owner == pmd::PART_K) return 0;
  return pitch_of_ssg(registers[0][2 * channel + 1], registers[0][2 * channel]);
}

void key_fm(const logged_write& w, const register_banks& registers, pmd::board board, std::uint64_t at,
            std::array<part_sound, DRIVER_PARTS>& parts) {
  const int channel = w.value & 7;
  const auto& bank = registers[(channel >> 2) & 1];
  const std::size_t in_bank = static_cast<std::size_t>(channel & 3);
  const std::uint32_t pitch = in_bank < 3 ? pitch_of_fm(bank[FM_NUMBER_HIGH + in_bank], bank[FM_NUMBER_LOW + in_bank]) : 0;
  if (channel == FM_CHANNEL3) {
    // The notes each part keys on the slots it owns, whichever of them
    // the chip sounds.
    const std::array<std::size_t, 4> channel3 = pmd::channel3_parts(board);
    for (std::size_t i = 0; i < channel3.size(); ++i) {
      parts[channel3[i]].set((w.value & w.channel3_slots[i] & 0xf0) != 0, at, pitch);
    }
  } else if (const std::optional<std::size_t> part = part_keying_channel(board, channel)) {
    parts[*part].set((w.value & 0xf0) != 0, at, pitch);
  }
}

// Every driver part's spans of sound over the log.
std::array<part_sound, DRIVER_PARTS> logged_sounds(const song_log& log) {
  const bool opna = log.board == pmd::board::pc98_86;
  std::array<part_sound, DRIVER_PARTS> parts;
  ssg_channels ssg;
  register_banks registers{};
  for (const logged_write& w : log.writes) {
    const std::uint64_t at = vgm_sample_at(w.clock, log.clock);
    registers[w.port & 1][w.address] = w.value;
    if (w.port != 0) continue;
    if (w.address == KEY_ON_REGISTER) {
      key_fm(w, registers, log.board, at, parts);
    } else if (is_ssg_volume(w)) {
      const auto channel = static_cast<std::size_t>(w.address - SSG_VOLUME_REGISTER);
      const std::size_t owner = ssg_volume_part(w);
      if (owner != ssg.owner[channel]) parts[ssg.owner[channel]].set(false, at);
      ssg.owner[channel] = owner;
      ssg.volume[channel] = w.value;
      parts[owner].set(ssg.sounds(channel), at, ssg_pitch(registers, channel, owner));
    } else if (w.address == SSG_MIXER) {
      ssg.mixer = w.value;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::size_t owner = ssg.owner[channel];
        parts[owner].set(ssg.sounds(channel), at, ssg_pitch(registers, channel, owner));
      }
    } else if (opna && rhythm_key_on(w)) {
      parts[pmd::PART_K].add(at, at + RHYTHM_HIT);
    }
  }
  const std::uint64_t end = end_sample(log);
  for (part_sound& part : parts) part.set(false, std::max(end, part.since.value_or(0)));
  return parts;
}

// The spans over the whole render: the log's, then the loop's (those that
// start in it) again for each further pass and the fade, up to `total`
// samples; in VGM samples.
std::vector<sample_span> rendered_spans(const part_sound& part, std::optional<std::uint64_t> loop_start,
                                        std::uint64_t log_end, std::uint64_t total) {
  std::vector<sample_span> out;
  const auto put = [&](std::uint64_t start, std::uint64_t end, std::uint32_t pitch) {
    if (start < total && start < end) out.push_back({start, std::min(end, total), pitch});
  };
  for (const sample_span& span : part.spans) put(span.start * SPAN_STEP, span.end * SPAN_STEP, span.pitch);
  if (!loop_start || log_end <= *loop_start) return out;
  const std::uint64_t loop = log_end - *loop_start;
  for (std::uint64_t shift = loop; *loop_start + shift < total; shift += loop) {
    for (const sample_span& span : part.spans) {
      // The loop's own notes: those keyed from its start on (a span's start
      // rounded down to its step), not one that only ends there.
      if ((span.start + 1) * SPAN_STEP <= *loop_start) continue;
      const std::uint64_t start = std::max(span.start * SPAN_STEP, *loop_start);
      const std::uint64_t end = std::min(span.end * SPAN_STEP, log_end);
      if (start < end) put(start + shift, end + shift, span.pitch);
    }
  }
  return out;
}

}  // namespace

std::vector<part_spans> rendered_part_spans(const song_log& log, std::uint64_t total) {
  const std::array<part_sound, DRIVER_PARTS> sounds = logged_sounds(log);
  const std::optional<std::uint64_t> loop_start = loop_start_sample(log);
  const std::uint64_t log_end = end_sample(log);
  std::vector<part_spans> parts;
  for (const part_use& part : log.parts) {
    parts.push_back({part.name, rendered_spans(sounds[part.index], loop_start, log_end, total)});
  }
  return parts;
}

std::uint32_t pitch_of_fm(std::uint8_t high, std::uint8_t low) {
  const unsigned block = (high >> 3) & 7;
  const unsigned number = (static_cast<unsigned>(high & 7) << 8) | low;
  if (number == 0) return 0;
  return static_cast<std::uint32_t>(std::lround((block + std::log2(static_cast<double>(number))) * 1200.0));
}

std::uint32_t pitch_of_ssg(std::uint8_t coarse, std::uint8_t fine) {
  const unsigned period = (static_cast<unsigned>(coarse & 0x0f) << 8) | fine;
  if (period == 0) return 0;
  return static_cast<std::uint32_t>(std::lround((13.0 - std::log2(static_cast<double>(period))) * 1200.0));
}

}  // namespace pmd2wav
