// The folded CRC-32 gives zlib's crc32, whatever the length, the alignment and the CRC it
// carries on from.
#include "zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "tests/zip_writer/writer_test_util.h"

namespace {

TEST(Crc32, MatchesZlibForEveryLengthAndAlignment) {
    const auto bytes = writertest::NoiseBytes(4096 + 64, 11);
    // Lengths around the 64-byte fold and its 16-byte steps, at each alignment within 16.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n <= 600; ++n) {
            for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                const auto expected = static_cast<std::uint32_t>(
                    crc32(start, bytes.data() + offset, static_cast<uInt>(n)));
                ASSERT_EQ(zip::Crc32(start, bytes.data() + offset, n), expected)
                    << n << " bytes at offset " << offset << " from " << start;
            }
        }
    }
}

TEST(Crc32, LargeDataInOneCallOrInPieces) {
    const auto bytes = writertest::NoiseBytes(3'000'017, 5);
    const auto expected =
        static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(zip::Crc32(0, bytes.data(), bytes.size()), expected);
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < bytes.size(); at += 65537) {
        crc = zip::Crc32(crc, bytes.data() + at, std::min<std::size_t>(65537, bytes.size() - at));
    }
    EXPECT_EQ(crc, expected);
    const std::vector<unsigned char> zeros(100000, 0);
    EXPECT_EQ(zip::Crc32(0, zeros.data(), zeros.size()),
              static_cast<std::uint32_t>(crc32(0, zeros.data(), 100000)));
}

}  // namespace
