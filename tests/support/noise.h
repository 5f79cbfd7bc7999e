// Pseudo-random fixture bytes: the same at every run and on every system, so that a test
// that fails once fails again the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/zip_builder.h"

namespace testsupport {

// Marsaglia's xorshift generator over 32 bits (shifts 13, 17 and 5).
class Xorshift32 {
public:
    explicit Xorshift32(std::uint32_t state) : state_(state) {}
    // Spreads a small seed (1, 2, 3 ...) over all 32 bits first, so that neighbouring seeds
    // give streams that look nothing alike.
    static Xorshift32 FromSeed(std::uint32_t seed) { return Xorshift32(seed * 2654435761u + 1); }

    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    std::uint32_t state_;
};

// The linear congruential generator of the C library's classic rand() (multiplier
// 1103515245, increment 12345). Next gives the whole new state; its high bits are the ones
// worth using.
class Lcg32 {
public:
    explicit Lcg32(std::uint32_t state) : state_(state) {}

    std::uint32_t Next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_;
    }

private:
    std::uint32_t state_;
};

// Bytes that deflate poorly (the low byte of each number of Xorshift32::FromSeed(seed)), so
// that a document holding them is large and slow to pack.
Bytes Noise(std::size_t size, std::uint32_t seed);

// Noise of the bytes 0x00 to 0x4E only: without any 'P', so that no ZIP signature can occur
// in it by chance.
Bytes NoiseWithoutP(std::size_t size, std::uint32_t seed);

}  // namespace testsupport
