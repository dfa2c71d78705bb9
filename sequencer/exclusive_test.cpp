/*
 * Checks assemble_exclusive against a table of templates, each with its parameter values, expected
 * status and expected bytes. One loop runs every row through the same call, so a new case needs
 * only a new row. The rows cover placeholder substitution, the running checksum, how a template
 * ends, and the inputs that yield no message.
 */
#include "exclusive.h"

#include <gtest/gtest.h>

#include "smf_reader.h"

namespace rcp2smf {
namespace {

using testing::hex_bytes;

TEST(Exclusive, TemplatesAndPlaceholders) {
  struct exclusive_case {
    const char* name;
    std::vector<std::uint8_t> source;
    // Filled in the order gate, velocity, channel; {} leaves all three at 0.
    exclusive_values values;
    exclusive_status status;
    const char* message;
  };
  // In the first row the sum restarts at 83, so 40 + 00 + 7F + 00 (the gate) = BF; its low seven
  // bits are 3F, and 80 - 3F gives the checksum 41.
  const exclusive_case cases[] = {
      {"GS parameter with [gt] and a checksum", {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x80, 0x84, 0xF7},
       {0x00, 0, 0}, exclusive_status::built, "41 10 42 12 40 00 7F 00 41 F7"},
      {"a sum that is a multiple of 128 gives checksum 00",
       {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x3F, 0x81, 0x84, 0xF7}, {0, 0x01, 0},
       exclusive_status::built, "41 10 42 12 40 00 3F 01 00 F7"},
      {"a sum of 0 gives 00", {0x83, 0x00, 0x84}, {}, exclusive_status::built, "00 00 F7"},
      {"[ch] is the channel within the port", {0x43, 0x82, 0x82}, {0, 0, 0x13}, exclusive_status::built,
       "43 03 03 F7"},
      {"[gt], [ve] and [ch] enter the sum", {0x83, 0x80, 0x81, 0x82, 0x84}, {0x10, 0x20, 0x05},
       exclusive_status::built, "10 20 05 4B F7"},
      {"the checksum byte enters the sum of a second one", {0x83, 0x01, 0x84, 0x84}, {},
       exclusive_status::built, "01 7F 00 F7"},
      {"without [cs] the sum counts from the start", {0x10, 0x20, 0x84}, {}, exclusive_status::built,
       "10 20 50 F7"},
      {"bytes after the end are ignored", {0x41, 0xF7, 0x42, 0x99}, {}, exclusive_status::built, "41 F7"},
      {"no F7 in the template: one is added", {0x41, 0x42}, {}, exclusive_status::built, "41 42 F7"},
      {"a leading F0 is not repeated", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {}, exclusive_status::built,
       "7E 7F 09 01 F7"},
      {"an empty template", {0xF7, 0x41}, {}, exclusive_status::empty, ""},
      {"nothing but a clear", {0x83, 0xF7}, {}, exclusive_status::empty, ""},
      {"a byte of 80 or above that is no code", {0x41, 0x85, 0x10}, {}, exclusive_status::invalid, ""},
      {"F0 inside the message", {0x41, 0xF0}, {}, exclusive_status::invalid, ""},
      {"[gt] above 7F", {0x41, 0x80}, {0x80, 0, 0}, exclusive_status::invalid, ""},
      {"[ve] above 7F", {0x41, 0x81}, {0, 0xFF, 0}, exclusive_status::invalid, ""},
  };
  for (const exclusive_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stale 99 makes a built row fail if the bytes are appended instead of replacing the old
    // content.
    std::vector<std::uint8_t> message{0x99};
    EXPECT_EQ(assemble_exclusive(c.source, c.values, message), c.status);
    // Rows expecting empty or invalid check the status alone; their "" is not compared.
    if (c.status == exclusive_status::built) {
      EXPECT_EQ(hex_bytes(message), c.message);
    }
  }
}

}  // namespace
}  // namespace rcp2smf
