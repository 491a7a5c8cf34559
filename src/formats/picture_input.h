// A picture file read a piece at a time, from a file or from memory: the one input of the
// picture readers (JPEG and PNG), so that a named file is opened and read once, through the
// same reads the caller makes of it anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kavro {

// `size` bytes, of which read_at gives `length` bytes at `offset` (false when they cannot all be
// read). A picture in a file is so looked at and decoded without holding all of it.
struct PictureInput {
  uint64_t size = 0;
  std::function<bool(uint64_t offset, void* data, size_t length)> read_at;
  // All `size` bytes, when they are in memory already (a file held whole): then they are looked
  // at and decoded in place, without read_at and without copies. Null otherwise.
  const uint8_t* bytes = nullptr;
};

// The input over bytes in memory, which must outlive it.
PictureInput picture_memory_input(const uint8_t* data, size_t size);

}  // namespace kavro
