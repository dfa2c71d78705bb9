// The run of rcpconv: command line, reading the MMD file, the optional
// plausibility test, the conversion and writing the RCP file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "messages.h"

namespace rcpconv {

// What a run does between reading the song and writing the RCP file, for
// any front end: the option letters as one option group takes them (C, M,
// N and T in either case, from the options a run starts with), the
// plausibility test when they ask for it, and the conversion of the song's
// first MMD_READ_BOUND bytes, as much as a run reads. False, with `failure`
// set to the message the program would print, when the song is refused.
bool convert_mmd_bytes(std::span<const std::uint8_t> mmd, std::string_view option_letters,
                       std::vector<std::uint8_t>& rcp, message& failure);

// The whole program; gives back the exit status, 0 or 1.
int run_rcpconv(int argc, char** argv);

}  // namespace rcpconv
