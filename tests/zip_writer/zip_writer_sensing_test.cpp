// Data that deflate cannot shrink goes out as stored blocks of the member's deflate stream,
// everything else deflated at level 8: the choice, made block by block, is seen in the
// stream's block types, and every such stream inflates to the source, by zlib and by
// ZipReader, with the right CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/zip_writer/writer_test_util.h"
#include "zip/piece_deflate.h"
#include "zip/zip_reader.h"

namespace {

using testsupport::Bytes;
using testsupport::Get16;
using testsupport::Get32;
using writertest::FindRecords;
using zip::ZipResult;

namespace c = testsupport::central;

// Words strung into sentences and paragraphs, like the body of a document: it deflates to
// about a third, mostly through short repeats that level 8 searches long for.
Bytes WordsBytes(std::size_t n, std::uint32_t seed) {
    static const char* const kWords[] = {
        "the",    "of",     "and",     "report", "village",  "river",   "morning",  "letter",
        "garden", "winter", "council", "market", "question", "answer",  "evening",  "road",
        "bridge", "summer", "meeting", "table",  "chapter",  "section", "survey",   "field",
        "notes",  "mill",   "church",  "school", "records",  "account", "payment",  "order",
        "budget", "staff",  "weekly",  "annual", "previous", "several", "although", "because",
    };
    constexpr std::uint32_t kCount = sizeof kWords / sizeof kWords[0];
    testsupport::Xorshift32 random = testsupport::Xorshift32::FromSeed(seed);
    std::string text;
    text.reserve(n + 64);
    while (text.size() < n) {
        text += "<text:p text:style-name=\"P" + std::to_string(random.Next() % 4 + 1) + "\">";
        for (std::uint32_t w = random.Next() % 40 + 8; w > 0; --w) {
            text += kWords[random.Next() % kCount];
            text += w % 9 == 0 ? ". " : " ";
        }
        text += "</text:p>";
    }
    text.resize(n);
    return Bytes(text.begin(), text.end());
}

// Bytes like the entropy-coded data of a JPEG picture: random, with each 0xFF followed by a
// stuffed 0x00. Level 8 gains a fraction of a percent on them.
Bytes JpegLikeBytes(std::size_t n, std::uint32_t seed) {
    Bytes out = writertest::NoiseBytes(n, seed);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (out[i] == 0xFF) {
            out[++i] = 0x00;
        }
    }
    return out;
}

enum class Kind { kWords, kNoise, kJpegLike, kZeros, kRepeatedNoise };

struct Segment {
    Kind kind;
    std::size_t size;
};

struct SensingCase {
    std::string label;
    std::vector<Segment> segments;
};

std::ostream& operator<<(std::ostream& os, const SensingCase& c) {
    return os << c.label;
}

// Noise repeats after this many bytes.
constexpr std::size_t kRepeatedNoisePeriod = 20000;

// The bytes of a segment that deflate cannot shrink: repeated noise is new only once.
std::size_t IncompressibleBytes(const Segment& s) {
    switch (s.kind) {
        case Kind::kNoise:
        case Kind::kJpegLike:
            return s.size;
        case Kind::kRepeatedNoise:
            return std::min(s.size, kRepeatedNoisePeriod);
        case Kind::kWords:
        case Kind::kZeros:
            break;
    }
    return 0;
}

Bytes Make(const SensingCase& c) {
    Bytes out;
    std::uint32_t seed = 1;
    for (const Segment& s : c.segments) {
        Bytes part;
        switch (s.kind) {
            case Kind::kWords:
                part = WordsBytes(s.size, seed);
                break;
            case Kind::kNoise:
                part = writertest::NoiseBytes(s.size, seed);
                break;
            case Kind::kJpegLike:
                part = JpegLikeBytes(s.size, seed);
                break;
            case Kind::kZeros:
                part.assign(s.size, 0);
                break;
            case Kind::kRepeatedNoise: {
                // Repeats lie further back than a block, within deflate's window.
                const Bytes block = writertest::NoiseBytes(kRepeatedNoisePeriod, seed);
                while (part.size() < s.size) {
                    part.insert(part.end(), block.begin(), block.end());
                }
                part.resize(s.size);
                break;
            }
        }
        out.insert(out.end(), part.begin(), part.end());
        ++seed;
    }
    return out;
}

// Members of 128 KiB and more are deflated in pieces: a member of 600,000 bytes in three
// pieces of 200,001 bytes, one of 131,072 bytes in two of 65,537.
constexpr std::size_t kPiece600k = 200001;
constexpr std::size_t kPiece128k = 65537;

const SensingCase kCases[] = {
    {"noise, one stream", {{Kind::kNoise, 100000}}},
    {"noise, in pieces", {{Kind::kNoise, 3000000}}},
    {"JPEG-like data, in pieces", {{Kind::kJpegLike, 1000000}}},
    {"words, one stream", {{Kind::kWords, 120000}}},
    {"words, in pieces", {{Kind::kWords, 2000000}}},
    {"zeros, in pieces", {{Kind::kZeros, 1000000}}},
    {"noise repeated 20,000 bytes back", {{Kind::kRepeatedNoise, 700000}}},
    {"words with noise islands, one stream",
     {{Kind::kWords, 40000}, {Kind::kNoise, 30000}, {Kind::kWords, 40000}}},
    {"words with noise islands, in pieces",
     {{Kind::kWords, 300000},
      {Kind::kNoise, 70000},
      {Kind::kWords, 200000},
      {Kind::kJpegLike, 50000},
      {Kind::kWords, 100001}}},
    {"noise up to a piece boundary, words after",
     {{Kind::kNoise, kPiece600k}, {Kind::kWords, 600000 - kPiece600k}}},
    {"words up to a piece boundary, noise after",
     {{Kind::kWords, kPiece600k}, {Kind::kNoise, 600000 - kPiece600k}}},
    {"noise from one byte past a piece boundary",
     {{Kind::kWords, kPiece600k + 1}, {Kind::kNoise, 600000 - kPiece600k - 1}}},
    {"noise up to one byte before a piece boundary",
     {{Kind::kNoise, kPiece600k - 1}, {Kind::kWords, 600000 - kPiece600k + 1}}},
    {"the smallest member in pieces, noise then words",
     {{Kind::kNoise, kPiece128k}, {Kind::kWords, 131072 - kPiece128k}}},
    {"noise across a block edge, one stream",
     {{Kind::kWords, zip::kSenseBlock - 1}, {Kind::kNoise, 2 * zip::kSenseBlock + 2}}},
};

class ZipWriterSensing : public ::testing::TestWithParam<SensingCase> {
protected:
    testsupport::TempDir dir_;
    std::wstring archive_ = dir_.Join(L"out.zip");
};

TEST_P(ZipWriterSensing, ChoosesBlockByBlockAndInflatesToTheSource) {
    const SensingCase& sc = GetParam();
    const Bytes content = Make(sc);
    const Bytes a = writertest::WriteArchive(dir_, archive_, {{L"content.xml", content}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    const auto& m = records.members[0];
    EXPECT_EQ(Get16(a, m.central + c::kMethod), 8) << "always a deflated member";
    EXPECT_EQ(Get16(a, m.central + c::kFlags), 0x0002);
    EXPECT_EQ(Get32(a, m.central + c::kCrc), testsupport::Crc32(content)) << "CRC-32";
    EXPECT_EQ(Get32(a, m.central + c::kUncompressedSize), content.size());
    const std::uint32_t packed = Get32(a, m.central + c::kCompressedSize);

    const auto inflated = writertest::RawInflate(a, m.data, packed);
    ASSERT_TRUE(inflated.has_value()) << "one complete raw deflate stream";
    EXPECT_TRUE(*inflated == content) << "zlib inflates it to the source";

    zip::ZipReader reader;
    ASSERT_EQ(reader.Open(archive_), ZipResult::Ok);
    const std::wstring extracted = dir_.Join(L"extracted");
    ASSERT_EQ(reader.ExtractItem(0, extracted), ZipResult::Ok) << "ZipReader checks the CRC";
    EXPECT_TRUE(testsupport::ReadFileBytes(extracted) == content) << "ZipReader extracts it";
    reader.Close();

    // The choice: stored blocks hold the incompressible segments, give or take the blocks
    // that straddle their edges and the short blocks at the end of pieces.
    const writertest::BlockKinds kinds = writertest::CountBlockKinds(a, m.data, packed);
    ASSERT_TRUE(kinds.whole);
    EXPECT_EQ(kinds.storedBytes + kinds.codedBytes, content.size());
    std::size_t incompressible = 0;
    std::size_t edges = 0;
    for (const Segment& s : sc.segments) {
        if (IncompressibleBytes(s) > 0) {
            incompressible += IncompressibleBytes(s);
            edges += 2;
        }
    }
    const std::size_t slack = edges * zip::kSenseBlock + 512 * (content.size() / 65536 + 1);
    EXPECT_GE(kinds.storedBytes + slack, incompressible) << kinds.codedBytes << " coded";
    EXPECT_LE(kinds.storedBytes, incompressible + slack) << kinds.storedBytes << " stored";

    // Compressible data deflates as well as one zlib stream at level 8 does, within 1%; the
    // rest is not larger than zlib's own stored blocks, within a few bytes a block.
    const Bytes single = testsupport::RawDeflate(content, 8);
    EXPECT_LE(packed, single.size() + single.size() / 100 + 64)
        << packed << " bytes against " << single.size() << " from one stream at level 8";
}

INSTANTIATE_TEST_SUITE_P(Inputs, ZipWriterSensing, ::testing::ValuesIn(kCases));

// Words and markup deflate in pieces to within 1% of one level 8 stream.
TEST(ZipWriterSensingText, LargeTextCompressesAsLevel8Does) {
    testsupport::TempDir dir;
    const std::wstring archive = dir.Join(L"out.zip");
    for (const Bytes& text : {WordsBytes(3000000, 7), writertest::ProseBytes(3000000)}) {
        const Bytes a = writertest::WriteArchive(dir, archive, {{L"content.xml", text}});
        const auto records = FindRecords(a);
        ASSERT_EQ(records.members.size(), 1u);
        const std::uint32_t packed = Get32(a, records.members[0].central + c::kCompressedSize);
        const Bytes single = testsupport::RawDeflate(text, 8);
        EXPECT_LE(packed * 100.0, single.size() * 101.0)
            << packed << " bytes against " << single.size();
        const writertest::BlockKinds kinds =
            writertest::CountBlockKinds(a, records.members[0].data, packed);
        EXPECT_EQ(kinds.storedBytes, 0u) << "no text is stored";
    }
}

// The pieces follow the data, not the size the member was expected to have: more data than
// expected makes more pieces, each primed with what the piece before it holds, which for
// small pieces is less than a window; less data ends early. Either way the pieces joined
// inflate to the data, with its CRC-32.
struct UnexpectedSizeCase {
    const char* label;
    std::uint64_t expected;
    std::size_t actual;
};

std::ostream& operator<<(std::ostream& os, const UnexpectedSizeCase& c) {
    return os << c.label;
}

class PieceDeflaterSizes : public ::testing::TestWithParam<UnexpectedSizeCase> {};

TEST_P(PieceDeflaterSizes, PiecesJoinedInflateToTheData) {
    const UnexpectedSizeCase& sc = GetParam();
    // Words, with noise between so that stored pieces meet deflated ones.
    const Bytes data = Make({"",
                             {{Kind::kWords, sc.actual / 2},
                              {Kind::kNoise, sc.actual / 4},
                              {Kind::kWords, sc.actual - sc.actual / 2 - sc.actual / 4}}});
    zip::PieceDeflater deflater;
    const auto deflate = [&](const Bytes& data, std::uint64_t expected) {
        std::size_t at = 0;
        const zip::PieceDeflater::Read read = [&](unsigned char* out, std::size_t want) {
            const std::size_t n = std::min(want, data.size() - at);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, out);
            at += n;
            return static_cast<std::int64_t>(n);
        };
        Bytes stream;
        std::uint32_t crc = 0;
        std::size_t taken = 0;
        const zip::PieceDeflater::Take take = [&](const zip::PieceDeflater::Part* parts,
                                                  std::size_t count, std::uint32_t pieceCrc,
                                                  std::size_t size) {
            for (std::size_t i = 0; i < count; ++i) {
                stream.insert(stream.end(), parts[i].data, parts[i].data + parts[i].size);
            }
            crc = static_cast<std::uint32_t>(
                crc32_combine(crc, pieceCrc, static_cast<z_off_t>(size)));
            taken += size;
            return true;
        };
        ASSERT_TRUE(deflater.Deflate(expected, read, take)) << expected << " bytes expected";
        EXPECT_EQ(taken, data.size());
        EXPECT_EQ(crc, testsupport::Crc32(data));
        const auto inflated = writertest::RawInflate(stream, 0, stream.size());
        ASSERT_TRUE(inflated.has_value()) << "one complete raw deflate stream";
        EXPECT_TRUE(*inflated == data) << "inflates to the data";
    };
    // A member of six pieces first, so that every slot holds data from before the member
    // that follows: none of it may reach that member's stream.
    deflate(WordsBytes(1500000, 9), 1500000);
    deflate(data, sc.expected);
}

const UnexpectedSizeCase kUnexpectedSizes[] = {
    {"nothing expected, 40,000 bytes", 0, 40000},
    {"1,000 bytes expected, 300,000 bytes", 1000, 300000},
    {"100,000 bytes expected, 1,000,000 bytes", 100000, 1000000},
    {"2,000,000 bytes expected, 300,000 bytes", 2000000, 300000},
    {"300,000 bytes expected, none", 300000, 0},
};

INSTANTIATE_TEST_SUITE_P(Sizes, PieceDeflaterSizes, ::testing::ValuesIn(kUnexpectedSizes));

// The sensing alone, on single blocks.
TEST(WorthDeflating, TellsCompressibleBlocksFromCompressedOnes) {
    const Bytes noise = writertest::NoiseBytes(zip::kSenseBlock, 3);
    const Bytes words = WordsBytes(zip::kSenseBlock, 3);
    const Bytes zeros(zip::kSenseBlock, 0);
    EXPECT_FALSE(zip::WorthDeflating(noise.data(), noise.size()));
    EXPECT_FALSE(zip::WorthDeflating(JpegLikeBytes(zip::kSenseBlock, 3).data(), zip::kSenseBlock));
    EXPECT_TRUE(zip::WorthDeflating(words.data(), words.size()));
    EXPECT_TRUE(zip::WorthDeflating(zeros.data(), zeros.size()));
    // Too few bytes to judge: deflated.
    EXPECT_TRUE(zip::WorthDeflating(noise.data(), 100));
    EXPECT_TRUE(zip::WorthDeflating(noise.data(), 0));
    // Every byte value equally often, each in a run of 64: no byte is more frequent than
    // another, but the runs repeat.
    Bytes runs(zip::kSenseBlock);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i] = static_cast<std::uint8_t>(i / 64);
    }
    EXPECT_TRUE(zip::WorthDeflating(runs.data(), runs.size()));
    // Noise of 4 KiB, four times over: its bytes are as frequent as random ones, but the
    // block repeats itself.
    Bytes repeated;
    const Bytes quarter = writertest::NoiseBytes(zip::kSenseBlock / 4, 5);
    for (int i = 0; i < 4; ++i) {
        repeated.insert(repeated.end(), quarter.begin(), quarter.end());
    }
    EXPECT_TRUE(zip::WorthDeflating(repeated.data(), repeated.size()));
}

}  // namespace
