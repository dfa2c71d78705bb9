/*
 * Builds the sample's bytes in memory from short tables of notes. The part functions return event
 * lists, which tune_mmd() encodes as streams and gives to tracks by stream position; archive()
 * then packs the tune beside the other entries. The parts stay together only because each list
 * adds up to 8 bars of 192 ticks, 1536 in all.
 */
#include "sample.h"

#include "archive_writer.h"
#include "mmd_encode.h"
#include "mmd_song.h"

namespace sample {
namespace {

using mmd_testing::command;
using mmd_testing::exclusive;
using mmd_testing::mmd_item;
using mmd_testing::note;

// Note numbers.
constexpr std::uint8_t F2 = 41, G2 = 43, A2 = 45, C3 = 48;
constexpr std::uint8_t A4 = 69, C5 = 72, D5 = 74, E5 = 76, G5 = 79, A5 = 81;
constexpr std::uint8_t KICK = 36, SNARE = 38, HAT = 42;

// RCP commands: control change (controller, value) and program change.
constexpr std::uint8_t CONTROL = 0xEB, PROGRAM = 0xEC, TRACK_EXCLUSIVE = 0x98;

// A melody note of `step` ticks, held slightly shorter than its step.
mmd_item tone(std::uint8_t key, std::uint8_t step, std::uint8_t velocity = 96) {
  // Integer division sets the gap: a step of 24 is held 22 ticks and 144 is held 132, while a step
  // under 12 is not shortened.
  return note(key, step, static_cast<std::uint8_t>(step - step / 12), velocity);
}

// The setup events have step 0, so the first note falls on tick 0. In the exclusive, the 0x41
// before F7 is a checksum: 40, 00, 7F and 00 add up to 0xBF, and 0x41 more makes 0x100, whose low
// seven bits are zero.
std::vector<mmd_item> melody() {
  std::vector<mmd_item> track = {
      // F0 41 10 42 12 40 00 7F 00 41 F7: GS reset
      exclusive({TRACK_EXCLUSIVE, 0, 0, 0},
                {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
      command(CONTROL, 0, 7, 100),
      command(PROGRAM, 0, 73, 0),
  };
  const std::vector<mmd_item> phrase = {
      tone(E5, 24), tone(G5, 24), tone(A5, 48), tone(G5, 24), tone(E5, 24), tone(D5, 48),
      tone(C5, 24), tone(D5, 24), tone(E5, 48), tone(D5, 24), tone(C5, 24), tone(A4, 48),
      tone(C5, 24), tone(E5, 24), tone(G5, 48), tone(A5, 24), tone(G5, 24), tone(E5, 48),
      tone(D5, 24), tone(E5, 24), tone(C5, 144, 88),
  };
  for (int pass = 0; pass < 2; ++pass) track.insert(track.end(), phrase.begin(), phrase.end());
  return track;
}

std::vector<mmd_item> bass() {
  std::vector<mmd_item> track = {command(CONTROL, 0, 7, 110), command(PROGRAM, 0, 33, 0)};
  // Fourteen steps of 48 make 672 ticks; the closing C3 of 96 brings a pass to 768, the length of
  // one melody phrase.
  const std::vector<std::uint8_t> roots = {C3, C3, C3, C3, A2, A2, A2, A2,
                                           F2, F2, G2, G2, G2, G2};
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint8_t key : roots) track.push_back(note(key, 48, 40, 90));
    track.push_back(note(C3, 96, 90, 90));
  }
  return track;
}

std::vector<mmd_item> drums() {
  std::vector<mmd_item> track;
  // Step 0 does not advance the time, so a kick or snare sounds together with the hat after it.
  // The eight hats of 24 alone fill the bar's 192 ticks, with kicks at 0, 96 and 120 and snares at
  // 48 and 144.
  const mmd_item kick = note(KICK, 0, 6, 110), snare = note(SNARE, 0, 6, 100);
  const mmd_item hat = note(HAT, 24, 6, 70);
  for (int bar = 0; bar < 8; ++bar) {
    const std::vector<mmd_item> pattern = {kick, hat, hat, snare, hat, hat,
                                           kick, hat, kick, hat, snare, hat, hat};
    track.insert(track.end(), pattern.begin(), pattern.end());
  }
  return track;
}

}  // namespace

std::vector<std::uint8_t> tune_mmd() {
  mmd_testing::mmd_song song;
  song.tempo = 112;
  song.title = "Morning Lane";
  song.streams = {mmd_testing::encode_stream(melody()), mmd_testing::encode_stream(bass()),
                  mmd_testing::encode_stream(drums()), mmd_testing::mmd_stream{}};
  // Every track first gets stream 3, the empty one. The three assignments below replace that for
  // the sounding tracks, so they must come after the loop.
  for (std::size_t t = 0; t < song.tracks.size(); ++t) {
    song.tracks[t] = {.channel = 0, .key_shift = 0, .stream = 3, .offset = {}};
  }
  song.tracks[0] = {.channel = 0, .key_shift = 0, .stream = 0, .offset = {}};
  song.tracks[1] = {.channel = 1, .key_shift = 0, .stream = 1, .offset = {}};
  song.tracks[2] = {.channel = 9, .key_shift = 0, .stream = 2, .offset = {}};
  mmd_testing::bytes file = mmd_testing::build_mmd(song);
  // The game's files fill their last 256-byte block with zero bytes.
  file.resize((file.size() + 255) / 256 * 256, 0);
  return file;
}

std::string jingle() {
  std::string data = "\x01\x1A\x00\x18\x00";
  for (int i = 0; i < 6; ++i) {
    data += static_cast<char>(0x30 + i);
    data += "\x86\x0C\x88\x18";
  }
  data += "\x80";
  return data;
}

std::string archive() {
  const std::vector<std::uint8_t> song = tune_mmd();
  varnox::testing::archive_description archive;
  // The tune is copied by its range, not as a C string, so its zero bytes are kept.
  archive.entries = {
      {.name = "TUNE.MMD", .content = std::string(song.begin(), song.end()), .coded = true},
      {.name = "JINGLE.M", .content = jingle(), .coded = false},
      {.name = "README.TXT", .content = "Sample archive for the TH02 music tools.\r\n"},
  };
  return varnox::testing::build_archive(archive);
}

}  // namespace sample
