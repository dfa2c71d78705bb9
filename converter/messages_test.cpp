/*
 * Checks the message table against texts written out a second time here, so a wrong or swapped row
 * fails. The Shift-JIS form is decoded by iconv and compared with the same text.
 */
#include "messages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace rcpconv {
namespace {

// The Shift-JIS bytes as UTF-8, decoded by the C library; empty when they
// are no Shift-JIS text.
std::string utf8_of_shift_jis(std::string_view shift_jis) {
  const iconv_t decoder = iconv_open("UTF-8", "SHIFT_JIS");
  // This text matches no message, so the test fails and shows the cause.
  if (decoder == reinterpret_cast<iconv_t>(-1)) return "(no Shift-JIS decoder)";
  std::string in(shift_jis);
  // Four bytes of UTF-8 for each input byte are more than any character needs.
  std::string out(4 * in.size(), '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t converted = iconv(decoder, &in_at, &in_left, &out_at, &out_left);
  iconv_close(decoder);
  if (converted == static_cast<std::size_t>(-1) || in_left != 0) return "";
  // Cuts off the unused tail: 28 bytes of two-byte characters decode to 42, out of 112 reserved.
  out.resize(out.size() - out_left);
  return out;
}

TEST(Messages, TheShiftJisBytesSayTheText) {
  const std::pair<message, const char*> messages[] = {
      {message::file_not_found, "ファイルが存在しません"},
      {message::out_of_memory, "メモリを確保できませんでした"},
      {message::not_mmd, "MMDではないと思われます"},
      {message::conversion_failed, "コンバートに失敗しました"},
      {message::output_is_input, "入力ファイルと同じ名前には出力できません"},
  };
  for (const auto& [which, text] : messages) {
    EXPECT_EQ(text_of(which).utf8, text);
    EXPECT_EQ(utf8_of_shift_jis(text_of(which).shift_jis), text);
  }
}

}  // namespace
}  // namespace rcpconv
