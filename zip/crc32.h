// The CRC-32 of ZIP members (zlib's crc32), folded 64 bytes at a time with carry-less
// multiplication where the processor has it (x86 PCLMULQDQ); zlib's own code elsewhere and
// for the last few bytes. Checksumming is a large part of what a member that is only
// copied costs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip {

// The CRC-32 `crc` of some data carried on over `size` more bytes; 0 to start, as zlib's
// crc32.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

}  // namespace zip
