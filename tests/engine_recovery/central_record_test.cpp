// Central directory records that survive in a damaged document: a member whose local header
// was destroyed is salvaged from its central record, and a hostile directory leads nowhere.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/platform.h"
#include "tests/engine_recovery/recovery_support.h"
#include "tests/support/os_facts.h"

namespace recoverytest {
namespace {

using salvagetest::SalvageTest;
using testsupport::BuildArchive;

using CentralRecordTest = SalvageTest;

// ---------------------------------------------------------------------------------------
// A destroyed local header.

enum class Destroyed {
    WholeHeader,  // every byte of the fixed header and the name
    Signature,    // the signature only; the rest of the header reads
    // The signature of a member with a local extra field that its central record lacks:
    // the data begins after the extra field the remaining header tells.
    SignatureBeforeExtra
};

struct HeaderCase {
    const char* label;
    std::size_t member;  // index into WriterMembers()
    Destroyed destroyed;
    std::size_t garbageInFront;
};

class DestroyedHeaderTest : public SalvageTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(DestroyedHeaderTest, MemberIsRecoveredFromItsCentralRecord) {
    const auto& c = GetParam();
    auto members = WriterMembers();
    if (c.destroyed == Destroyed::SignatureBeforeExtra) {
        members[c.member].localExtra = testsupport::ExtraBlock(0x5455, Bytes(9, 1));
    }
    const auto archive = BuildArchive(members);
    const auto& m = archive.members[c.member];
    const std::size_t headerSize = m.data - m.localHeader;
    Bytes damaged = c.destroyed != Destroyed::WholeHeader
                        ? Overwrite(archive.bytes, m.localHeader, NoiseWithoutP(4, 7))
                        : Overwrite(archive.bytes, m.localHeader, NoiseWithoutP(headerSize, 7));
    const Bytes garbage = NoiseWithoutP(c.garbageInFront, 8);
    damaged.insert(damaged.begin(), garbage.begin(), garbage.end());
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    for (const auto& member : members) {
        if (member.name.back() != '/') {
            EXPECT_EQ(WorkspaceFile(platform::FromNative(member.name)), member.data) << member.name;
        }
    }
    EXPECT_EQ(Losses(engine), L"");
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DestroyedHeaderTest,
    ::testing::Values(HeaderCase{"Content", 5, Destroyed::WholeHeader, 0},
                      HeaderCase{"ContentSignature", 5, Destroyed::Signature, 0},
                      HeaderCase{"ContentSignatureBeforeExtra", 5, Destroyed::SignatureBeforeExtra,
                                 0},
                      HeaderCase{"ContentGarbageInFront", 5, Destroyed::WholeHeader, 1000},
                      HeaderCase{"ContentFarGarbageInFront", 5, Destroyed::WholeHeader, 70001},
                      HeaderCase{"StoredPicture", 3, Destroyed::WholeHeader, 0},
                      HeaderCase{"StoredPictureGarbageInFront", 3, Destroyed::WholeHeader, 513},
                      HeaderCase{"Manifest", 6, Destroyed::WholeHeader, 0},
                      HeaderCase{"Mimetype", 0, Destroyed::WholeHeader, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The same on documents written by LibreOffice.
class RealDestroyedHeaderTest : public SalvageTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(RealDestroyedHeaderTest, ContentIsRecoveredFromItsCentralRecord) {
    const Bytes original = salvagetest::ReadTestData(GetParam());
    const auto archive = salvagetest::ReadOriginal(original);
    for (const std::size_t garbage : {std::size_t{0}, std::size_t{4099}}) {
        Bytes damaged = original;
        for (const auto& m : archive.members) {
            if (m.name == "content.xml") {
                damaged = Overwrite(damaged, m.localHeader,
                                    NoiseWithoutP(m.dataStart - m.localHeader, 9));
            }
        }
        const Bytes front = NoiseWithoutP(garbage, 10);
        damaged.insert(damaged.begin(), front.begin(), front.end());
        auto& engine = Open(damaged);
        engine.ExtractFileContent();
        for (const auto& m : archive.members) {
            if (m.name.back() != '/') {
                EXPECT_EQ(WorkspaceFile(platform::FromNative(m.name)), m.content)
                    << m.name << " " << garbage;
            }
        }
        EXPECT_EQ(Losses(engine), L"") << garbage;
        engine_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealDestroyedHeaderTest,
                         ::testing::Values("letter.odt", "report.odt", "pictures.odt"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// A member whose header is gone and whose data was cut by the end of the file, with the
// directory glued on behind the cut: the part that is there, and the share on record.
TEST_F(CentralRecordTest, DestroyedHeaderAndCutDataGiveThePrefix) {
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    const std::size_t cut = content.data + content.dataSize / 2;
    const Bytes damaged = Splice(Overwrite(archive.bytes, content.localHeader,
                                           NoiseWithoutP(content.data - content.localHeader, 2)),
                                 cut, archive.centralDirectory);
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    const Bytes expected = testsupport::RawInflate(
        Bytes(archive.bytes.begin() + content.data, archive.bytes.begin() + cut));
    EXPECT_EQ(WorkspaceFile(L"content.xml"), expected);
    EXPECT_EQ(Losses(engine),
              LossLine(CutAt(L"content.xml", expected.size(), members[5].data.size())));
}

// A stored member whose header is gone but whose central record still tells where it lies
// is not taken when its bytes were hit: only what the remaining header vouches for comes
// back, reported as damaged.
TEST_F(CentralRecordTest, StoredMemberWithDamagedDataBehindASurvivingHeaderIsReported) {
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& picture = archive.members[3];
    Bytes damaged = Overwrite(archive.bytes, picture.localHeader, NoiseWithoutP(4, 12));
    damaged[picture.data + 100] ^= 0x10;
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    Bytes expected = members[3].data;
    expected[100] ^= 0x10;
    EXPECT_EQ(WorkspaceFile(L"Thumbnails/thumbnail.png"), expected);
    EXPECT_EQ(Losses(engine), LossLine(L"Thumbnails/thumbnail.png damaged"));
}

// The same for a deflated member: its header's signature gone, a bit error in the middle of
// its data. What inflates before the damage comes back, and the loss is told.
TEST_F(CentralRecordTest, DeflatedMemberWithDamagedDataBehindASurvivingHeaderGivesItsPrefix) {
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    Bytes damaged = Overwrite(archive.bytes, content.localHeader, NoiseWithoutP(4, 12));
    const std::size_t hit = content.data + content.dataSize / 2;
    damaged[hit] ^= 0x5A;
    damaged[hit + 1] ^= 0xC3;
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    const Bytes prefix = testsupport::RawInflate(
        Bytes(archive.bytes.begin() + content.data, archive.bytes.begin() + hit));
    const auto got = WorkspaceFile(L"content.xml");
    ASSERT_TRUE(got.has_value());
    // What comes out is the member's own beginning, nothing decoded after the damage: the
    // output is trusted up to a little before the first sign of damage, which shows late.
    ASSERT_LE(got->size(), prefix.size() + 64);
    EXPECT_TRUE(std::equal(got->begin(), got->end(), members[5].data.begin()));
    EXPECT_GE(got->size() + 4096, prefix.size());
    EXPECT_NE(Losses(engine).find(L"content.xml"), std::wstring::npos) << Losses(engine);
}

// ---------------------------------------------------------------------------------------
// A central record that begins in the last four bytes of a 64 KiB block, or straddles two
// blocks, is found all the same.

class SeamTest : public SalvageTest, public ::testing::WithParamInterface<int> {};

TEST_P(SeamTest, CentralRecordAtABlockEdgeIsFound) {
    const Bytes content = Text("seam", 500);
    // The padding member is sized so that the directory, whose first record is content's,
    // begins GetParam() bytes before the end of the first block.
    auto build = [&](std::size_t padding) {
        return BuildArchive(
            {{.name = "content.xml", .data = content, .method = 8, .useDescriptor = true},
             {.name = "pad.bin", .data = NoiseWithoutP(padding, 13), .method = 0}});
    };
    const auto probe = build(1000);
    const std::size_t padding = 1000 + (65536 - GetParam()) - probe.centralDirectory;
    const auto archive = build(padding);
    ASSERT_EQ(archive.centralDirectory, 65536u - GetParam());
    const auto& m = archive.members[0];
    const Bytes damaged =
        Overwrite(archive.bytes, m.localHeader, NoiseWithoutP(m.data - m.localHeader, 14));
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"content.xml"), content);
    EXPECT_EQ(WorkspaceFile(L"pad.bin"), NoiseWithoutP(padding, 13));
}

INSTANTIATE_TEST_SUITE_P(Edges, SeamTest, ::testing::Values(5, 4, 3, 2, 1), [](const auto& info) {
    return "StartsBeforeTheEdgeBy" + std::to_string(info.param);
});

// ---------------------------------------------------------------------------------------
// Hostile directories: no read outside the file, no huge allocation, no write outside the
// workspace, and the same bytes are never taken twice.

// Every file below the test's folder, apart from the damaged document and the engine's
// temporary archive.
std::vector<std::string> FilesWritten(const testsupport::TempDir& root,
                                      const engine::CRepairEngine& engine) {
    std::vector<std::string> files = salvagetest::FilesBelow(root.Path());
    // The engine's own folder, below the test's.
    const std::string own = salvagetest::FolderBelow(engine.WorkspacePaths().root, root.Path());
    std::erase(files, "damaged.odt");
    std::erase(files, own + "temp12temp.zip");
    for (auto& f : files) {
        EXPECT_TRUE(f.starts_with(own + "TempDirChily/")) << f;
        f = f.substr(f.find("TempDirChily/") + 13);
    }
    return files;
}

TEST_F(CentralRecordTest, HostileRecordsLeadNowhere) {
    const Bytes content = Text("honest", 800);
    auto archive = BuildArchive(
        {{.name = "mimetype", .data = testsupport::ToBytes("application/x"), .method = 0},
         {.name = "content.xml", .data = content, .method = 8, .useDescriptor = true}});
    const auto& m = archive.members[1];
    const testsupport::CentralRecord honest = m.central;
    // The document's members and their honest directory, then a directory of lies.
    Bytes damaged(archive.bytes.begin(), archive.bytes.begin() + archive.endRecord);
    damaged = Overwrite(damaged, m.localHeader, NoiseWithoutP(m.data - m.localHeader, 15));
    const std::size_t lies = damaged.size();
    auto lie = [&](testsupport::CentralRecord r) { testsupport::AppendCentralRecord(damaged, r); };
    auto sameData = honest;
    for (const char* name :
         {"copy1.xml", "copy2.xml", "../evil.xml", "/abs.xml", "C:evil.xml", "a/../../evil.xml"}) {
        sameData.name = name;
        lie(sameData);
    }
    auto past = honest;
    past.name = "past.xml";
    past.localHeaderOffset = 0xFFFFFFF0;
    past.compressedSize = past.uncompressedSize = 0xFFFFFFFF;
    lie(past);
    auto huge = honest;
    huge.name = "huge.xml";
    huge.localHeaderOffset = 0;
    huge.compressedSize = huge.uncompressedSize = 0xFFFFFFFF;
    lie(huge);
    auto stored = honest;
    stored.name = "stored.bin";
    stored.method = 0;
    stored.localHeaderOffset = static_cast<std::uint32_t>(lies);  // the directory itself
    stored.compressedSize = stored.uncompressedSize = 0xFFFFFFFF;
    lie(stored);
    auto longName = honest;
    longName.name = "long.xml";
    longName.nameLength = 0xFFFF;
    lie(longName);
    auto lastBytes = honest;
    lastBytes.name = "last.bin";
    lastBytes.method = 0;
    lastBytes.localHeaderOffset = static_cast<std::uint32_t>(damaged.size() + 200);
    lie(lastBytes);
    // The honest record last, after every lie that points at the same data.
    lie(honest);
    testsupport::AppendEndRecord(damaged,
                                 {.entriesThisDisk = 13,
                                  .totalEntries = 13,
                                  .centralSize = static_cast<std::uint32_t>(damaged.size() - lies),
                                  .centralOffset = static_cast<std::uint32_t>(lies)});
    // A record cut off by the end of the file.
    lie(honest);
    damaged.resize(damaged.size() - 5);

    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    const auto files = FilesWritten(Root(), engine);
    // The first record that checks out against the data takes it; none of the others can.
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    EXPECT_EQ(files[1], "mimetype");
    EXPECT_EQ(WorkspaceFile(platform::FromNative(files[0])), content);
    EXPECT_EQ(Losses(engine), L"");
}

// Hundreds of records with names of their own, all pointing at one small stream that
// inflates to 64 MiB but matches none of them. Each record is tried, but the inflating done
// to check them is kept in proportion to the file: without that bound the tries would take
// hours. None of the records is borne out, so nothing but the real member comes out.
TEST_F(CentralRecordTest, ManyRecordsOfOneLargeStreamCostBoundedWork) {
    constexpr std::uint32_t kInflated = 64u << 20;
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes packed(1 << 20);
    std::size_t used = 0;
    for (std::uint32_t fed = 0; fed < kInflated; fed += static_cast<std::uint32_t>(zeros.size())) {
        zs.next_in = const_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(zeros.size());
        const bool last = fed + zeros.size() >= kInflated;
        do {
            if (packed.size() - used < 65536) {
                packed.resize(packed.size() * 2);
            }
            zs.next_out = packed.data() + used;
            zs.avail_out = static_cast<uInt>(packed.size() - used);
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            used = packed.size() - zs.avail_out;
        } while (zs.avail_in > 0 || (last && zs.avail_out == 0));
    }
    deflateEnd(&zs);
    packed.resize(used);

    auto archive = BuildArchive(
        {{.name = "mimetype", .data = testsupport::ToBytes("application/x"), .method = 0}});
    Bytes damaged(archive.bytes.begin(), archive.bytes.begin() + archive.centralDirectory);
    const std::size_t header = damaged.size();
    const Bytes noise = NoiseWithoutP(30 + 8, 3);  // a destroyed local header with an 8-byte name
    damaged.insert(damaged.end(), noise.begin(), noise.end());
    damaged.insert(damaged.end(), packed.begin(), packed.end());
    const std::size_t directory = damaged.size();
    constexpr int kRecords = 400;
    for (int i = 0; i < kRecords; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "b%07d", i);
        testsupport::AppendCentralRecord(damaged,
                                         {.method = 8,
                                          .crc = 0x12345678,
                                          .compressedSize = static_cast<std::uint32_t>(used),
                                          .uncompressedSize = kInflated,
                                          .name = name,
                                          .localHeaderOffset = static_cast<std::uint32_t>(header)});
    }
    testsupport::AppendEndRecord(
        damaged, {.entriesThisDisk = kRecords,
                  .totalEntries = kRecords,
                  .centralSize = static_cast<std::uint32_t>(damaged.size() - directory),
                  .centralOffset = static_cast<std::uint32_t>(directory)});

    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    EXPECT_EQ(FilesWritten(Root(), engine), std::vector<std::string>{"mimetype"});
}

// Random lies in the fields of a real document's directory, with the content's local header
// destroyed so that the directory is all there is to go by.
TEST_F(CentralRecordTest, RandomDirectoryFieldsNeverLeadOutOfTheWorkspace) {
    const Bytes original = salvagetest::ReadTestData("pictures.odt");
    const auto archive = salvagetest::ReadOriginal(original);
    Bytes base = original;
    for (const auto& m : archive.members) {
        if (m.name == "content.xml" || m.name.starts_with("Pictures/")) {
            base = Overwrite(base, m.localHeader, NoiseWithoutP(30, 16));
        }
    }
    std::mt19937 rng(20261211);
    const std::size_t directory = archive.centralDirectory;
    for (int round = 0; round < 40; ++round) {
        Bytes damaged = base;
        for (int i = 0; i < 24; ++i) {
            // Fields of the records and of the end record: offsets, sizes, lengths, names.
            const std::size_t at = directory + rng() % (damaged.size() - directory);
            const std::uint32_t value = rng() % 3 == 0 ? 0xFFFFFFFFu : rng();
            for (std::size_t b = 0; b < 4 && at + b < damaged.size(); ++b) {
                damaged[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
            }
        }
        auto& engine = Open(damaged);
        engine.ExtractFileContent();
        for (const auto& f : FilesWritten(Root(), engine)) {
            // Whatever came out lies inside the workspace, and only members the document has
            // (or names a lie made up) are there; none is longer than the document could give.
            const auto bytes = WorkspaceFile(platform::FromNative(f));
            if (bytes) {
                EXPECT_LE(bytes->size(), 200000u) << f;
            }
        }
        engine_.reset();
    }
}

}  // namespace
}  // namespace recoverytest
