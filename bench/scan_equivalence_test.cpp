// The engine's signature scan and next-signature search are built for speed (candidates
// found with memchr). These tests hold them to the byte-by-byte definition on random data
// with signatures planted at and across the edges of the 64 KiB blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/scan_reference.h"
#include "engine/member_scan.h"
#include "engine/repair_engine.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "zip/zip_format.h"

namespace {

constexpr std::int64_t kBlock = 65536;
constexpr auto kLocalBytes = zip::SignatureBytes(zip::kLocalHeaderSig);
constexpr auto kDescriptorBytes = zip::SignatureBytes(zip::kDescriptorSig);
const std::uint8_t* const kLocal = kLocalBytes.data();
const std::uint8_t* const kDescriptor = kDescriptorBytes.data();

enum class Fill {
    Uniform,  // random bytes: a 'P' now and then, a signature almost never
    Dense,    // drawn mostly from the signature bytes: partial matches everywhere
    AllP,     // nothing but 'P' around the planted signatures
};

std::vector<std::uint8_t> MakeBytes(std::int64_t size, Fill fill, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // The bytes of both signatures, "PK" twice as often as the rest.
    static const std::uint8_t kAlphabet[] = {kLocal[0],      kLocal[1],      kLocal[2], kLocal[3],
                                             kDescriptor[2], kDescriptor[3], kLocal[0], kLocal[1]};
    for (auto& b : bytes) {
        const std::uint32_t r = rng();
        switch (fill) {
            case Fill::Uniform:
                b = static_cast<std::uint8_t>(r);
                break;
            case Fill::Dense:
                b = (r & 0x300) ? kAlphabet[r % 8] : static_cast<std::uint8_t>(r >> 16);
                break;
            case Fill::AllP:
                b = 0x50;
                break;
        }
    }
    auto plant = [&](std::int64_t at, const std::uint8_t* sig) {
        for (int i = 0; i < 4; ++i) {
            if (at + i >= 0 && at + i < size) {
                bytes[static_cast<std::size_t>(at + i)] = sig[i];
            }
        }
    };
    // Two at every block edge and at the end of the file: one that starts in the last
    // examined positions of the block (five to nine bytes before the edge) and one that
    // starts in the four unexamined positions or right at the edge, where the next block
    // begins. Which positions they take moves with the edge and the seed.
    int which = 0;
    int edgeIndex = 0;
    auto plantAround = [&](std::int64_t edge) {
        const std::int64_t early = -9 + (edgeIndex + static_cast<int>(seed)) % 5;
        plant(edge + early, (which++ % 2) ? kDescriptor : kLocal);
        plant(edge + early + 5, (which++ % 2) ? kDescriptor : kLocal);
        ++edgeIndex;
    };
    for (std::int64_t edge = kBlock; edge < size; edge += kBlock) {
        plantAround(edge);
    }
    plantAround(size);
    // And a few in the middle of blocks.
    for (std::int64_t at = 1000; at + 4 <= size; at += 40'000) {
        plant(at, (which++ % 2) ? kDescriptor : kLocal);
    }
    return bytes;
}

struct ScanCase {
    const char* label;
    std::int64_t size;
    Fill fill;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.label;
}

class ScanEquivalenceTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanEquivalenceTest, FindsExactlyTheSignaturesTheByteByByteScanFinds) {
    const ScanCase& c = GetParam();
    testsupport::TempDir dir;
    const std::wstring path = dir.Join(L"scan.odt");
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<std::uint8_t> bytes = MakeBytes(c.size, c.fill, seed);
        ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes));
        const bench::ScanResult expected =
            bench::ReferenceScan(bytes.data(), static_cast<std::int64_t>(bytes.size()));

        engine::CRepairEngine engine;
        ASSERT_TRUE(engine.OpenSource(path));
        engine.ScanSignatures();
        const std::vector<std::int64_t> headers(engine.m_localHeaderOffsets.begin(),
                                                engine.m_localHeaderOffsets.end());
        const std::vector<std::int64_t> descriptors(engine.m_descriptorOffsets.begin(),
                                                    engine.m_descriptorOffsets.end());
        EXPECT_EQ(headers, expected.localHeaders) << "seed " << seed;
        EXPECT_EQ(descriptors, expected.descriptors) << "seed " << seed;
        if (c.size >= 9) {
            // The planted signatures make sure there is something to find.
            EXPECT_FALSE(expected.localHeaders.empty() && expected.descriptors.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ScanEquivalenceTest,
    ::testing::Values(ScanCase{"Empty", 0, Fill::Dense}, ScanCase{"FourBytes", 4, Fill::Dense},
                      ScanCase{"FiveBytes", 5, Fill::AllP}, ScanCase{"NineBytes", 9, Fill::Dense},
                      ScanCase{"BlockLessOne", kBlock - 1, Fill::Dense},
                      ScanCase{"OneBlock", kBlock, Fill::AllP},
                      ScanCase{"BlockAndOne", kBlock + 1, Fill::Dense},
                      ScanCase{"BlockAndFour", kBlock + 4, Fill::Dense},
                      ScanCase{"BlockAndFive", kBlock + 5, Fill::AllP},
                      ScanCase{"ThreeBlocksAndABit", 3 * kBlock + 1000, Fill::Dense},
                      ScanCase{"ThreeBlocksAllP", 3 * kBlock + 7, Fill::AllP},
                      ScanCase{"ManyBlocksUniform", 40 * kBlock + 123, Fill::Uniform}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.label); });

// The first stop signature from `start` on, positions j < length - 4, the definition.
bool ReferenceFindNext(const std::uint8_t* block, std::uint32_t& length, std::uint32_t start) {
    for (std::uint32_t j = start; j + 4 < length; ++j) {
        if (block[j] == 0x50 && block[j + 1] == 0x4B &&
            ((block[j + 2] == 0x03 && block[j + 3] == 0x04) ||
             (block[j + 2] == 0x07 && block[j + 3] == 0x08))) {
            length = j;
            return true;
        }
    }
    return false;
}

TEST(FindNextSignatureEquivalence, AgreesWithTheByteByByteSearchForAnyLengthAndStart) {
    std::mt19937 rng(7);
    for (Fill fill : {Fill::Dense, Fill::AllP, Fill::Uniform}) {
        const std::vector<std::uint8_t> original = MakeBytes(kBlock, fill, 11);
        for (int trial = 0; trial < 3000; ++trial) {
            // Short blocks and starts near the end are where the edge rules bite.
            const std::uint32_t length =
                trial % 3 == 0 ? rng() % 12 : static_cast<std::uint32_t>(rng() % (kBlock + 1));
            const std::uint32_t start =
                trial % 2 == 0 ? rng() % (length + 3) : (length > 8 ? length - rng() % 8 : 0);
            // Half the trials get a signature in the last eight positions before the end.
            std::vector<std::uint8_t> bytes = original;
            if (trial % 4 < 2 && length >= 8) {
                const std::uint32_t at = length - 1 - rng() % 8;
                const std::uint8_t* sig = trial % 4 ? kDescriptor : kLocal;
                for (std::uint32_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
                    bytes[at + i] = sig[i];
                }
            }
            std::uint32_t expectedLength = length;
            const bool expected = ReferenceFindNext(bytes.data(), expectedLength, start);
            std::uint32_t actualLength = length;
            ASSERT_EQ(engine::FindNextSignature(bytes.data(), actualLength, start), expected)
                << "length " << length << " start " << start;
            ASSERT_EQ(actualLength, expectedLength) << "length " << length << " start " << start;
        }
    }
}

}  // namespace
