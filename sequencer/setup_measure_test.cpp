#include "setup_measure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "control_builder.h"
#include "convert.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace rcp2smf {
namespace {

using namespace rcp2smf::testing;
using bytes = std::vector<std::uint8_t>;

TEST(SetupMeasure, LengthIsWholeMeasuresOfTheSongsBeat) {
  struct case_t {
    std::uint16_t timebase;
    std::uint8_t numerator, denominator;
    bool valid;
    std::size_t messages;
    std::uint32_t expected;
  };
  const case_t cases[] = {
      {48, 4, 4, true, 172, 192},  {480, 4, 4, true, 172, 1920}, {48, 3, 4, true, 100, 144},  // three quarters for 3/4
      {48, 6, 8, true, 100, 144},                                                             // and for 6/8
      {48, 2, 4, true, 100, 192},                                // two measures make four quarters
      {48, 3, 8, true, 100, 216},                                // three of 72 ticks reach four quarters
      {48, 5, 4, true, 100, 240},                                // one measure longer than four quarters
      {48, 2, 2, true, 100, 192},  {48, 4, 4, true, 200, 384},   // a tick for each message
      {48, 3, 4, true, 172, 288},  {48, 4, 0, false, 100, 192},  // no time signature: 4/4
      {48, 0, 4, false, 100, 192}, {1, 1, 8, true, 3, 4},        // measures shorter than a tick count as one tick
      {1, 4, 4, true, 172, 172},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(setup_length(c.timebase, c.numerator, c.denominator, c.messages, c.valid), c.expected)
        << c.timebase << " " << int(c.numerator) << "/" << int(c.denominator) << " " << c.messages;
  }
}

TEST(SetupMeasure, CostIsTransmissionAndTheModulesWait) {
  struct case_t {
    bytes message;
    bool extra_wait;
    std::uint64_t expected;
  };
  bytes gs_reset(GS_RESET.begin(), GS_RESET.end());
  bytes mt32_reset(MT32_RESET.begin(), MT32_RESET.end());
  auto mt32 = [](std::uint8_t high) { return roland_dt1(MODEL_MT32, address_of(high, 0, 0), bytes{1, 2, 3}); };
  auto gs = [](std::uint8_t high, std::uint8_t middle, std::uint8_t low) {
    return roland_dt1(MODEL_GS, address_of(high, middle, low), bytes{0});
  };
  const case_t cases[] = {
      {gs_reset, true, 11 * 320 + 50'000},
      {gs_reset, false, 11 * 320 + 50'000},
      {mt32_reset, true, 11 * 320 + 420'000},
      {mt32_reset, false, 11 * 320 + 50'000},
      {mt32(0x01), true, 13 * 320 + 40'000},
      {mt32(0x08), true, 13 * 320 + 40'000},  // timbre memory
      {mt32(0x20), true, 13 * 320 + 40'000},
      {mt32(0x08), false, 13 * 320 + 20'000},
      {mt32(0x00), true, 13 * 320 + 20'000},
      {mt32(0x21), true, 13 * 320 + 20'000},
      {mt32(0x10), true, 13 * 320 + 40'000},  // LA system
      {mt32(0x50), true, 13 * 320 + 20'000},  // PCM
      {gs(0x40, 0x00, 0x04), true, 11 * 320 + 20'000},
      {gs(0x40, 0x01, 0x7F), true, 11 * 320 + 20'000},
      {gs(0x48, 0x00, 0x7F), true, 11 * 320 + 20'000},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(message_cost(c.message, c.extra_wait), c.expected) << hex_bytes(c.message) << " " << c.extra_wait;
  }
}

TEST(SetupMeasure, PacingShareTicksByNeed) {
  struct case_t {
    std::vector<std::uint64_t> costs;
    std::uint32_t length;
    std::vector<std::uint32_t> expected;
  };
  const case_t cases[] = {
      {{10, 10, 10}, 6, {2, 2, 2}},
      {{10, 20, 30}, 12, {2, 4, 6}},
      // A tick left over that not all the equally needy could share.
      {{10, 10, 10}, 7, {2, 2, 2}},
      // The neediest gets the ticks the rounding left.
      {{10, 10, 31}, 6, {1, 1, 4}},
      // Every message a tick at least, taken from the one that needs least.
      {{1000, 1, 1}, 3, {1, 1, 1}},
      {{1000, 1, 1, 1}, 6, {3, 1, 1, 1}},
      // Taking from the least needy reaches a one-tick message that needs
      // exactly as much; the tick it loses comes back to it first.
      {{1, 1, 2, 4}, 4, {1, 1, 1, 1}},
  };
  for (const case_t& c : cases) {
    std::vector<std::uint32_t> ticks = pace_messages(c.costs, c.length);
    EXPECT_EQ(ticks, c.expected) << ::testing::PrintToString(c.costs) << " in " << c.length;
  }
}

rcp_song song_header(std::uint16_t timebase = 48, std::uint16_t tempo = 120) {
  rcp_song song;
  song.timebase = timebase;
  song.tempo = tempo;
  return song;
}

std::uint32_t ticks_taken(const setup_measure& setup) { return setup.paced_ticks; }

// A CM6 and a GSD at 48 ticks per quarter, 120 BPM, 4/4: the setup measure
// the sequencer's model gives, with and without the resets and the longer
// MT-32 waits.
TEST(SetupMeasure, ACM6AndAGSDFillOneMeasureAtASlowerTempo) {
  bytes cm6 = build_cm6();
  bytes gsd = build_gsd();
  struct case_t {
    bool reset_and_wait;
    std::size_t messages;
    std::uint32_t tempo;
    std::uint32_t paced;
  };
  const case_t cases[] = {
      {true, 172, 0x594C00, 177},
      {false, 170, 0x4AA600, 0},
  };
  for (const case_t& c : cases) {
    control_files files;
    files[control_slot::cm6] = control_file_bytes{"SONG.CM6", cm6};
    files[control_slot::gsd_a] = control_file_bytes{"SONG.GSD", gsd};
    files.reset = c.reset_and_wait;
    files.extra_wait = c.reset_and_wait;
    std::vector<std::string> warnings;
    setup_measure setup = plan_setup(files, song_header(), warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(setup.messages.size(), c.messages);
    EXPECT_EQ(setup.length, 192u);
    EXPECT_EQ(setup.tempo, c.tempo);
    EXPECT_TRUE(setup.slowed);
    EXPECT_EQ(setup.song_tempo, 500'000u);
    EXPECT_FALSE(setup.port_b);
    if (c.paced != 0) {
      EXPECT_EQ(ticks_taken(setup), c.paced);
    }
    // In order, each at or after the one before, within the measure.
    for (std::size_t i = 1; i < setup.messages.size(); ++i) {
      EXPECT_LE(setup.messages[i - 1].tick, setup.messages[i].tick);
    }
    EXPECT_LE(setup.paced_ticks, setup.length);
  }
}

TEST(SetupMeasure, ListsResetsAndFilesInSendingOrder) {
  bytes cm6 = build_cm6();
  bytes mtd = build_mtd();
  bytes gsd = build_gsd();
  bytes gsd_b = build_gsd();
  gsd_b[0x24] = 0x55;  // master volume of port B
  std::vector<sysex_message> cm6_list = messages_of(control_kind::cm6, cm6);
  std::vector<sysex_message> mtd_list = messages_of(control_kind::mtd, mtd);
  std::vector<sysex_message> gsd_list = messages_of(control_kind::gsd, gsd);
  std::vector<sysex_message> gsd_b_list = messages_of(control_kind::gsd, gsd_b);
  sysex_message gs_reset(GS_RESET.begin(), GS_RESET.end());
  sysex_message mt32_reset(MT32_RESET.begin(), MT32_RESET.end());

  auto listed = [](const setup_measure& setup, bool port_b) {
    std::vector<sysex_message> out;
    for (const setup_message& m : setup.messages) {
      if (m.port_b == port_b) out.push_back(m.bytes);
    }
    return out;
  };
  auto joined = [](std::initializer_list<const std::vector<sysex_message>*> lists) {
    std::vector<sysex_message> out;
    for (auto* list : lists) out.insert(out.end(), list->begin(), list->end());
    return out;
  };
  std::vector<sysex_message> gs_reset_list{gs_reset};
  std::vector<sysex_message> mt32_reset_list{mt32_reset};

  {
    control_files files;
    files[control_slot::gsd_a] = control_file_bytes{"A.GSD", gsd};
    files[control_slot::gsd_b] = control_file_bytes{"B.GSD", gsd_b};
    files[control_slot::cm6] = control_file_bytes{"S.CM6", cm6};
    std::vector<std::string> warnings;
    setup_measure setup = plan_setup(files, song_header(), warnings);
    EXPECT_TRUE(setup.port_b);
    EXPECT_EQ(listed(setup, false), joined({&gs_reset_list, &gsd_list, &mt32_reset_list, &cm6_list}));
    EXPECT_EQ(listed(setup, true), joined({&gs_reset_list, &gsd_b_list}));
    // Port B's reset at tick 0 beside port A's, its setup where the one
    // list gives it: after port A's GSD, before the MT-32 reset.
    const setup_message& b_reset = setup.messages.front();
    EXPECT_TRUE(b_reset.port_b);
    EXPECT_EQ(b_reset.tick, 0u);
    std::uint32_t last_a_gs = 0, first_b = 0, mt32_reset_tick = 0;
    for (std::size_t i = 1; i < setup.messages.size(); ++i) {
      const setup_message& m = setup.messages[i];
      if (m.bytes == mt32_reset) mt32_reset_tick = m.tick;
      if (m.port_b && first_b == 0) first_b = m.tick;
      if (!m.port_b && m.bytes[3] == MODEL_GS) last_a_gs = m.tick;
    }
    EXPECT_LT(last_a_gs, first_b);
    EXPECT_LT(first_b, mt32_reset_tick);
    // 1 + 68 + 68 + 1 + 102 messages: two measures of 192 give each a tick.
    EXPECT_EQ(setup.length, 384u);
  }
  {
    // Without resets; an MTD goes to the MT-32 in place of the CM6.
    control_files files;
    files[control_slot::gsd_a] = control_file_bytes{"A.GSD", gsd};
    files[control_slot::cm6] = control_file_bytes{"S.CM6", cm6};
    files[control_slot::mtd] = control_file_bytes{"S.MTD", mtd};
    files.reset = false;
    std::vector<std::string> warnings;
    setup_measure setup = plan_setup(files, song_header(), warnings);
    EXPECT_EQ(listed(setup, false), joined({&gsd_list, &mtd_list}));
    EXPECT_TRUE(listed(setup, true).empty());
  }
  {
    // Only port B's GSD: both GS modules reset.
    control_files files;
    files[control_slot::gsd_b] = control_file_bytes{"B.GSD", gsd_b};
    std::vector<std::string> warnings;
    setup_measure setup = plan_setup(files, song_header(), warnings);
    EXPECT_EQ(listed(setup, false), gs_reset_list);
    EXPECT_EQ(listed(setup, true), joined({&gs_reset_list, &gsd_b_list}));
  }
}

TEST(SetupMeasure, FilesNotOfTheirKindAreLeftOutWithAWarning) {
  bytes cm6 = build_cm6();
  bytes gsd = build_gsd();
  bytes short_gsd(gsd.begin(), gsd.begin() + 0x100);
  control_files files;
  files[control_slot::gsd_a] = control_file_bytes{"SONG.GSD", short_gsd};
  files[control_slot::gsd_b] = control_file_bytes{"CM6.GSD", cm6};
  files[control_slot::cm6] = control_file_bytes{"SONG.CM6", cm6};
  std::vector<std::string> warnings;
  setup_measure setup = plan_setup(files, song_header(), warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"control file SONG.GSD: too short for a GSD file: 256 of 2673 bytes",
                                                "control file CM6.GSD: not a GSD file"}));
  EXPECT_EQ(setup.messages.size(), 1u + 102u);
  EXPECT_FALSE(setup.port_b);

  control_files none;
  none[control_slot::cm6] = control_file_bytes{"BAD.CM6", gsd};
  warnings.clear();
  setup = plan_setup(none, song_header(), warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"control file BAD.CM6: not a CM6 file"}));
  EXPECT_EQ(setup.length, 0u);
  EXPECT_TRUE(setup.messages.empty());
}

TEST(SetupMeasure, DelayingABodyLengthensItsFirstDelta) {
  struct case_t {
    bytes first_block;
    std::uint32_t ticks;
    bool delayed;
    bytes expected;
  };
  const case_t cases[] = {
      {{0x00, 0x90, 0x3C, 0x64}, 192, true, {0x81, 0x40, 0x90, 0x3C, 0x64}},
      {{0x81, 0x00, 0x90, 0x3C, 0x64}, 0x7F, true, {0x81, 0x7F, 0x90, 0x3C, 0x64}},
      {{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}, 0, true, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}},
      {{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}, 1, false, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}},
      {{0x80, 0x80}, 1, false, {0x80, 0x80}},  // the delta runs off the block
      {{}, 1, false, {}},
  };
  for (const case_t& c : cases) {
    std::vector<bytes> body{c.first_block, bytes{0x00, 0xFF, 0x2F, 0x00}};
    std::size_t size = c.first_block.size() + 4;
    EXPECT_EQ(delay_body(body, size, c.ticks), c.delayed) << hex_bytes(c.first_block);
    EXPECT_EQ(body.front(), c.expected) << hex_bytes(c.first_block);
    EXPECT_EQ(size, c.expected.size() + 4);
  }
}

// Conversions with a setup.

smf_file converted(const bytes& song, const control_files& files, std::vector<std::string>* warnings = nullptr) {
  conversion out;
  play_options options;
  EXPECT_TRUE(convert_rcp_to_smf(song, options, out, files)) << out.diag.error;
  if (warnings) *warnings = out.diag.warnings;
  smf_file smf;
  std::string error;
  EXPECT_TRUE(read_smf(joined_smf(out), smf, error)) << error;
  return smf;
}

bytes converted_bytes(const bytes& song, const control_files& files) {
  conversion out;
  EXPECT_TRUE(convert_rcp_to_smf(song, play_options{}, out, files)) << out.diag.error;
  return joined_smf(out);
}

std::vector<std::string> tempos(const std::vector<smf_event>& track) {
  std::vector<std::string> out;
  for (const std::string& line : timeline(track)) {
    if (line.find("FF 51") != std::string::npos) out.push_back(line);
  }
  return out;
}

std::size_t sysex_count(const std::vector<smf_event>& track) {
  std::size_t count = 0;
  for (const smf_event& event : track) count += event.bytes.front() == 0xF0;
  return count;
}

TEST(SetupMeasure, SongFollowsTheSetupWithItsTempoMapShifted) {
  song_description description;
  description.title = "setup";
  // A note at 0, a tempo change (x2) at 96, another note at 96.
  description.tracks.push_back(track_of(0, {note(60, 96, 48, 100), tempo(128, 0, 0), note(62, 48, 48, 100)}));
  bytes song = build_rcp(description);
  bytes cm6 = build_cm6();
  bytes gsd = build_gsd();
  control_files files;
  files[control_slot::cm6] = control_file_bytes{"SONG.CM6", cm6};
  files[control_slot::gsd_a] = control_file_bytes{"SONG.GSD", gsd};

  smf_file plain = converted(song, {});
  smf_file smf = converted(song, files);
  ASSERT_EQ(plain.tracks.size(), 2u);
  ASSERT_EQ(smf.tracks.size(), 3u);
  // Conductor: the setup's tempo, the song's where the messages end, the
  // song's change 192 ticks late.
  EXPECT_EQ(tempos(plain.tracks[0]), (std::vector<std::string>{"0: FF 51 03 07 A1 20", "96: FF 51 03 03 D0 90"}));
  EXPECT_EQ(tempos(smf.tracks[0]),
            (std::vector<std::string>{"0: FF 51 03 59 4C 00", "177: FF 51 03 07 A1 20", "288: FF 51 03 03 D0 90"}));
  // The setup track: its name, 172 messages, its end at the measure's end.
  const std::vector<smf_event>& setup = smf.tracks[1];
  EXPECT_EQ(timeline(setup).front(),
            "0: FF 03 17 53 79 73 45 78 20 66 72 6F 6D 20 63 6F 6E 74 72 6F 6C 20 66 69 6C 65");
  EXPECT_EQ(sysex_count(setup), 172u);
  EXPECT_EQ(timeline(setup)[1], "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7");
  EXPECT_EQ(timeline(setup).back(), "192: FF 2F 00");
  // The song, 192 ticks late.
  std::vector<std::string> notes = midi_timeline(plain.tracks[1]);
  std::vector<std::string> shifted = midi_timeline(smf.tracks[2]);
  ASSERT_EQ(notes.size(), shifted.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    std::size_t colon = notes[i].find(':');
    std::uint32_t tick = static_cast<std::uint32_t>(std::stoul(notes[i].substr(0, colon)));
    EXPECT_EQ(shifted[i], std::to_string(tick + 192) + notes[i].substr(colon));
  }
  EXPECT_EQ(timeline(smf.tracks[0]).back(), timeline(smf.tracks[2]).back());
}

TEST(SetupMeasure, WithoutFilesTheSongIsConvertedAsItStands) {
  bytes song = build_rcp({note(60, 48, 48, 100)});
  conversion out;
  ASSERT_TRUE(convert_rcp_to_smf(song, play_options{}, out));
  bytes expected = joined_smf(out);
  EXPECT_EQ(converted_bytes(song, {}), expected);
  // Files that are left out leave no trace but their warning.
  bytes gsd = build_gsd();
  control_files bad;
  bad[control_slot::cm6] = control_file_bytes{"SONG.CM6", gsd};
  EXPECT_EQ(converted_bytes(song, bad), expected);
  std::vector<std::string> warnings;
  converted(song, bad, &warnings);
  EXPECT_EQ(warnings, (std::vector<std::string>{"control file SONG.CM6: not a CM6 file"}));
}

TEST(SetupMeasure, PortBsGSDGoesOnItsOwnTrackAndTheSongNamesItsPorts) {
  bytes song = build_rcp({note(60, 48, 48, 100)});
  bytes gsd = build_gsd();
  control_files files;
  files[control_slot::gsd_a] = control_file_bytes{"A.GSD", gsd};
  files[control_slot::gsd_b] = control_file_bytes{"B.GSD", gsd};
  smf_file smf = converted(song, files);
  ASSERT_EQ(smf.tracks.size(), 4u);
  std::vector<std::string> a = timeline(smf.tracks[1]);
  std::vector<std::string> b = timeline(smf.tracks[2]);
  EXPECT_EQ(a[1], "0: FF 21 01 00");
  EXPECT_EQ(b[1], "0: FF 21 01 01");
  EXPECT_EQ(a[2], "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7");
  EXPECT_EQ(b[2], "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7");
  EXPECT_EQ(sysex_count(smf.tracks[1]), 69u);
  EXPECT_EQ(sysex_count(smf.tracks[2]), 69u);
  EXPECT_EQ(a.back(), "192: FF 2F 00");
  EXPECT_EQ(b.back(), "192: FF 2F 00");
  // The song's track names its port, as the setup's tracks do.
  std::vector<std::string> notes = timeline(smf.tracks[3]);
  EXPECT_EQ(notes[0], "0: FF 21 01 00");
  EXPECT_EQ(notes[1], "192: 90 3C 64");

  // Port B's GSD alone, without resets: port A has no track.
  control_files only_b;
  only_b[control_slot::gsd_b] = control_file_bytes{"B.GSD", gsd};
  only_b.reset = false;
  smf = converted(song, only_b);
  ASSERT_EQ(smf.tracks.size(), 3u);
  EXPECT_EQ(timeline(smf.tracks[1])[1], "0: FF 21 01 01");
  EXPECT_EQ(sysex_count(smf.tracks[1]), 68u);
  EXPECT_EQ(timeline(smf.tracks[2])[0], "0: FF 21 01 00");
}

TEST(SetupMeasure, MeasureFollowsTheHeadersBeat) {
  bytes cm6 = build_cm6();
  control_files files;
  files[control_slot::cm6] = control_file_bytes{"S.CM6", cm6};
  struct case_t {
    std::uint8_t numerator, denominator;
    std::string first_note;
  };
  const case_t cases[] = {
      {4, 4, "192: 90 3C 64"}, {3, 4, "144: 90 3C 64"},
      {6, 8, "144: 90 3C 64"}, {4, 0, "192: 90 3C 64"},  // no time signature
      {7, 4, "336: 90 3C 64"},
  };
  for (const case_t& c : cases) {
    song_description description;
    description.beat_numerator = c.numerator;
    description.beat_denominator = c.denominator;
    description.tracks.push_back(track_of(0, {note(60, 48, 48, 100)}));
    smf_file smf = converted(build_rcp(description), files);
    ASSERT_EQ(smf.tracks.size(), 3u);
    EXPECT_EQ(midi_timeline(smf.tracks[2]).front(), c.first_note) << int(c.numerator) << "/" << int(c.denominator);
  }
}

// Over a setup the header's beat stands at tick 0, the measures' own time
// signatures follow from the song's start on (the first only when it is not
// the header's), and the song's tempos after the setup's count as they do
// without one: only those that change the tempo in force.
TEST(SetupMeasure, TimeSignaturesAndTemposOfTheSongFollowTheSetup) {
  bytes cm6 = build_cm6();
  bytes gsd = build_gsd();
  control_files files;
  files[control_slot::cm6] = control_file_bytes{"S.CM6", cm6};
  files[control_slot::gsd_a] = control_file_bytes{"S.GSD", gsd};
  auto signatures = [](const std::vector<smf_event>& track) {
    std::vector<std::string> out;
    for (const std::string& line : timeline(track)) {
      if (line.find("FF 58") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  struct case_t {
    const char* what;
    std::vector<rcp_event> events;
    std::vector<std::string> signatures;
    std::vector<std::string> tempos;
  };
  const case_t cases[] = {
      {"4/4 then 3/4, the tempo set again to itself",
       {tempo(64), note(60, 192, 48, 100), measure_end(), rest(144), measure_end()},
       {"0: FF 58 04 04 02 18 08", "384: FF 58 04 03 02 18 08"},
       {"0: FF 51 03 59 4C 00", "177: FF 51 03 07 A1 20"}},
      {"3/4 from the start, the tempo doubled at once",
       {tempo(128), note(60, 144, 48, 100), measure_end(), rest(144), measure_end()},
       {"0: FF 58 04 04 02 18 08", "192: FF 58 04 03 02 18 08"},
       {"0: FF 51 03 59 4C 00", "177: FF 51 03 07 A1 20", "192: FF 51 03 03 D0 90"}},
  };
  for (const case_t& c : cases) {
    song_description description;
    description.tracks.push_back(track_of(0, c.events));
    smf_file smf = converted(build_rcp(description), files);
    ASSERT_EQ(smf.tracks.size(), 3u) << c.what;
    EXPECT_EQ(signatures(smf.tracks[0]), c.signatures) << c.what;
    EXPECT_EQ(tempos(smf.tracks[0]), c.tempos) << c.what;
    EXPECT_EQ(midi_timeline(smf.tracks[2]).front(), "192: 90 3C 64") << c.what;
  }
}

TEST(SetupMeasure, TheSongKeepsItsBudgetsAfterTheSetup) {
  bytes cm6 = build_cm6();
  control_files files;
  files[control_slot::cm6] = control_file_bytes{"S.CM6", cm6};
  bytes song = build_rcp({note(60, 100, 10, 100)});
  play_options options;
  options.max_tick = 192 + 100;
  conversion out;
  EXPECT_TRUE(convert_rcp_to_smf(song, options, out, files)) << out.diag.error;
  options.max_tick = 192 + 99;
  EXPECT_FALSE(convert_rcp_to_smf(song, options, out, files));
  EXPECT_TRUE(out.smf.empty());
}

}  // namespace
}  // namespace rcp2smf
