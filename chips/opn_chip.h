// The FM sound chips of the PC-98's sound boards: the YM2203 (OPN) of the
// PC-9801-26K and the YM2608 (OPNA) of the PC-9801-86, driven by register
// writes and read out as samples at the chip's own output rate. Nothing here
// knows of a song format or a driver: a caller writes registers at a time and
// asks for the samples up to the next write.
//
// Modelled: the FM unit whole (phase generator with detune and multiple,
// envelope generator with key scaling and SSG-EG, the log-sine and exponent
// arithmetic, feedback, the eight algorithms, channel 3's special and CSM
// modes, the YM2608's LFO, panning and six-channel mode, Timers A and B with
// their flags), the SSG (ssg.h) and the YM2608's rhythm unit (rhythm.h), all
// in integer arithmetic, the same on every platform. The YM2203's output
// passes its board DAC's 10-bit mantissa. Not modelled: the YM2608's ADPCM
// unit (port 1, 00h-10h) and its I/O ports; the busy flag and IRQ line
// (read_status() gives the timer flags alone); prescaler changes (2Dh-2Fh
// are recorded, the default FM / 6, SSG / 4 stays in force).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace chips {

enum class chip_type { ym2203, ym2608 };

inline constexpr std::uint32_t YM2203_CLOCK = 3'993'600;  // PC-9801-26K
inline constexpr std::uint32_t YM2608_CLOCK = 7'987'200;  // PC-9801-86

// One output sample of the chip, its three sources apart so that a caller can
// balance them: FM and rhythm as the chip's stereo bus gives them (the YM2203
// is mono: left and right alike), the SSG as its one analogue sum. Each source
// in its own unit: FM is the chip's 16-bit bus, clamped to -32768..32767 (a
// lone carrier at TL 0 peaks near 8,168 on the YM2203, which sums its
// carriers at 14 bits, and near 4,084 on the YM2608, which halves each
// carrier before its L/R routing); the SSG and rhythm units as ssg.h and
// rhythm.h give them.
struct chip_sample {
  std::int32_t fm_left = 0;
  std::int32_t fm_right = 0;
  std::int32_t ssg = 0;
  std::int32_t rhythm_left = 0;
  std::int32_t rhythm_right = 0;
};

// The six rhythm sounds of the YM2608 (bass drum, snare, top cymbal, hi-hat,
// tom, rim shot, in that order), each as 16-bit mono PCM at its own rate in
// Hz (the chip's ROM plays the tom and the rim shot at half the others'
// rate; WAV files carry theirs). Empty when the sounds were not supplied: the
// rhythm unit is then silent.
struct rhythm_sounds {
  std::array<std::vector<std::int16_t>, 6> pcm;
  std::array<double, 6> rate{};
};

struct opn_chip;  // defined in opn_chip_state.h (include it to own one); plain data, copyable

// Samples per second the chip gives at `clock`: clock / 72 for the YM2203,
// clock / 144 for the YM2608 (55,466.67 Hz on both boards).
double output_rate(chip_type type, std::uint32_t clock);

// The chip as after its reset line.
void reset_chip(opn_chip& chip, chip_type type, std::uint32_t clock);

// The rhythm unit's sounds (YM2608 only; ignored on the YM2203), read
// only: chips playing side by side may share them.
void set_rhythm_sounds(opn_chip& chip, std::shared_ptr<const rhythm_sounds> sounds);

// Writes `value` to register `address` of `port` (0, or 1 for the YM2608's
// registers 100h-1FFh). Writes to registers the chip does not have are
// ignored, as are the YM2608's ADPCM registers (port 1, 00h-10h). Each write
// takes effect at once, between two samples (a key-off and a key-on written
// together restart the envelope, as the chip's write spacing makes them).
void write_register(opn_chip& chip, int port, std::uint8_t address, std::uint8_t value);

// The status register: the timer flags (bit 0 Timer A, bit 1 Timer B).
std::uint8_t read_status(const opn_chip& chip);

// Advances the chip by out.size() output samples and gives them. The timers
// advance with the samples.
void render(opn_chip& chip, std::span<chip_sample> out);

// True once a rhythm key-on found no sounds to play (for one warning).
bool rhythm_played_silent(const opn_chip& chip);

}  // namespace chips
