/*
 * Fills fixture buffers from the two generators, one byte per number, so the same size and seed
 * always give the same bytes.
 */
#include "tests/support/noise.h"

namespace testsupport {

Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    Xorshift32 random = Xorshift32::FromSeed(seed);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random.Next());
    }
    return bytes;
}

Bytes NoiseWithoutP(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    Lcg32 random(seed);
    for (std::uint8_t& b : bytes) {
        // Keeps the high 16 bits of the state, then folds them into 0 to 78.
        b = static_cast<std::uint8_t>((random.Next() >> 16) % 0x4F);
    }
    return bytes;
}

}  // namespace testsupport
