// Lines of text for a console that may want them in one of three encodings:
// UTF-8 where the locale says so, UTF-16 in a Windows console, and Shift-JIS
// bytes everywhere else (the encoding of the PC-98 and of Japanese DOS).
#pragma once

#include <cstdio>
#include <string_view>

namespace th02 {

// Writes the line and a line end to `stream` and flushes it. In a Windows
// console the UTF-8 text is shown as Unicode; redirected on Windows, the
// Shift-JIS bytes are written. Elsewhere the UTF-8 text is written when the
// locale's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG), else the
// Shift-JIS bytes.
void print_line(std::FILE* stream, std::string_view utf8, std::string_view shift_jis);

}  // namespace th02
