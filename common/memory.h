// Byte buffers sized at run time, without an exception reaching the caller
// when the memory cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace th02 {

// Makes `bytes` `size` bytes long, zero-filling what it adds; false, with
// `bytes` as it was, when the memory cannot be had.
bool resize_bytes(std::vector<std::uint8_t>& bytes, std::size_t size);

}  // namespace th02
