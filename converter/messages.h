// The converter's console messages, each one line on standard output, and
// the one table of their texts.
#pragma once

#include <string_view>

namespace rcpconv {

// What a failed run says; also the error record of the conversion.
enum class message {
  file_not_found,     // ファイルが存在しません
  out_of_memory,      // メモリを確保できませんでした
  not_mmd,            // MMDではないと思われます
  conversion_failed,  // コンバートに失敗しました
  output_is_input,    // 入力ファイルと同じ名前には出力できません
};

// One message: its text, and the same text as Shift-JIS bytes, which a
// console that is not UTF-8 gets.
struct message_text {
  std::string_view utf8;
  std::string_view shift_jis;
};

const message_text& text_of(message which);

// Prints the message and a line end on standard output, in the encoding
// that the console or the locale asks for (common/console_text.h).
void print_message(message which);

}  // namespace rcpconv
