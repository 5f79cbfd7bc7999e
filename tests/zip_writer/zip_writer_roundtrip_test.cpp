// Archives written by ZipWriter read back: by zlib directly, by unzip, and by ZipReader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/zip_writer/writer_test_util.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Get16;
using testsupport::Get32;
using writertest::FindRecords;
using writertest::SourceMember;
using zip::ZipResult;

namespace c = testsupport::central;

enum class Content { kProse, kNoise, kZeros, kRepeats };

struct RoundTripCase {
    std::size_t size;
    Content content;
};

std::ostream& operator<<(std::ostream& os, const RoundTripCase& r) {
    static const char* const kNames[] = {"prose", "noise", "zeros", "repeats"};
    return os << r.size << " bytes of " << kNames[static_cast<int>(r.content)];
}

Bytes Make(const RoundTripCase& r) {
    switch (r.content) {
        case Content::kProse:
            return writertest::ProseBytes(r.size);
        case Content::kNoise:
            return writertest::NoiseBytes(r.size, static_cast<std::uint32_t>(r.size));
        case Content::kZeros:
            break;
        case Content::kRepeats: {
            // One block of noise over and over: it shrinks only where deflate can refer back
            // to the block, which a stream that forgot the data before it cannot.
            const Bytes block = writertest::NoiseBytes(20000, 7);
            Bytes out;
            out.reserve(r.size + block.size());
            while (out.size() < r.size) {
                out.insert(out.end(), block.begin(), block.end());
            }
            out.resize(r.size);
            return out;
        }
    }
    return Bytes(r.size, 0);
}

// Sizes around the 16 KiB piece the data moves in, and data that deflate cannot shrink,
// which fills the output buffer more than once per piece.
const RoundTripCase kRoundTrips[] = {
    {0, Content::kProse},     {1, Content::kProse},      {16383, Content::kProse},
    {16384, Content::kProse}, {16385, Content::kProse},  {200000, Content::kProse},
    {16384, Content::kNoise}, {100000, Content::kNoise}, {1000000, Content::kZeros},
};

// Large members, deflated in pieces: sizes around the smallest such member (128 KiB) and
// around the points where the number of pieces changes (every MiB).
const RoundTripCase kLargeRoundTrips[] = {
    {131071, Content::kProse},    {131072, Content::kProse},  {131072, Content::kNoise},
    {1048576, Content::kProse},   {1048576, Content::kNoise}, {1048577, Content::kNoise},
    {1048577, Content::kRepeats}, {3000000, Content::kProse}, {3145729, Content::kRepeats},
    {2500000, Content::kZeros},
};

// Below this size a member is deflated as one stream.
constexpr std::size_t kPiecesFrom = 128 * 1024;

class ZipWriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    testsupport::TempDir dir_;
    std::wstring archive_ = dir_.Join(L"out.zip");
};

TEST_P(ZipWriterRoundTrip, MembersInflateToTheSourceBytes) {
    const Bytes content = Make(GetParam());
    const Bytes a = writertest::WriteArchive(dir_, archive_,
                                             {{L"deflated.xml", content}, {L"stored.gz", content}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 2u);

    const auto& deflated = records.members[0];
    const std::uint32_t packed = Get32(a, deflated.central + c::kCompressedSize);
    const auto inflated = writertest::RawInflate(a, deflated.data, packed);
    ASSERT_TRUE(inflated.has_value()) << "one complete raw deflate stream";
    EXPECT_TRUE(*inflated == content) << "deflated member's data";
    EXPECT_EQ(Get32(a, deflated.central + c::kCrc), testsupport::Crc32(content)) << "CRC-32";
    EXPECT_EQ(Get32(a, deflated.central + c::kUncompressedSize), content.size());
    EXPECT_EQ(deflated.data + packed, records.members[1].local) << "data ends at the next member";

    const auto& stored = records.members[1];
    EXPECT_EQ(Get16(a, stored.central + c::kMethod), 0);
    EXPECT_EQ(Get32(a, stored.central + c::kCompressedSize), content.size());
    EXPECT_TRUE(Bytes(a.begin() + stored.data, a.begin() + stored.data + content.size()) == content)
        << "stored member's data";
    EXPECT_EQ(Get32(a, stored.central + c::kCrc), testsupport::Crc32(content)) << "CRC-32";
}

TEST_P(ZipWriterRoundTrip, ZipReaderExtractsTheSameBytes) {
    const Bytes content = Make(GetParam());
    writertest::WriteArchive(dir_, archive_,
                             {{L"Folder\\deflated.xml", content}, {L"stored.zip", content}});
    zip::ZipReader reader;
    ASSERT_EQ(reader.Open(archive_), ZipResult::Ok);
    const std::wstring names[] = {L"Folder/deflated.xml", L"stored.zip"};
    for (int i = 0; i < 2; ++i) {
        zip::ZipItemInfo info;
        ASSERT_EQ(reader.GetItemInfo(i, info), ZipResult::Ok) << i;
        EXPECT_EQ(info.name, names[i]);
        EXPECT_EQ(info.uncompressedSize, content.size());
        const std::wstring out = dir_.Join(L"extracted-" + std::to_wstring(i));
        ASSERT_EQ(reader.ExtractItem(i, out), ZipResult::Ok) << i;
        EXPECT_TRUE(testsupport::ReadFileBytes(out) == content) << "extracted member " << i;
    }
    zip::ZipItemInfo none;
    EXPECT_NE(reader.GetItemInfo(2, none), ZipResult::Ok) << "only two members";
}

// A compressible member below kPiecesFrom is exactly one zlib stream; a larger one, deflated
// in pieces, is hardly larger than that stream, and its bytes do not depend on how the
// threads ran. Noise goes out as stored blocks, no larger than zlib's.
TEST_P(ZipWriterRoundTrip, DeflatedDataMatchesOneStream) {
    const Bytes content = Make(GetParam());
    const Bytes single = testsupport::RawDeflate(content, 8);  // the writer's level
    Bytes data[2];
    for (Bytes& d : data) {
        const Bytes a = writertest::WriteArchive(dir_, archive_, {{L"content.xml", content}});
        const auto records = FindRecords(a);
        ASSERT_EQ(records.members.size(), 1u);
        const std::size_t at = records.members[0].data;
        d.assign(a.begin() + at,
                 a.begin() + at + Get32(a, records.members[0].central + c::kCompressedSize));
    }
    EXPECT_TRUE(data[0] == data[1]) << "the same archive written twice";
    if (GetParam().content == Content::kNoise) {
        EXPECT_LE(data[0].size(), single.size());
    } else if (content.size() < kPiecesFrom) {
        EXPECT_TRUE(data[0] == single) << data[0].size() << " bytes against " << single.size();
    } else {
        // Each piece adds a block header and a flush marker. Without the data before it, a
        // piece of repeated noise would add a whole block of 20,000 bytes.
        EXPECT_LE(data[0].size(), single.size() + single.size() / 100 + 1024);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZipWriterRoundTrip, ::testing::ValuesIn(kRoundTrips));
INSTANTIATE_TEST_SUITE_P(LargeSizes, ZipWriterRoundTrip, ::testing::ValuesIn(kLargeRoundTrips));

TEST(ZipWriterUnzip, DocumentLikeArchivePassesUnzipTest) {
    if (!writertest::UnzipAvailable()) {
        GTEST_SKIP() << "unzip is not installed";
    }
    testsupport::TempDir dir;
    const std::wstring archive = dir.Join(L"doc.odt");
    writertest::WriteArchive(
        dir, archive,
        {
            {L"mimetype", testsupport::ToBytes("application/vnd.oasis.opendocument.text")},
            {L"content.xml", writertest::ProseBytes(70000)},
            {L"META-INF\\manifest.xml", writertest::ProseBytes(900)},
            {L"Pictures\\photo.png", writertest::NoiseBytes(40000)},
            // Large enough to go in pieces: stored pieces written straight from the data,
            // and text deflated in pieces.
            {L"Pictures\\large.jpg", writertest::NoiseBytes(700000, 9)},
            {L"styles.xml", writertest::ProseBytes(400000)},
            {L"Configurations2\\accelerator\\current.xml", {}},
            {L"Basic\\old.zip", writertest::NoiseBytes(3000)},
            {L"R\u00e9sum\u00e9.txt", writertest::ProseBytes(10)},
        });
    EXPECT_TRUE(writertest::UnzipTestPasses(archive));
}

}  // namespace
