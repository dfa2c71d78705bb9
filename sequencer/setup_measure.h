// The setup measure: the control files' messages sent before the song, in
// measures of their own at the song's start. The messages are paced over
// the measure by what each costs a module to take in (its bytes at MIDI's
// 31 250 baud plus the time the module needs after it), and the tempo of
// the measure slowed so that each gets its time; the song follows, every
// event shifted by the measure's length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control_file.h"
#include "rcp_file.h"

namespace rcp2smf {

// The control files of a song, as found beside it, by the slot that names
// each (a GS setup for port A and for port B, a CM6, an MTD). The MT-32
// gets the MTD when there is one, otherwise the CM6.
struct control_files {
  std::array<std::optional<control_file_bytes>, CONTROL_SLOTS> by_slot;
  bool reset = true;       // a GS and an MT-32 reset before the files' messages
  bool extra_wait = true;  // the longer waits an MT-32 of the first version needs

  std::optional<control_file_bytes>& operator[](control_slot slot) { return by_slot[static_cast<std::size_t>(slot)]; }
  const std::optional<control_file_bytes>& operator[](control_slot slot) const {
    return by_slot[static_cast<std::size_t>(slot)];
  }
};

struct setup_message {
  sysex_message bytes;
  std::uint32_t tick = 0;
  bool port_b = false;
};

struct setup_measure {
  // In the order they are sent; those of port B go on a track of their own
  // (a GS reset of port B at tick 0 among them, sent beside port A's and
  // outside the pacing).
  std::vector<setup_message> messages;
  std::uint32_t length = 0;       // the ticks the song is shifted by; 0: no setup
  std::uint32_t tempo = 0;        // microseconds per quarter note from tick 0
  std::uint32_t song_tempo = 0;   // the header's tempo, which returns at `paced_ticks`
  std::uint32_t paced_ticks = 0;  // the ticks the messages take
  bool slowed = false;            // `tempo` is slower than the song's: it returns
  bool port_a = false;            // some message goes to port A
  bool port_b = false;            // some message goes to port B
};

// The setup's length in ticks: whole measures of the song's beat (4/4 when
// the header's beat is no time signature) that hold at least three
// quarters for 3/4 and 6/8, four otherwise, and a tick for each message.
std::uint32_t setup_length(std::uint16_t timebase, std::uint8_t numerator, std::uint8_t denominator,
                           std::size_t messages, bool valid_beat);

// Microseconds a module takes for a message: its transmission and the
// wait after it.
std::uint64_t message_cost(std::span<const std::uint8_t> message, bool extra_wait);

// The ticks each message gets of `length`, at least one at first and each
// in proportion to its cost, then evened out so that no message gets less
// time per quarter note than it needs when others could give some.
std::vector<std::uint32_t> pace_messages(std::span<const std::uint64_t> costs, std::uint32_t length);

// The setup for `song` from `files`. A file that is not of its kind is
// left out with a warning "control file NAME: what"; without any file the
// setup is empty (length 0).
setup_measure plan_setup(const control_files& files, const rcp_song& song, std::vector<std::string>& warnings);

// The MTrk chunk, header and body, of the setup's messages for one port,
// ending at the setup's length. When port B has messages, each track names
// its port.
std::vector<std::uint8_t> setup_track(const setup_measure& setup, bool port_b);

// Delays a track body (blocks of SMF events, the first starting with a
// delta) by `ticks`: its first delta grows. False, with the body as it was,
// when it does not start with a delta or the delta would pass SMF_MAX_DELTA.
bool delay_body(std::vector<std::vector<std::uint8_t>>& body, std::size_t& body_size, std::uint32_t ticks);

}  // namespace rcp2smf
