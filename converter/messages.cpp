/*
 * Keeps each console message in two encodings and prints it by its enum value. print_message
 * fetches the pair through text_of and passes both forms to th02::print_line, which writes to
 * standard output.
 */
#include "messages.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "common/console_text.h"

namespace rcpconv {

namespace {

// The texts are written here once, as UTF-8; the Windows console gets them
// converted to UTF-16 as they are printed.
static_assert(std::string_view("ア").size() == 3, "the source must be compiled as UTF-8");

// The rows must stand in the order of the enum, whose value is the index.
constexpr message_text MESSAGES[] = {
    {"ファイルが存在しません",
     "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1"},
    {"メモリを確保できませんでした",
     "\x83\x81\x83\x82\x83\x8a\x82\xf0\x8a\x6d\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"
     "\x82\xc5\x82\xb5\x82\xbd"},
    {"MMDではないと思われます",
     "\x4d\x4d\x44\x82\xc5\x82\xcd\x82\xc8\x82\xa2\x82\xc6\x8e\x76\x82\xed\x82\xea\x82\xdc\x82\xb7"},
    {"コンバートに失敗しました",
     "\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd"},
    {"入力ファイルと同じ名前には出力できません",
     "\x93\xfc\x97\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x96\xbc\x91\x4f\x82\xc9"
     "\x82\xcd\x8f\x6f\x97\xcd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"},
};
// Catches a missing or extra row, but not two rows swapped.
static_assert(std::size(MESSAGES) == static_cast<std::size_t>(message::output_is_input) + 1,
              "one text for each message");

}  // namespace

// The reference is to static storage, so it stays valid for the whole run.
const message_text& text_of(message which) {
  return MESSAGES[static_cast<int>(which)];
}

void print_message(message which) {
  const message_text& text = text_of(which);
  th02::print_line(stdout, text.utf8, text.shift_jis);
}

}  // namespace rcpconv
