// The SSG (AY-3-8910 compatible) part of the YM2203 and YM2608: three square
// wave channels, a noise generator, the mixer and the envelope generator.
#pragma once

#include <cstdint>
#include <span>

namespace chips {

struct ssg_state {
  // defined by the SSG's implementation
};

void reset_ssg(ssg_state& ssg);

// Register 0x00-0x0F.
void write_ssg(ssg_state& ssg, std::uint8_t address, std::uint8_t value);

// The SSG's generator steps 4.5 times per chip output sample on both chips
// (master clock / 16 on the YM2203, / 32 on the YM2608, against / 72 and
// / 144): gives out.size() output samples, the three channels summed.
void render_ssg(ssg_state& ssg, std::span<std::int32_t> out);

}  // namespace chips
