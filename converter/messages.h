// The converter's console messages, each one line on standard output.
#pragma once

#include <string_view>

namespace rcpconv {

enum class message {
  file_not_found,     // ファイルが存在しません
  out_of_memory,      // メモリを確保できませんでした
  not_mmd,            // MMDではないと思われます
  conversion_failed,  // コンバートに失敗しました
};

// One message in the encodings that it is printed in.
struct message_text {
  std::string_view shift_jis;
  std::string_view utf8;
  const wchar_t* utf16;  // for the Windows console
};

const message_text& text_of(message which);

// Prints the message and a line end on standard output: on a Windows
// console as UTF-16, elsewhere as Shift-JIS bytes, or as UTF-8 when the
// locale's character set is UTF-8.
void print_message(message which);

}  // namespace rcpconv
