#include "setup_measure.h"

#include <algorithm>

#include "execute.h"
#include "smf_writer.h"

namespace rcp2smf {
namespace {

// MIDI sends a byte (with its start and stop bits) in 320 microseconds.
constexpr std::uint64_t MICROSECONDS_PER_BYTE = 320;
// What a module needs after a message: an MT-32 after a reset (420 ms for
// one of the first version, 50 ms otherwise) and after a write to its
// timbre, patch or rhythm memory (40 ms on the first version), a GS module
// after its reset; anything else 20 ms.
constexpr std::uint64_t MT32_RESET_WAIT = 420'000;
constexpr std::uint64_t MT32_RESET_SHORT_WAIT = 50'000;
constexpr std::uint64_t MT32_MEMORY_WAIT = 40'000;
constexpr std::uint64_t GS_RESET_WAIT = 50'000;
constexpr std::uint64_t MESSAGE_WAIT = 20'000;

constexpr std::string_view SETUP_TRACK_NAME = "SysEx from control file";

// r_i = cost_i · timebase / ticks_i, the microseconds per quarter note that
// message i needs, compared without division: a message without ticks needs
// more than any.
bool needs_more(std::uint64_t cost_a, std::uint32_t ticks_a, std::uint64_t cost_b, std::uint32_t ticks_b) {
  return cost_a * ticks_b > cost_b * ticks_a;
}
bool needs_same(std::uint64_t cost_a, std::uint32_t ticks_a, std::uint64_t cost_b, std::uint32_t ticks_b) {
  return cost_a * ticks_b == cost_b * ticks_a;
}

std::uint64_t sum_of(std::span<const std::uint32_t> ticks) {
  std::uint64_t sum = 0;
  for (std::uint32_t t : ticks) sum += t;
  return sum;
}

// The messages of a file, or none with a warning when it is not of its kind.
std::vector<sysex_message> checked_messages(const control_files& files, control_slot slot,
                                            std::vector<std::string>& warnings) {
  const std::optional<control_file_bytes>& file = files[slot];
  if (!file) return {};
  std::vector<sysex_message> messages;
  std::string why;
  if (!control_messages(slot_kind(slot), file->bytes, messages, why)) {
    warnings.push_back("control file " + file->name + ": " + why);
  }
  return messages;
}

void append_all(std::vector<setup_message>& out, std::vector<sysex_message>&& messages, bool port_b) {
  for (sysex_message& message : messages) out.push_back({std::move(message), 0, port_b});
}

}  // namespace

std::uint32_t setup_length(std::uint16_t timebase, std::uint8_t numerator, std::uint8_t denominator,
                           std::size_t messages, bool valid_beat) {
  std::uint64_t n = valid_beat ? numerator : 4;
  std::uint64_t d = valid_beat ? denominator : 4;
  std::uint64_t quarters = (n == 3 && d == 4) || (n == 6 && d == 8) ? 3 : 4;
  std::uint64_t least = quarters * timebase;
  std::uint64_t measure = std::max<std::uint64_t>(n * 4 * timebase / d, 1);
  std::uint64_t length = measure * (least / measure);
  while (length < least || length < messages) length += measure;
  return static_cast<std::uint32_t>(length);
}

std::uint64_t message_cost(std::span<const std::uint8_t> message, bool extra_wait) {
  std::uint64_t wait = MESSAGE_WAIT;
  if (message.size() >= 8) {
    std::uint8_t model = message[3];
    std::uint8_t high = message[5];
    if (model == MODEL_MT32) {
      if (high == 0x7F) {
        wait = extra_wait ? MT32_RESET_WAIT : MT32_RESET_SHORT_WAIT;
      } else if (extra_wait && high >= 0x01 && high <= 0x20) {
        wait = MT32_MEMORY_WAIT;
      }
    } else if (model == MODEL_GS && high == 0x40 && message[6] == 0x00 && message[7] == 0x7F) {
      wait = GS_RESET_WAIT;
    }
  }
  return MICROSECONDS_PER_BYTE * message.size() + wait;
}

std::vector<std::uint32_t> pace_messages(std::span<const std::uint64_t> costs, std::uint32_t length) {
  std::vector<std::uint32_t> ticks(costs.size(), 0);
  if (costs.empty()) return ticks;
  std::uint64_t total = 0;
  for (std::uint64_t cost : costs) total += cost;
  for (std::size_t i = 0; i < costs.size(); ++i) {
    ticks[i] = static_cast<std::uint32_t>(std::max<std::uint64_t>(costs[i] * length / total, 1));
  }
  // Too many: one tick less for every message that needs the least among
  // those with more than one tick (a one-tick message that needs exactly as
  // much loses its tick too).
  while (sum_of(ticks) > length) {
    std::size_t least = costs.size();
    for (std::size_t i = 0; i < costs.size(); ++i) {
      if (ticks[i] > 1 && (least == costs.size() || needs_more(costs[least], ticks[least], costs[i], ticks[i]))) {
        least = i;
      }
    }
    if (least == costs.size()) break;  // cannot happen: the length holds a tick a message
    std::uint64_t least_cost = costs[least];
    std::uint32_t least_ticks = ticks[least];
    for (std::size_t i = 0; i < costs.size(); ++i) {
      if (needs_same(costs[i], ticks[i], least_cost, least_ticks)) --ticks[i];
    }
  }
  // Too few: one tick more for every message that needs the most, as long
  // as they all fit.
  while (sum_of(ticks) < length) {
    std::size_t most = 0;
    for (std::size_t i = 1; i < costs.size(); ++i) {
      if (needs_more(costs[i], ticks[i], costs[most], ticks[most])) most = i;
    }
    std::uint64_t most_cost = costs[most];
    std::uint32_t most_ticks = ticks[most];
    std::vector<std::size_t> neediest;
    for (std::size_t i = 0; i < costs.size(); ++i) {
      if (needs_same(costs[i], ticks[i], most_cost, most_ticks)) neediest.push_back(i);
    }
    if (sum_of(ticks) + neediest.size() > length) break;
    for (std::size_t i : neediest) ++ticks[i];
  }
  return ticks;
}

setup_measure plan_setup(const control_files& files, const rcp_song& song, std::vector<std::string>& warnings) {
  std::vector<sysex_message> gs_a = checked_messages(files, control_slot::gsd_a, warnings);
  std::vector<sysex_message> gs_b = checked_messages(files, control_slot::gsd_b, warnings);
  std::vector<sysex_message> mt32 = checked_messages(files, control_slot::mtd, warnings);
  if (mt32.empty()) mt32 = checked_messages(files, control_slot::cm6, warnings);

  setup_measure setup;
  std::vector<setup_message>& list = setup.messages;
  bool gs = !gs_a.empty() || !gs_b.empty();
  if (gs && files.reset) list.push_back({{GS_RESET.begin(), GS_RESET.end()}, 0, false});
  append_all(list, std::move(gs_a), false);
  append_all(list, std::move(gs_b), true);
  if (!mt32.empty() && files.reset) list.push_back({{MT32_RESET.begin(), MT32_RESET.end()}, 0, false});
  append_all(list, std::move(mt32), false);
  if (list.empty()) return setup;

  setup.length =
      setup_length(song.timebase, song.beat_numerator, song.beat_denominator, list.size(), has_time_signature(song));
  std::vector<std::uint64_t> costs;
  costs.reserve(list.size());
  for (const setup_message& message : list) costs.push_back(message_cost(message.bytes, files.extra_wait));
  std::vector<std::uint32_t> ticks = pace_messages(costs, setup.length);

  // Each message at the ticks of those before it; the slowest need sets
  // the tempo.
  std::uint32_t tick = 0;
  std::size_t neediest = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i].tick = tick;
    tick += ticks[i];
    if (needs_more(costs[i], ticks[i], costs[neediest], ticks[neediest])) neediest = i;
    setup.port_a |= !list[i].port_b;
    setup.port_b |= list[i].port_b;
  }
  setup.paced_ticks = tick;
  setup.song_tempo = tempo_microseconds(song.tempo);
  std::uint64_t need = ticks[neediest] == 0 ? SMF_SLOWEST_TEMPO : costs[neediest] * song.timebase / ticks[neediest];
  setup.slowed = need > setup.song_tempo;
  setup.tempo = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(need, setup.song_tempo), SMF_SLOWEST_TEMPO));
  if (setup.port_b && files.reset) {
    list.insert(list.begin(), {{GS_RESET.begin(), GS_RESET.end()}, 0, true});
  }
  return setup;
}

std::vector<std::uint8_t> setup_track(const setup_measure& setup, bool port_b) {
  std::vector<std::uint8_t> messages;
  std::uint32_t tick = 0;
  for (const setup_message& message : setup.messages) {
    if (message.port_b != port_b) continue;
    append_sysex(messages, message.tick - tick, std::span(message.bytes).subspan(1));
    tick = message.tick;
  }
  append_end_of_track(messages, setup.length - tick);
  std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(SETUP_TRACK_NAME.data()),
                                     SETUP_TRACK_NAME.size());
  std::vector<std::uint8_t> chunk = track_chunk_start(name, setup.port_b ? int{port_b} : -1, messages.size());
  chunk.insert(chunk.end(), messages.begin(), messages.end());
  return chunk;
}

bool delay_body(std::vector<std::vector<std::uint8_t>>& body, std::size_t& body_size, std::uint32_t ticks) {
  if (body.empty()) return false;
  std::vector<std::uint8_t>& first = body.front();
  std::uint32_t delta = 0;
  std::size_t length = 0;
  if (!read_vlq(first, length, delta)) return false;
  if (ticks > SMF_MAX_DELTA - delta) return false;
  std::vector<std::uint8_t> shifted;
  append_vlq(shifted, delta + ticks);
  body_size = body_size - length + shifted.size();
  first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length));
  first.insert(first.begin(), shifted.begin(), shifted.end());
  return true;
}

}  // namespace rcp2smf
