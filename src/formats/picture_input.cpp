/*
 * Wraps a caller's memory block as a picture input served by bounds-checked copies.
 */
#include "formats/picture_input.h"

#include <cstring>

namespace kavro {

PictureInput picture_memory_input(const uint8_t* data, size_t size) {
  PictureInput input;
  input.size = size;
  input.read_at = [data, size](uint64_t offset, void* out, size_t length) {
    // Compared by subtraction, since offset + length could wrap past the check.
    if (offset > size || length > size - offset) return false;
    // memcpy must not get a null pointer, even for zero bytes.
    if (length > 0) memcpy(out, data + offset, length);
    return true;
  };
  return input;
}

}  // namespace kavro
