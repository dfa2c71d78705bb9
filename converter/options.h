// The option word of a run: which text field gets the song's title, and
// whether the input is tested for plausibility before it is converted.
#pragma once

namespace rcpconv {

inline constexpr unsigned OPT_TITLE = 0x01;      // title into the RCP title field
inline constexpr unsigned OPT_MEMO = 0x02;       // title into the memo field, unless OPT_TITLE
inline constexpr unsigned OPT_CHECK_MMD = 0x10;  // test with looks_like_mmd first

// The word at the start of a run, and the bits that the conversion sees.
inline constexpr unsigned OPT_START = OPT_TITLE;
inline constexpr unsigned OPT_CONVERSION_MASK = 0x0F;

}  // namespace rcpconv
