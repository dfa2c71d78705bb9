// The largest song that converts: 18 tracks of 16370 events each, read from
// three streams of random events (one mostly compressed, one mostly
// exclusive messages, one mostly plain), six tracks to a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "mmd_song.h"

namespace bench_song {

inline constexpr std::size_t EVENTS_PER_TRACK = 16370;
inline constexpr std::size_t TRACKS = 18;

// How often each form of event is chosen, out of their sum.
struct form_weights {
  unsigned repeat;
  unsigned compressed_one;   // one byte replaced
  unsigned compressed_more;  // two to four bytes replaced
  unsigned plain;
  unsigned exclusive;  // begins an exclusive message of one to eight events
};

class stream_maker {
 public:
  stream_maker(std::uint32_t seed, form_weights weights) : rng_(seed), weights_(weights) {}

  mmd_testing::mmd_stream make(std::size_t events) {
    mmd_testing::mmd_stream stream;
    while (stream.events.size() < events) stream.events.push_back(in_exclusive_ ? pair() : event());
    return stream;
  }

 private:
  std::uint8_t data_byte() { return static_cast<std::uint8_t>(rng_() % 0x80); }
  std::uint8_t any_byte() { return static_cast<std::uint8_t>(rng_()); }
  // A plain first byte: a note, or a command that is not an exclusive.
  std::uint8_t first_byte() {
    static constexpr std::uint8_t commands[] = {0x90, 0x97, 0xDD, 0xE2, 0xE6, 0xE7, 0xEA, 0xFC, 0xFD, 0xFF};
    return rng_() % 4 ? data_byte() : commands[rng_() % std::size(commands)];
  }

  mmd_testing::bytes pair() {
    const unsigned r = rng_() % 8;
    if (r == 0) return end_message({0xF7});
    if (r == 1) return end_message({data_byte(), 0xF7});
    return {data_byte(), data_byte()};
  }

  mmd_testing::bytes end_message(mmd_testing::bytes group) {
    in_exclusive_ = false;
    byte0_ = 0x98;  // the 0x98 event is back in the register
    return group;
  }

  mmd_testing::bytes compressed(unsigned mask) {
    // While the register holds a 0x98 event, every event that keeps byte 0
    // would begin another message.
    if (byte0_ == 0x98) mask |= 0x08;
    mmd_testing::bytes group = {static_cast<std::uint8_t>(0x80 | mask)};
    if (mask & 0x08) group.push_back(byte0_ = data_byte());
    for (unsigned bit : {0x04u, 0x02u, 0x01u}) {
      if (mask & bit) group.push_back(any_byte());
    }
    return group;
  }

  mmd_testing::bytes event() {
    const form_weights& w = weights_;
    unsigned pick = rng_() % (w.repeat + w.compressed_one + w.compressed_more + w.plain + w.exclusive);
    if (pick < w.repeat) return byte0_ == 0x98 ? compressed(0x08) : mmd_testing::bytes{0x80};
    pick -= w.repeat;
    if (pick < w.compressed_one) return compressed(1u << (rng_() % 4));
    pick -= w.compressed_one;
    if (pick < w.compressed_more) {
      static constexpr unsigned masks[] = {0x3, 0x5, 0x6, 0x9, 0xA, 0xC, 0x7, 0xB, 0xD, 0xE, 0xF};
      return compressed(masks[rng_() % std::size(masks)]);
    }
    pick -= w.compressed_more;
    if (pick < w.plain) {
      byte0_ = first_byte();
      return {byte0_, any_byte(), any_byte(), any_byte()};
    }
    in_exclusive_ = true;
    if (byte0_ == 0x98) return {0x80};
    byte0_ = 0x98;
    if (rng_() % 2) return {0x88, 0x98};
    return {0x98, any_byte(), any_byte(), any_byte()};
  }

  std::mt19937 rng_;
  form_weights weights_;
  bool in_exclusive_ = false;
  std::uint8_t byte0_ = 0;
};

inline mmd_testing::mmd_song largest_song() {
  mmd_testing::mmd_song song;
  song.title = "Largest song";
  // The first two streams must end before offset 65535, where the last
  // stream has to begin; so they lean on the short forms.
  song.streams = {
      stream_maker(1, {.repeat = 35, .compressed_one = 45, .compressed_more = 12, .plain = 4, .exclusive = 4})
          .make(EVENTS_PER_TRACK),
      stream_maker(2, {.repeat = 20, .compressed_one = 20, .compressed_more = 5, .plain = 5, .exclusive = 50})
          .make(EVENTS_PER_TRACK),
      stream_maker(3, {.repeat = 10, .compressed_one = 15, .compressed_more = 20, .plain = 50, .exclusive = 5})
          .make(EVENTS_PER_TRACK),
  };
  for (std::size_t t = 0; t < TRACKS; ++t) {
    song.tracks[t].stream = t / 6;
    song.tracks[t].channel = static_cast<std::uint8_t>(t % 16);
  }
  return song;
}

}  // namespace bench_song
