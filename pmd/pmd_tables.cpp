#include "pmd_tables.h"

#include <cmath>

namespace pmd {

namespace {

double equal_tempered(int note, double a) { return a * std::pow(2.0, (note - 9) / 12.0); }

}  // namespace

std::uint16_t fm_fnumber(int note) {
  const double f = equal_tempered(note, 440.0);
  return static_cast<std::uint16_t>(std::lround(144.0 * f * 1048576.0 / 7987200.0 / 8.0));
}

std::uint16_t ssg_period(int note) {
  const double f = equal_tempered(note, 55.0);  // octave 1: A = 55 Hz
  return static_cast<std::uint16_t>(std::lround(124800.0 / f));
}

std::uint16_t ssg_period(int note, int octave) {
  unsigned period = ssg_period(note);
  if (octave > 0) {
    period >>= octave - 1;
    period = (period >> 1) + (period & 1);
  }
  return static_cast<std::uint16_t>(period);
}

std::uint8_t carrier_slots(int algorithm) {
  static constexpr std::array<std::uint8_t, 8> CARRIERS = {0x80, 0x80, 0x80, 0x80,
                                                           0xa0, 0xe0, 0xe0, 0xf0};
  return CARRIERS[static_cast<std::size_t>(algorithm & 7)];
}

// PMD's SSG drums are data of the driver, with no formula. These figures
// are those of PMD 4.8's effect table as transcribed in C60's PMDWin
// (gzaffin/pmdmini @ 7385224, src/pmdwin/table.cpp, D_000-D_010), put in
// this table's own form; the mixer figures there are shifted into
// channel 3's bits by the driver.
namespace {

constexpr drum_frame bass_drum[] = {
    {1, 0x5dc, 31, 54, 15, 0, 0, 127, 0},
    {8, 0x6a4, 0, 62, 16, 0x4b0, 0, 127, 0},
};
constexpr drum_frame snare_1[] = {{14, 0x190, 7, 54, 16, 0xbb8, 0, 93, -14}};
constexpr drum_frame low_tom[] = {
    {2, 0x2bc, 0, 54, 15, 0, 0, 100, 0},
    {14, 0x384, 0, 54, 16, 0x9c4, 0, 100, 0},
};
constexpr drum_frame middle_tom[] = {
    {2, 0x1f4, 5, 54, 15, 0, 0, 60, 0},
    {14, 0x26c, 0, 54, 16, 0x9c4, 0, 60, 0},
};
constexpr drum_frame high_tom[] = {
    {2, 0x12c, 0, 54, 15, 0, 0, 50, 0},
    {14, 0x190, 0, 54, 16, 0x9c4, 0, 50, 0},
};
constexpr drum_frame rim_shot[] = {{2, 0x037, 0, 62, 16, 0x12c, 0, 100, 0}};
constexpr drum_frame snare_2[] = {{16, 0x000, 15, 55, 16, 0xbb8, 0, 0, -15}};
constexpr drum_frame hihat_closed[] = {{6, 0x027, 0, 54, 16, 0x1f4, 0, 0, 0}};
constexpr drum_frame hihat_open[] = {{32, 0x027, 0, 54, 16, 0x1388, 0, 0, 0}};
constexpr drum_frame crash_cymbal[] = {{31, 0x028, 31, 54, 16, 0x1388, 0, 0, -15}};
constexpr drum_frame ride_cymbal[] = {{31, 0x01e, 0, 54, 16, 0x1388, 0, 0, 0}};

constexpr std::array<std::span<const drum_frame>, SSG_DRUM_COUNT> DRUMS = {
    bass_drum, snare_1,  low_tom,      middle_tom, high_tom,     rim_shot,
    snare_2,   hihat_closed, hihat_open, crash_cymbal, ride_cymbal};

// PMD86's rhythm sounds for the SSG drums, same source (rhydat).
constexpr std::array<rhythm_sound, SSG_DRUM_COUNT> RHYTHM_SOUNDS = {{
    {0x18, 0xdf, 0x01},  // BD, centre, 31
    {0x19, 0xdf, 0x02},  // SD
    {0x1c, 0x5f, 0x10},  // TOM, right
    {0x1c, 0xdf, 0x10},  // TOM, centre
    {0x1c, 0x9f, 0x10},  // TOM, left
    {0x1d, 0xd3, 0x20},  // RIM, 19
    {0x19, 0xdf, 0x02},  // SD
    {0x1b, 0x9c, 0x88},  // HH after dumping TOP, left, 28
    {0x1a, 0x9d, 0x04},  // TOP, left, 29
    {0x1a, 0xdf, 0x04},  // TOP, centre
    {0x1a, 0x5e, 0x04},  // TOP, right, 30
}};

}  // namespace

std::span<const drum_frame> ssg_drum(std::size_t drum) { return DRUMS[drum]; }

rhythm_sound rhythm_sound_for_drum(std::size_t drum) { return RHYTHM_SOUNDS[drum]; }

}  // namespace pmd
