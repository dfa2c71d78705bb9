#include "part_spans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>

namespace pmd2wav {

// For gtest's messages.
std::ostream& operator<<(std::ostream& os, const sample_span& s) {
  return os << "[" << s.start << ", " << s.end << ") @" << s.pitch;
}

namespace {

// A clock of one tick a VGM sample: the writes' clocks are their samples.
constexpr std::uint32_t CLOCK = VGM_SAMPLE_RATE;
constexpr std::uint64_t S = SPAN_STEP;

logged_write put(std::uint64_t at, std::uint8_t address, std::uint8_t value, std::uint8_t port = 0) {
  return {at, port, address, value};
}

// A key-on of channel 3 while its parts own the slots `slots` (C, C1-C3).
logged_write channel3_key(std::uint64_t at, std::uint8_t value, std::array<std::uint8_t, 4> slots) {
  logged_write w = put(at, 0x28, value);
  w.channel3_slots = slots;
  return w;
}

// A write of an SSG drum.
logged_write drum(logged_write w) {
  w.maker.drum = true;
  return w;
}

song_log log_of(pmd::board board, std::vector<logged_write> writes, std::uint64_t end, std::vector<part_use> parts) {
  song_log log;
  log.board = board;
  log.clock = CLOCK;
  log.writes = std::move(writes);
  log.end_clock = end;
  log.parts = std::move(parts);
  return log;
}

// Each part's spans by its name.
std::map<std::string, std::vector<sample_span>> spans_of(const song_log& log, std::uint64_t total) {
  std::map<std::string, std::vector<sample_span>> out;
  for (part_spans& part : rendered_part_spans(log, total)) out[part.name] = std::move(part.spans);
  return out;
}

std::uint32_t cents(double octaves) { return static_cast<std::uint32_t>(std::lround(octaves * 1200.0)); }

TEST(PartSpans, Pitches) {
  EXPECT_EQ(pitch_of_fm(0x00, 0x00), 0u);
  EXPECT_EQ(pitch_of_fm(0x38, 0x00), 0u);  // a block without an F-number
  EXPECT_EQ(pitch_of_fm(0x22, 0x6a), cents(4 + std::log2(0x26a)));
  // An octave a block, and an octave as the F-number doubles.
  EXPECT_EQ(pitch_of_fm(0x2a, 0x6a), pitch_of_fm(0x22, 0x6a) + 1200);
  EXPECT_EQ(pitch_of_fm(0x02, 0x00), pitch_of_fm(0x01, 0x00) + 1200);
  EXPECT_EQ(pitch_of_fm(0xe2, 0x6a), pitch_of_fm(0x22, 0x6a));  // the bits above the block are no pitch
  EXPECT_EQ(pitch_of_ssg(0x00, 0x00), 0u);
  EXPECT_EQ(pitch_of_ssg(0x00, 0x01), 13u * 1200);
  EXPECT_EQ(pitch_of_ssg(0x01, 0x1c), cents(13 - std::log2(0x11c)));
  // Frequency falls as the period grows.
  EXPECT_EQ(pitch_of_ssg(0x00, 0x40), pitch_of_ssg(0x00, 0x80) + 1200);
  EXPECT_EQ(pitch_of_ssg(0xf1, 0x1c), pitch_of_ssg(0x01, 0x1c));  // a 12-bit period
}

TEST(PartSpans, EachKindOfPartSoundsByItsRegisters) {
  const std::uint32_t a4 = pitch_of_fm(0x22, 0x6a);
  const std::uint32_t ssg = pitch_of_ssg(0x01, 0x1c);
  using spans = std::vector<sample_span>;
  struct log_case {
    const char* what;
    song_log log;
    std::map<std::string, spans> expected;
  };
  const log_case cases[] = {
      {"FM channels, keyed and released, one held to the end",
       log_of(pmd::board::pc98_86,
              {put(0, 0xa4, 0x22), put(0, 0xa0, 0x6a), put(0, 0xa4, 0x1a, 1), put(0, 0xa0, 0x6a, 1),
               put(2 * S + 10, 0x28, 0xf0), put(3 * S, 0x28, 0xf1), put(4 * S, 0x28, 0xf4), put(5 * S + 5, 0x28, 0x00),
               put(6 * S, 0x28, 0x04)},
              10 * S, {{pmd::PART_A, "A"}, {pmd::PART_B, "B"}, {pmd::PART_D, "D"}}),
       {{"A", {{2 * S, 6 * S, a4}}}, {"B", {{3 * S, 10 * S, 0}}}, {"D", {{4 * S, 6 * S, a4 - 1200}}}}},
      {"the YM2203 has no channels 4-6",
       log_of(pmd::board::pc98_26k, {put(0, 0x28, 0xf4), put(S, 0x28, 0x04)}, 2 * S, {{pmd::PART_D, "D"}}), {{"D", {}}}},
      {"channel 3's slots, each part its own",
       log_of(pmd::board::pc98_86,
              {put(0, 0xa6, 0x22), put(0, 0xa2, 0x6a), channel3_key(0, 0x32, {0x30, 0xc0, 0, 0}),
               channel3_key(2 * S, 0xc2, {0x30, 0xc0, 0, 0})},
              4 * S, {{pmd::PART_C, "C"}, {pmd::PART_EXTENSION_1, "C1"}}),
       {{"C", {{0, 2 * S, a4}}}, {"C1", {{2 * S, 4 * S, a4}}}}},
      {"an SSG channel sounds with a volume and its tone on",
       log_of(pmd::board::pc98_86,
              {put(0, 0x00, 0x1c), put(0, 0x01, 0x01), put(0, 0x08, 0x0f), put(S, 0x07, 0x3e), put(3 * S, 0x08, 0x00)},
              4 * S, {{pmd::PART_G, "G"}}),
       {{"G", {{S, 3 * S, ssg}}}}},
      {"the SSG drums on channel 3 are K's until the SSG part writes its volume",
       log_of(pmd::board::pc98_86, {put(4 * S, 0x07, 0x1e), drum(put(4 * S, 0x0a, 0x0c)), put(6 * S, 0x0a, 0x08)}, 8 * S,
              {{pmd::PART_I, "I"}, {pmd::PART_K, "K"}}),
       {{"I", {{6 * S, 8 * S, 0}}}, {"K", {{4 * S, 6 * S, 0}}}}},
      {"a rhythm sound keyed, not one damped",
       log_of(pmd::board::pc98_86, {put(2 * S, 0x10, 0x01), put(3 * S, 0x10, 0x81)}, 8 * S, {{pmd::PART_K, "K"}}),
       {{"K", {{2 * S, 2 * S + RHYTHM_HIT, 0}}}}},
      {"the YM2203 has no rhythm sounds",
       log_of(pmd::board::pc98_26k, {put(2 * S, 0x10, 0x01)}, 8 * S, {{pmd::PART_K, "K"}}), {{"K", {}}}},
      {"notes within a step: one after the last its own span from the step on, one within it merged",
       log_of(pmd::board::pc98_86,
              {put(0, 0x28, 0xf0), put(100, 0x28, 0x00), put(300, 0x28, 0xf0), put(900, 0x28, 0x00),
               put(1000, 0x28, 0xf0), put(1100, 0x28, 0x00), put(1400, 0x28, 0xf0), put(1500, 0x28, 0x00)},
              8 * S, {{pmd::PART_A, "A"}}),
       {{"A", {{0, S, 0}, {S, 3 * S, 0}, {3 * S, 4 * S, 0}}}}},
  };
  for (const log_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = spans_of(c.log, c.log.end_clock);
    EXPECT_EQ(found.size(), c.expected.size());
    for (const auto& [name, expected] : c.expected) {
      ASSERT_TRUE(found.count(name)) << name;
      EXPECT_EQ(found.at(name), expected) << name;
    }
  }
}


// The loop's notes again for each further pass, up to the render's end:
// not a note keyed before the loop that sounds into it, and nothing past
// the end.
TEST(PartSpans, TheLoopRepeatedOverTheRender) {
  song_log log = log_of(pmd::board::pc98_86,
                        {put(2 * S, 0x28, 0xf0), put(4 * S, 0x28, 0x00), put(9 * S + 10, 0x28, 0xf0),
                         put(11 * S, 0x28, 0x00), put(12 * S, 0x28, 0xf0), put(14 * S, 0x28, 0x00),
                         put(19 * S, 0x28, 0xf0)},
                        20 * S, {{pmd::PART_A, "A"}});
  log.loop_clock = 10 * S;
  const std::vector<sample_span> once = {{2 * S, 4 * S, 0}, {9 * S, 11 * S, 0}, {12 * S, 14 * S, 0}, {19 * S, 20 * S, 0}};
  std::vector<sample_span> passes = once;
  passes.insert(passes.end(), {{22 * S, 24 * S, 0}, {29 * S, 30 * S, 0}, {32 * S, 34 * S, 0}});
  EXPECT_EQ(spans_of(log, 35 * S).at("A"), passes);
  EXPECT_EQ(spans_of(log, 20 * S).at("A"), once);
  // A render shorter than the log cuts it.
  const std::vector<sample_span> cut = {{2 * S, 4 * S, 0}, {9 * S, 11 * S, 0}, {12 * S, 13 * S, 0}};
  EXPECT_EQ(spans_of(log, 13 * S).at("A"), cut);
  // Without the loop, nothing is repeated.
  log.loop_clock.reset();
  EXPECT_EQ(spans_of(log, 35 * S).at("A"), once);
}

// The parts in the log's order, by its names, on any clock.
TEST(PartSpans, PartsInTheLogsOrderOnTheBoardsClock) {
  song_log log = log_of(pmd::board::pc98_86, {put(7'987'200, 0x28, 0xf1), put(2 * 7'987'200, 0x28, 0x01)},
                        3 * 7'987'200, {{pmd::PART_B, "B"}, {pmd::PART_A, "A"}});
  log.clock = 7'987'200;
  const std::vector<part_spans> parts = rendered_part_spans(log, 10 * VGM_SAMPLE_RATE);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "B");
  EXPECT_EQ(parts[0].spans, (std::vector<sample_span>{{VGM_SAMPLE_RATE, 2 * VGM_SAMPLE_RATE, 0}}));
  EXPECT_EQ(parts[1].name, "A");
  EXPECT_TRUE(parts[1].spans.empty());
}

}  // namespace
}  // namespace pmd2wav
