// CRC-32 arithmetic against zlib's own, and the one flipped bit a checksum names.
#include "deflate/crc32_math.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/deflate_recovery/fixtures.h"

namespace deflatetest {
namespace {

// Deterministic for a seed; each byte is the low eight bits of one Next() value.
Bytes RandomBytes(std::size_t n, std::uint64_t seed) {
    Random rnd(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rnd.Next());
    }
    return b;
}

TEST(Crc32Math, CombinesAsZlibDoes) {
    const Bytes data = RandomBytes(5000, 1);
    // The splits include an empty first part and a one-byte second part; Combine takes the second
    // part's length.
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{2500}, std::size_t{4999}}) {
        const Bytes a(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(split));
        const Bytes b(data.begin() + static_cast<std::ptrdiff_t>(split), data.end());
        EXPECT_EQ(flate::crc::Combine(Crc32(a), Crc32(b), b.size()), Crc32(data));
        // The same combination is checked against zlib's crc32_combine for each split.
        EXPECT_EQ(flate::crc::Combine(Crc32(a), Crc32(b), b.size()),
                  crc32_combine(Crc32(a), Crc32(b), static_cast<z_off_t>(b.size())));
    }
    // Appending zero bytes multiplies a raw checksum by x^(8n).
    const std::uint32_t raw = 0x12345678;
    std::uint32_t step = raw;
    for (int i = 0; i < 100; ++i) {
        step = flate::crc::TimesX8(step);
    }
    // XPow8n(100) must equal one hundred TimesX8 steps, and kOne must leave a value unchanged.
    EXPECT_EQ(flate::crc::Multiply(flate::crc::XPow8n(100), raw), step);
    EXPECT_EQ(flate::crc::Multiply(flate::crc::kOne, raw), raw);
}

TEST(Crc32Math, NamesTheOneFlippedBit) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{17}, std::size_t{70000}}) {
        const Bytes data = RandomBytes(length, length);
        const std::uint32_t good = Crc32(data);
        // The first bit, one near the middle and the last bit, each numbered the way FlipBit
        // numbers them.
        for (const std::uint64_t bit : {std::uint64_t{0}, length * 4 + 1, length * 8 - 1}) {
            Bytes bad = data;
            FlipBit(bad, bit);
            EXPECT_EQ(flate::crc::SingleBitFlip(Crc32(bad), good, length), bit) << length;
        }
        // Equal checksums mean no flipped bit, so no answer is expected.
        EXPECT_FALSE(flate::crc::SingleBitFlip(good, good, length).has_value());
    }
    const Bytes data = RandomBytes(1000, 5);
    Bytes twice = data;
    FlipBit(twice, 10);
    FlipBit(twice, 7000);
    // Two flipped bits must not be reported as one.
    EXPECT_FALSE(flate::crc::SingleBitFlip(Crc32(twice), Crc32(data), data.size()).has_value());
}

}  // namespace
}  // namespace deflatetest
