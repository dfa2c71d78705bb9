#include "common/console_text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
#else
#include <langinfo.h>
#include <strings.h>

#include <clocale>
#endif

namespace th02 {
namespace {

void print_bytes(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

#ifdef _WIN32

// True when the text went to a console, as UTF-16.
bool print_to_console(std::FILE* stream, std::string_view utf8) {
  const intptr_t os_handle = _get_osfhandle(_fileno(stream));
  if (os_handle == -1 || os_handle == -2) return false;
  const HANDLE console = reinterpret_cast<HANDLE>(os_handle);
  DWORD mode = 0;
  if (console == nullptr || !GetConsoleMode(console, &mode)) return false;
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
  std::fflush(stream);
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  WriteConsoleW(console, L"\r\n", 2, &written, nullptr);
  return true;
}

#else

bool locale_is_utf8() {
  if (!std::setlocale(LC_CTYPE, "")) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

#endif

}  // namespace

void print_line(std::FILE* stream, std::string_view utf8, std::string_view shift_jis) {
#ifdef _WIN32
  if (print_to_console(stream, utf8)) return;
  print_bytes(stream, shift_jis);
#else
  print_bytes(stream, locale_is_utf8() ? utf8 : shift_jis);
#endif
}

}  // namespace th02
