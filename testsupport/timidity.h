// TiMidity++ as a peer of the end-to-end suites: it reads RCP files and
// Standard MIDI Files on its own, so what it makes of our files is a second
// opinion. It always runs on this machine, also when the program under test
// runs under a launcher.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace testsupport {

// Runs timidity with `args` in `cwd`, never under E2E_LAUNCHER.
run_result run_timidity(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// True when timidity is installed and runs.
bool have_timidity();

// The MIDI events that TiMidity schedules for `file`, from the "Midi Event"
// lines of a verbose run with an empty configuration (no sound font is
// needed), as "TIME: TYPE CH A B", TIME in output samples. Beat markers and
// time signatures are left out (for an SMF TiMidity reports two per
// signature, for an RCP file one), and so is a leading 120 BPM tempo at
// time 0 (an RCP file at 120 BPM has none); the end of track is reduced to
// its time. Events of one time are put in a fixed order that keeps the order
// of the events of one channel and note (an off before an on), so that the
// traces of an RCP file and of its SMF compare as lists.
struct midi_trace {
  std::vector<std::string> events;
  std::string log;  // everything timidity printed
  int status = -1;  // its exit status
};
midi_trace timidity_midi_events(const std::filesystem::path& dir, const std::string& file);

}  // namespace testsupport
