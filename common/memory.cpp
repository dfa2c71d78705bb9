#include "common/memory.h"

#include <new>
#include <stdexcept>

namespace th02 {

bool resize_bytes(std::vector<std::uint8_t>& bytes, std::size_t size) {
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace th02
