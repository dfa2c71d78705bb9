// What reading or converting a song had to say, how rcp2smf begins the
// line it says it in, and its words wherever memory runs out.
#pragma once

#include <string>
#include <vector>

#include "common/io_text.h"

namespace rcp2smf {

// Which of a conversion's budgets (play_options) stopped it, if one did.
enum class budget_reached { none, events, smf_bytes };

// `error` when it failed, `warnings` (formatted text without the file
// name) in any case.
struct diagnostics {
  std::string error;
  std::vector<std::string> warnings;
  budget_reached budget = budget_reached::none;  // why `error`, when a budget
};

// A line about a file: this, the file's name, ": " and the message.
inline constexpr char MESSAGE_PREFIX[] = "rcp2smf: ";

// The message of a song, a control file or a run that memory ran out for:
// the words of common/io_text.h.
using th02::NOT_ENOUGH_MEMORY;

}  // namespace rcp2smf
