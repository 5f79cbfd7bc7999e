// Reading a stretch of a member's data in the damaged document to check it, without keeping
// it: its CRC-32, or what it inflates to.
#pragma once

#include <cstdint>

#include "engine/file64.h"

namespace engine {

// What inflating a stretch of member data gave.
struct InflateProbe {
    std::int64_t produced = 0;
    std::uint32_t crc = 0;
    bool ended = false;   // the deflate stream reached its end
    bool failed = false;  // the data turned invalid
};

// Inflates `length` bytes of the file from `offset` without keeping the output, as the
// reader would: no more than `cap` bytes are produced, and a stream that ends, breaks or
// runs out of input ends the output there.
InflateProbe ProbeInflate(CFile64& file, std::int64_t offset, std::int64_t length,
                          std::uint64_t cap);

// The CRC-32 of `length` bytes of the file from `offset`, or of as many of them as could be
// read.
std::uint32_t CrcOfRange(CFile64& file, std::int64_t offset, std::int64_t length);

}  // namespace engine
