// Messages of the run on standard error. Standard output is flushed first,
// so a progress line stands before the failure it leads to even when both
// streams go to one file.
#pragma once

#include <cstdio>

namespace varnox {

// Writes `text` as it stands.
void report_message(std::FILE* out, std::FILE* err, const char* text);

// Writes "<word>: <the platform's text for errnum>\n".
void report_error(std::FILE* out, std::FILE* err, const char* word, int errnum);

}  // namespace varnox
