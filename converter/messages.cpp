#include "messages.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <clocale>
#include <langinfo.h>
#include <strings.h>
#endif

namespace rcpconv {

namespace {

constexpr message_text MESSAGES[] = {
    // ファイルが存在しません
    {"\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1",
     "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe3\x81\x8c\xe5\xad\x98\xe5\x9c\xa8\xe3\x81"
     "\x97\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93",
     L"\u30d5\u30a1\u30a4\u30eb\u304c\u5b58\u5728\u3057\u307e\u305b\u3093"},
    // メモリを確保できませんでした
    {"\x83\x81\x83\x82\x83\x8a\x82\xf0\x8a\x6d\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"
     "\x82\xc5\x82\xb5\x82\xbd",
     "\xe3\x83\xa1\xe3\x83\xa2\xe3\x83\xaa\xe3\x82\x92\xe7\xa2\xba\xe4\xbf\x9d\xe3\x81\xa7\xe3\x81"
     "\x8d\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93\xe3\x81\xa7\xe3\x81\x97\xe3\x81\x9f",
     L"\u30e1\u30e2\u30ea\u3092\u78ba\u4fdd\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f"},
    // MMDではないと思われます
    {"\x4d\x4d\x44\x82\xc5\x82\xcd\x82\xc8\x82\xa2\x82\xc6\x8e\x76\x82\xed\x82\xea\x82\xdc\x82\xb7",
     "\x4d\x4d\x44\xe3\x81\xa7\xe3\x81\xaf\xe3\x81\xaa\xe3\x81\x84\xe3\x81\xa8\xe6\x80\x9d\xe3\x82"
     "\x8f\xe3\x82\x8c\xe3\x81\xbe\xe3\x81\x99",
     L"MMD\u3067\u306f\u306a\u3044\u3068\u601d\u308f\u308c\u307e\u3059"},
    // コンバートに失敗しました
    {"\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
     "\xe3\x82\xb3\xe3\x83\xb3\xe3\x83\x90\xe3\x83\xbc\xe3\x83\x88\xe3\x81\xab\xe5\xa4\xb1\xe6\x95"
     "\x97\xe3\x81\x97\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f",
     L"\u30b3\u30f3\u30d0\u30fc\u30c8\u306b\u5931\u6557\u3057\u307e\u3057\u305f"},
};

void print_bytes(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

#ifdef _WIN32

// True when the text went to a console.
bool print_to_console(const wchar_t* text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return false;
  std::fflush(stdout);
  DWORD written = 0;
  WriteConsoleW(out, text, static_cast<DWORD>(wcslen(text)), &written, nullptr);
  WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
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

const message_text& text_of(message which) {
  return MESSAGES[static_cast<int>(which)];
}

void print_message(message which) {
  const message_text& text = text_of(which);
#ifdef _WIN32
  if (print_to_console(text.utf16)) return;
  print_bytes(text.shift_jis);
#else
  print_bytes(locale_is_utf8() ? text.utf8 : text.shift_jis);
#endif
}

}  // namespace rcpconv
