// What a step of reading or rendering a song has to say: the error that
// stopped it, and the warnings of what it did anyway.
#pragma once

#include <string>
#include <vector>

namespace pmd2wav {

// A line about a file: this, the file's name, ": " and the message.
inline constexpr char MESSAGE_PREFIX[] = "pmd2wav: ";

struct diagnostics {
  std::string error;
  std::vector<std::string> warnings;
};

// Sets the error and gives false, the result every failing step gives.
inline bool fail(diagnostics& diag, std::string error) {
  diag.error = std::move(error);
  return false;
}

}  // namespace pmd2wav
