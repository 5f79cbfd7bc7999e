// The signature scan, the header reader and the one-member archive, checked on documents
// built byte by byte.
#include <list>

#include "platform/platform.h"
#include "tests/engine_salvage/salvage_test_support.h"
#include "tests/support/os_facts.h"

namespace salvagetest {
namespace {

using engine::LocalHeaderInfo;
using testsupport::AppendCentralRecord;
using testsupport::AppendData;
using testsupport::AppendDataDescriptor;
using testsupport::AppendEndRecord;
using testsupport::AppendLocalHeader;
using testsupport::Get32;
using testsupport::Set32;

// Bytes that hold no signature: nothing in them is 'P'.
Bytes Filler(std::size_t n, std::uint8_t seed = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The values stay below 0x4F, so the byte 0x50 ('P'), which opens every signature, never
        // appears. The seed only shifts the pattern, so two fillers with different seeds differ.
        b[i] = static_cast<std::uint8_t>((i * 7 + seed) % 0x4F);
    }
    return b;
}

// ---------------------------------------------------------------------------------------
// The one-member archive, byte for byte: a content.xml whose local header lies at offset
// 1000, with 700 bytes of data and a trailing descriptor.

struct DescriptorCase {
    const char* label;
    // When set, its value is written as the compressed size of the descriptor that follows the 700
    // data bytes.
    std::optional<std::uint32_t> descriptorCompressedSize;  // no descriptor at all when unset
};

class SingleMemberArchiveTest : public SalvageTest,
                                public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(SingleMemberArchiveTest, IsBuiltByteForByte) {
    // These values are only copied from the descriptor into the expected records; the filler data
    // is never checked against them.
    constexpr std::uint32_t kCrc = 0xDEADBEEF;
    constexpr std::uint32_t kUncompressed = 2345;
    Bytes file = Filler(1000);
    // A descriptor before the member's data belongs to something else and must be passed
    // over, even though its compressed size would match.
    testsupport::Bytes early;
    // The copy at offset 100 puts a descriptor inside the leading filler, well before the member's
    // header at 1000.
    AppendDataDescriptor(early, {.crc = 0x11111111, .compressedSize = 700, .uncompressedSize = 9});
    std::copy(early.begin(), early.end(), file.begin() + 100);

    testsupport::LocalHeader header;
    header.version = 20;
    // Bit 0x0008 announces a trailing descriptor, as the fixtures test reads it. The flags,
    // version, method, time and date are expected unchanged in the central record below.
    header.flags = 0x0808;
    header.method = 8;
    header.time = 0x6000;
    header.date = 0x5A21;
    header.name = "content.xml";
    // AppendLocalHeader returns the offset it wrote the header at, which is the 1000 filler bytes
    // in front.
    ASSERT_EQ(AppendLocalHeader(file, header), 1000u);
    AppendData(file, Filler(700, 3));
    // Only a descriptor whose compressed size equals the 700 bytes between the data's start and
    // the descriptor is taken as the member's own.
    const bool matches = GetParam().descriptorCompressedSize == 700u;
    if (GetParam().descriptorCompressedSize) {
        AppendDataDescriptor(file, {.crc = kCrc,
                                    .compressedSize = *GetParam().descriptorCompressedSize,
                                    .uncompressedSize = kUncompressed});
    } else {
        // In the Missing case a second header follows the data directly, so the member's data ends
        // at that header's signature at 1741.
        header.name = "next.xml";
        AppendLocalHeader(file, header);
    }
    AppendData(file, Filler(50, 5));

    auto& engine = Open(file);
    engine.ScanSignatures();
    // The scan skips the early descriptor at 100 and finds no 'P' in the filler, so the first
    // header found is the member's own.
    ASSERT_EQ(engine.m_localHeaderOffsets.front(), 1000);
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    // The data starts at 1000 + 30 fixed header bytes + 11 name bytes = 1041; the header has no
    // extra field.
    ASSERT_TRUE(engine::ReadLocalHeader(engine.m_file, 1000, info, name, dataOffset));
    EXPECT_EQ(name, L"content.xml");
    EXPECT_EQ(dataOffset, 1041);
    ASSERT_TRUE(BuildSingleMemberArchive(info, name, dataOffset));

    // The expected archive starts with the member exactly as found: 41 header bytes plus 700 data
    // bytes, offsets 1000 to 1741 of the file.
    Bytes expected(file.begin() + 1000, file.begin() + 1741);
    testsupport::CentralRecord central;
    central.versionMadeBy = 20;
    central.versionNeeded = 20;
    central.flags = 0x0808;
    central.method = 8;
    central.time = 0x6000;
    central.date = 0x5A21;
    central.compressedSize = 700;
    central.name = "content.xml";
    if (matches) {
        // Offsets 14, 18 and 22 of a ZIP local header hold the CRC, compressed size and
        // uncompressed size; a matching descriptor's values are written there.
        Set32(expected, 14, kCrc);
        Set32(expected, 18, 700);
        Set32(expected, 22, kUncompressed);
        central.crc = kCrc;
        central.uncompressedSize = kUncompressed;
    } else {
        // Without its descriptor the member's size is unknown: both records say as much as
        // the document may unpack, so the reader inflates the member as far as its stream
        // goes within that.
        Set32(expected, 14, 0);
        Set32(expected, 18, 700);
        Set32(expected, 22, UnknownSizeFor(file.size()));
        central.uncompressedSize = UnknownSizeFor(file.size());
    }
    // The central record starts right after the 741 copied bytes.
    ASSERT_EQ(AppendCentralRecord(expected, central), 741u);
    // The central record is 46 fixed bytes plus the 11-byte name, hence 57.
    AppendEndRecord(
        expected,
        {.entriesThisDisk = 1, .totalEntries = 1, .centralSize = 57, .centralOffset = 741});
    // 741 + 57 + 22 end record bytes = 820.
    ASSERT_EQ(expected.size(), 820u);
    EXPECT_EQ(SingleMemberArchive(), expected);
}

INSTANTIATE_TEST_SUITE_P(Descriptor, SingleMemberArchiveTest,
                         ::testing::Values(DescriptorCase{"Matching", 700},
                                           DescriptorCase{"OfAnotherSize", 699},
                                           DescriptorCase{"Missing", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Signatures at and across the ends of the 64 KiB blocks.

struct ScanCase {
    std::int64_t fileSize;
    // The position the signature starts at; bytes that would fall past the file's end are not
    // written, so a signature there is cut short.
    std::int64_t at;
    bool found;
};

class ScanTest : public SalvageTest,
                 public ::testing::WithParamInterface<std::tuple<ScanCase, bool>> {};

TEST_P(ScanTest, FindsOnlySignaturesThatStartBeforeTheLastFourBytesOfABlock) {
    const auto [c, descriptor] = GetParam();
    // The file is all zeros, so the placed signature is the only one it can hold.
    Bytes file(static_cast<std::size_t>(c.fileSize), 0);
    const std::uint8_t sig[4] = {0x50, 0x4B, static_cast<std::uint8_t>(descriptor ? 7 : 3),
                                 static_cast<std::uint8_t>(descriptor ? 8 : 4)};
    // The test skips bytes at or beyond fileSize, so a signature at the file's end is only partly
    // written.
    for (int i = 0; i < 4 && c.at + i < c.fileSize; ++i) {
        file[static_cast<std::size_t>(c.at + i)] = sig[i];
    }
    auto& engine = Open(file);
    engine.ScanSignatures();
    const std::vector<std::int64_t> expected =
        c.found ? std::vector<std::int64_t>{c.at} : std::vector<std::int64_t>{};
    EXPECT_EQ(descriptor ? engine.m_descriptorOffsets : engine.m_localHeaderOffsets, expected);
    // A signature of one kind must never land in the other kind's list.
    EXPECT_TRUE((descriptor ? engine.m_localHeaderOffsets : engine.m_descriptorOffsets).empty());
}

constexpr std::int64_t kBlock = 65536;
// Three full blocks and a final block of 100 bytes. The last position examined in that block is
// 95, so 3*kBlock+95 is found and 3*kBlock+96 is not.
constexpr std::int64_t kThreeBlocksAndABit = 3 * kBlock + 100;

// kBlock-5 is the last examined position of a full block, while kBlock-4 and kBlock-2 fall in its
// last four bytes. 2*kBlock-1 starts in the last byte of the second block. A 5-byte file has one
// examined position; a 4-byte file has none.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ScanTest,
    ::testing::Combine(::testing::Values(ScanCase{kThreeBlocksAndABit, 0, true},
                                         ScanCase{kThreeBlocksAndABit, kBlock - 5, true},
                                         ScanCase{kThreeBlocksAndABit, kBlock - 4, false},
                                         ScanCase{kThreeBlocksAndABit, kBlock - 2, false},
                                         ScanCase{kThreeBlocksAndABit, kBlock, true},
                                         ScanCase{kThreeBlocksAndABit, 2 * kBlock - 1, false},
                                         ScanCase{kThreeBlocksAndABit, 3 * kBlock + 95, true},
                                         ScanCase{kThreeBlocksAndABit, 3 * kBlock + 96, false},
                                         ScanCase{5, 0, true}, ScanCase{4, 0, false}),
                       ::testing::Bool()));

TEST_F(SalvageTest, ScanFindsEverySignatureInFileOrder) {
    Bytes file = Filler(200000);
    // 65531 is the last examined position of the first block. 199990 lies 3382 bytes into the
    // 3392-byte final block (which starts at 196608), just before its last four bytes.
    const std::vector<std::int64_t> locals = {0, 17, 65000, 65531, 131072, 199990};
    const std::vector<std::int64_t> descriptors = {5, 65536 + 40, 150000};
    for (auto at : locals) {
        Set32(file, static_cast<std::size_t>(at), testsupport::kLocalHeaderSig);
    }
    for (auto at : descriptors) {
        Set32(file, static_cast<std::size_t>(at), testsupport::kDescriptorSig);
    }
    // Central directory and end record signatures are not stop signatures.
    Set32(file, 300, testsupport::kCentralRecordSig);
    Set32(file, 400, testsupport::kEndRecordSig);
    auto& engine = Open(file);
    engine.ScanSignatures();
    // The offsets must come back in ascending file order, across block boundaries.
    EXPECT_EQ(engine.m_localHeaderOffsets, std::vector<std::int64_t>(locals.begin(), locals.end()));
    EXPECT_EQ(engine.m_descriptorOffsets,
              std::vector<std::int64_t>(descriptors.begin(), descriptors.end()));
}

// ---------------------------------------------------------------------------------------
// The search for the next signature inside one block.

struct NextSignatureCase {
    const char* label;
    std::size_t blockLength;
    std::size_t at;
    std::uint32_t signature;
    // The position in the block where the search begins; a signature before it is not seen, as
    // with a member's own header.
    std::uint32_t start;
    bool found;
};

class FindNextSignatureTest : public ::testing::TestWithParam<NextSignatureCase> {};

TEST_P(FindNextSignatureTest, CutsTheBlockAtTheFirstStopSignature) {
    const auto& c = GetParam();
    Bytes block = Filler(c.blockLength);
    Set32(block, c.at, c.signature);
    // Length is passed in and out. It is set to the signature's position when one is found and
    // left at the block's length otherwise.
    auto length = static_cast<std::uint32_t>(c.blockLength);
    EXPECT_EQ(engine::FindNextSignature(block.data(), length, c.start), c.found);
    // A failed search leaves the length untouched, so the caller keeps the whole block.
    EXPECT_EQ(length, c.found ? c.at : c.blockLength);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindNextSignatureTest,
    ::testing::Values(
        NextSignatureCase{"LocalHeaderAtStart", 100, 0, testsupport::kLocalHeaderSig, 0, true},
        NextSignatureCase{"OwnHeaderPassedOver", 100, 0, testsupport::kLocalHeaderSig, 1, false},
        NextSignatureCase{"Descriptor", 100, 40, testsupport::kDescriptorSig, 1, true},
        NextSignatureCase{"LastExaminedPosition", 100, 95, testsupport::kLocalHeaderSig, 0, true},
        NextSignatureCase{"InTheLastFourBytes", 100, 96, testsupport::kLocalHeaderSig, 0, false},
        NextSignatureCase{"CentralRecordDoesNotStop", 100, 40, testsupport::kCentralRecordSig, 0,
                          false},
        NextSignatureCase{"EndRecordDoesNotStop", 100, 40, testsupport::kEndRecordSig, 0, false},
        NextSignatureCase{"TinyBlock", 4, 0, testsupport::kLocalHeaderSig, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Reading one local header.

struct HeaderCase {
    const char* label;
    std::string nameBytes;
    std::optional<std::uint16_t> nameLength;  // the field, when it is not the name's size
    std::size_t bytesAfterHeader;             // how much of the file follows the fixed header
    bool accepted;
    std::wstring name;
};

class ReadLocalHeaderTest : public SalvageTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(ReadLocalHeaderTest, AppliesTheLengthRules) {
    const auto& c = GetParam();
    // Ten filler bytes in front place the header at offset 10, so offsets are checked relative to
    // a non-zero start.
    Bytes file = Filler(10);
    testsupport::LocalHeader header;
    header.method = 8;
    header.name = c.nameBytes;
    // An override writes a name-length field that disagrees with the name bytes actually stored.
    header.nameLength = c.nameLength;
    header.extra = Bytes{1, 2, 3};
    AppendLocalHeader(file, header);
    // Resizing cuts the file short after the fixed header, or pads it with zeros, so the name and
    // the three extra bytes may be partly or wholly missing.
    file.resize(10 + 30 + c.bytesAfterHeader, 0);
    auto& engine = Open(file);
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = -1;
    ASSERT_EQ(engine::ReadLocalHeader(engine.m_file, 10, info, name, dataOffset), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(name, c.name);
        const std::uint16_t n =
            c.nameLength.value_or(static_cast<std::uint16_t>(c.nameBytes.size()));
        EXPECT_EQ(info.nameLength, n);
        EXPECT_EQ(info.extraLength, 3);
        EXPECT_EQ(info.method, 8);
        // The data offset is computed from the header's fields even when the file ends earlier.
        // Plain gives 10 + 30 + 11 + 3 = 54; ThirtyTwoBytesLeft gives 45 in a 42-byte file.
        EXPECT_EQ(dataOffset, 10 + 30 + n + 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLocalHeaderTest,
    ::testing::Values(
        HeaderCase{"Plain", "content.xml", {}, 200, true, L"content.xml"},
        HeaderCase{"Empty", "", {}, 200, true, L""},
        HeaderCase{"CutAtAZeroByte", std::string("abc\0def", 7), {}, 200, true, L"abc"},
        HeaderCase{"AnsiCodePage",
                   "Pictures/caf\xE9 \x80.png",
                   {},
                   200,
                   true,
                   L"Pictures/caf\u00E9 \u20AC.png"},
        HeaderCase{"Name260", std::string(260, 'n'), {}, 300, true, std::wstring(260, L'n')},
        HeaderCase{"Name261", std::string(261, 'n'), {}, 300, false, L""},
        HeaderCase{"NameLengthFieldTooLarge", "a", 0xFFFF, 300, false, L""},
        HeaderCase{"ThirtyTwoBytesLeft", "ab", {}, 2, true, L"ab"},
        HeaderCase{"ThirtyOneBytesLeft", "ab", {}, 1, false, L""},
        // The name runs past the end of the file: what is there is the name.
        HeaderCase{"NameBeyondTheEnd", "abcdefgh", {}, 4, true, L"abcd"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SalvageTest, ReadLocalHeaderRefusesANegativeOffset) {
    auto& engine = Open(Filler(100));
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    EXPECT_FALSE(engine::ReadLocalHeader(engine.m_file, -1, info, name, dataOffset));
}

// ---------------------------------------------------------------------------------------
// The one-member archive of a cut or odd member.

// Finds the end record of an archive without comment and returns its position.
std::size_t EndRecordOf(const Bytes& archive) {
    // The end record is the fixed-size tail of the archive; a trailing comment would move it and
    // make this position wrong.
    return archive.size() - testsupport::endrec::kFixedSize;
}

TEST_F(SalvageTest, MemberCutShortIsCopiedToTheEndOfTheFile) {
    Bytes content;
    for (int i = 0; i < 3000; ++i) {
        testsupport::PutBytes(content, "<p>line " + std::to_string(i) + "</p>");
    }
    auto archive = testsupport::BuildArchive(
        {{.name = "mimetype", .data = testsupport::ToBytes("x"), .method = 0},
         {.name = "content.xml", .data = content, .method = 8, .useDescriptor = true}});
    const auto& member = archive.members[1];
    // Cutting halfway through the compressed data leaves the member with neither its descriptor
    // nor any following signature.
    const std::size_t cut = member.data + member.dataSize / 2;
    Bytes file(archive.bytes.begin(), archive.bytes.begin() + cut);
    auto& engine = Open(file);
    engine.ScanSignatures();
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    ASSERT_TRUE(engine::ReadLocalHeader(engine.m_file, member.localHeader, info, name, dataOffset));
    ASSERT_TRUE(BuildSingleMemberArchive(info, name, dataOffset));

    const Bytes built = SingleMemberArchive().value();
    // Everything from the member's header to the file's end is copied.
    const std::size_t copied = cut - member.localHeader;
    // After the copy come a 46-byte central record, the 11 bytes of "content.xml" and the 22-byte
    // end record.
    ASSERT_EQ(built.size(), copied + 46 + 11 + 22);
    // The header as found, but for the sizes: the data that is there, of unknown length.
    Bytes header(file.begin() + member.localHeader, file.end());
    // The compressed size becomes the count of data bytes that survived the cut.
    Set32(header, testsupport::local::kCompressedSize,
          static_cast<std::uint32_t>(cut - member.data));
    Set32(header, testsupport::local::kUncompressedSize, UnknownSizeFor(file.size()));
    EXPECT_TRUE(std::equal(built.begin(), built.begin() + copied, header.begin()));
    EXPECT_EQ(Get32(built, copied + testsupport::central::kCompressedSize), cut - member.data);
    EXPECT_EQ(Get32(built, copied + testsupport::central::kUncompressedSize),
              UnknownSizeFor(file.size()));
    // The end record points at the central record placed right after the copied bytes.
    EXPECT_EQ(Get32(built, EndRecordOf(built) + testsupport::endrec::kCentralOffset), copied);
}

// The last member of an archive written without descriptors is followed by the archive's
// own directory; its copy ends at the compressed size its header states.
TEST_F(SalvageTest, CopyOfTheLastMemberEndsAtItsStatedSize) {
    auto archive = testsupport::BuildArchive(
        {{.name = "styles.xml", .data = testsupport::ToBytes("<styles/>"), .method = 8}});
    const auto& member = archive.members[0];
    auto& engine = Open(archive.bytes);
    engine.ScanSignatures();
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    ASSERT_TRUE(engine::ReadLocalHeader(engine.m_file, 0, info, name, dataOffset));
    ASSERT_TRUE(BuildSingleMemberArchive(info, name, dataOffset));
    const Bytes built = SingleMemberArchive().value();
    // The header sits at offset 0, so the copy ends at the data's end and leaves out the archive's
    // own directory.
    const std::size_t copied = member.data + member.dataSize;
    // "styles.xml" gives the 10 name bytes.
    ASSERT_EQ(built.size(), copied + 46 + 10 + 22);
    EXPECT_TRUE(std::equal(built.begin(), built.begin() + copied, archive.bytes.begin()));
    EXPECT_EQ(Get32(built, copied + testsupport::central::kCrc), member.local.crc);
    EXPECT_EQ(Get32(built, copied + testsupport::central::kCompressedSize), member.dataSize);
    // 9 is the length of "<styles/>", taken from the member's header.
    EXPECT_EQ(Get32(built, copied + testsupport::central::kUncompressedSize), 9u);
    EXPECT_EQ(Get32(built, EndRecordOf(built) + testsupport::endrec::kCentralOffset), copied);
}

TEST_F(SalvageTest, MemberWithoutDataLeavesAnArchiveWithoutDirectory) {
    Bytes file;
    testsupport::LocalHeader header;
    header.method = 8;
    header.flags = 8;
    header.name = "a.xml";
    AppendLocalHeader(file, header);
    // Both headers are 30 + 5 = 35 bytes, so the second starts at 35 and the first member has no
    // data at all.
    AppendLocalHeader(file, header);  // the next member starts right away
    AppendData(file, Filler(10));
    auto& engine = Open(file);
    engine.ScanSignatures();
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    ASSERT_TRUE(engine::ReadLocalHeader(engine.m_file, 0, info, name, dataOffset));
    ASSERT_TRUE(BuildSingleMemberArchive(info, name, dataOffset));
    // The result holds only the 35 bytes of the first header, with no central record or end record
    // after it.
    EXPECT_EQ(SingleMemberArchive(), Bytes(file.begin(), file.begin() + 35));
}

TEST_F(SalvageTest, HeaderOffsetBeforeTheFileIsRefused) {
    Open(Filler(100));
    LocalHeaderInfo info;
    info.nameLength = 5;
    // Data offset 34 minus 5 name bytes and 30 fixed bytes puts the header at -1, before the
    // file's start.
    EXPECT_FALSE(BuildSingleMemberArchive(info, L"a.xml", 34));
    // A refused build leaves no one-member archive behind.
    EXPECT_FALSE(SingleMemberArchive().has_value());
}

// The name a local header holds and the bytes the one-member archive's directory gives it.
struct DirectoryNameCase {
    const char* label;
    std::string stored;
    Bytes inDirectory;
};

class DirectoryNameTest : public SalvageTest,
                          public ::testing::WithParamInterface<DirectoryNameCase> {};

TEST_P(DirectoryNameTest, NameOfTheLocalHeaderGoesIntoTheDirectory) {
    Bytes file;
    testsupport::LocalHeader header;
    header.method = 8;
    header.name = GetParam().stored;
    AppendLocalHeader(file, header);
    AppendData(file, testsupport::RawDeflate(testsupport::ToBytes("hello")));
    auto& engine = Open(file);
    engine.ScanSignatures();
    LocalHeaderInfo info;
    std::wstring name;
    std::int64_t dataOffset = 0;
    ASSERT_TRUE(engine::ReadLocalHeader(engine.m_file, 0, info, name, dataOffset));
    ASSERT_TRUE(BuildSingleMemberArchive(info, name, dataOffset));
    const Bytes built = SingleMemberArchive().value();
    const Bytes& expected = GetParam().inDirectory;
    // No signature follows the deflated data, so the whole file is copied and the central record
    // starts at file.size(); its name follows the record's 46 fixed bytes.
    const std::size_t nameAt = file.size() + 46;
    ASSERT_LE(nameAt + expected.size(), built.size());
    EXPECT_EQ(Bytes(built.begin() + nameAt, built.begin() + nameAt + expected.size()), expected);
    // The name-length field must match the bytes written, including any zero padding.
    EXPECT_EQ(testsupport::Get16(built, file.size() + testsupport::central::kNameLength),
              expected.size());
}

INSTANTIATE_TEST_SUITE_P(Names, DirectoryNameTest,
                         ::testing::Values(
                             // A name cut at a zero byte keeps its length, padded with zero bytes.
                             DirectoryNameCase{"CutAtAZeroByteIsPadded", std::string("abc\0def", 7),
                                               Bytes({'a', 'b', 'c', 0, 0, 0, 0})},
                             // The directory carries the name in the code page it was read with, so
                             // a name with characters beyond ASCII keeps its bytes.
                             DirectoryNameCase{"BeyondAsciiKeepsTheBytesOfTheLocalHeader",
                                               "\x80uro-caf\xE9\x81.xml",
                                               testsupport::ToBytes("\x80uro-caf\xE9\x81.xml")}),
                         [](const auto& info) { return std::string(info.param.label); });

// A member whose copy would not fit the one-member archive's 32-bit fields is skipped
// without writing gigabytes first; members beyond 4 GiB are still found and copied. The
// document is a sparse file, so it takes no room on disk.
TEST_F(SalvageTest, OversizedMemberIsSkippedAndOffsetsBeyondFourGiBWork) {
    // 0x100001000 exceeds 0xFFFFFFFF, so the second header's offset does not fit in 32 bits.
    constexpr std::int64_t kFar = 0x100001000LL;
    Bytes head;
    testsupport::LocalHeader huge;
    huge.method = 8;
    // The descriptor flag with no descriptor and no data means huge.xml's data runs up to the next
    // signature, at kFar.
    huge.flags = 8;
    huge.name = "huge.xml";
    AppendLocalHeader(head, huge);
    Bytes tail;
    testsupport::LocalHeader far;
    far.method = 0;
    far.name = "far.txt";
    // 27 is the length of "found beyond four gigabytes"; the member is stored, so both sizes
    // match.
    far.compressedSize = far.uncompressedSize = 27;
    AppendLocalHeader(tail, far);
    AppendData(tail, testsupport::ToBytes("found beyond four gigabytes"));

    const std::wstring path = Root().Join(L"damaged.odt");
    {
        platform::File f = platform::File::Create(path, true);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Write(head.data(), head.size()));
        // The bytes between the first header and kFar are never written.
        ASSERT_TRUE(f.Seek(kFar));
        ASSERT_TRUE(f.Write(tail.data(), tail.size()));
    }
    // If the file took more than 1 MiB on disk, its gap was filled in, and the test is skipped
    // after deleting it.
    if (testsupport::AllocatedBytes(path) > (1 << 20)) {
        platform::DeleteFile(path);
        GTEST_SKIP() << "this file system does not keep files sparse";
    }
    // The engine is built directly on the file at its path, because Open takes the whole document
    // as a byte buffer.
    engine_ = std::make_unique<engine::CRepairEngine>();
    engine_->m_file.m_hFile = platform::File::OpenRead(path);
    ASSERT_EQ(engine_->m_file.GetLength(), kFar + static_cast<std::int64_t>(tail.size()));

    EXPECT_TRUE(engine_->ExtractFileContent());
    // Both headers are found across the gap of zeros, the second at an offset beyond 32 bits.
    EXPECT_EQ(engine_->m_localHeaderOffsets, (std::vector<std::int64_t>{0, kFar}));
    EXPECT_EQ(WorkspaceFile(L"far.txt"), testsupport::ToBytes("found beyond four gigabytes"));
    // A copy of huge.xml would run from 0 to kFar, more than the one-member archive's 32-bit
    // fields can describe, so nothing is extracted for it.
    EXPECT_FALSE(WorkspaceFile(L"huge.xml").has_value());
    EXPECT_FALSE(SingleMemberArchive().has_value());
}

}  // namespace
}  // namespace salvagetest
