// The run of rcpconv: command line, reading the MMD file, the optional
// plausibility test, the conversion and writing the RCP file.
#pragma once

namespace rcpconv {

// The whole program; gives back the exit status, 0 or 1.
int run_rcpconv(int argc, char** argv);

}  // namespace rcpconv
