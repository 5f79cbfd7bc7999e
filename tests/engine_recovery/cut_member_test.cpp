// Members whose data was cut, runs on, or was hit by bit errors: what comes out is what the
// data still holds, and the report says what was lost.
#include <algorithm>

#include "platform/platform.h"
#include "tests/engine_recovery/recovery_support.h"
#include "tests/support/temp_dir.h"
#include "zip/zip_writer.h"

namespace recoverytest {
namespace {

using salvagetest::SalvageTest;
using testsupport::BuildArchive;

using RecoveryTest = SalvageTest;

// ---------------------------------------------------------------------------------------
// A cut inside content.xml, written with a trailing descriptor: the cut takes the descriptor
// with it, so the member's size is known only from a central record that survived elsewhere.

struct CutCase {
    const char* label;
    double kept;             // share of content.xml's compressed data left in the file
    bool directorySurvives;  // the archive's own directory is glued on after the cut
};

class ContentCutTest : public SalvageTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(ContentCutTest, ContentComesBackAsTheInflatedPrefix) {
    const auto& c = GetParam();
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    const auto kept = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(content.dataSize) * c.kept));
    const std::size_t cut = content.data + kept;
    const Bytes damaged = c.directorySurvives
                              ? Splice(archive.bytes, cut, archive.centralDirectory)
                              : Bytes(archive.bytes.begin(), archive.bytes.begin() + cut);
    auto& engine = Open(damaged);
    engine.ExtractFileContent();

    const Bytes expected = testsupport::RawInflate(
        Bytes(archive.bytes.begin() + content.data, archive.bytes.begin() + cut));
    ASSERT_LT(expected.size(), members[5].data.size());
    EXPECT_EQ(WorkspaceFile(L"content.xml"), expected);
    for (std::size_t i = 0; i < 5; ++i) {
        if (members[i].name.back() != '/') {
            EXPECT_EQ(WorkspaceFile(platform::FromNative(members[i].name)), members[i].data)
                << members[i].name;
        }
    }
    EXPECT_FALSE(WorkspaceFile(L"META-INF/manifest.xml").has_value());
    // With the directory the size is on record; without it only the broken stream tells.
    EXPECT_EQ(Losses(engine), LossLine(c.directorySurvives ? CutAt(L"content.xml", expected.size(),
                                                                   members[5].data.size())
                                                           : L"content.xml cut short"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, ContentCutTest,
                         ::testing::Values(CutCase{"NearTheStart", 0.02, false},
                                           CutCase{"AtAThird", 0.33, false},
                                           CutCase{"InTheMiddle", 0.5, false},
                                           CutCase{"NearTheEnd", 0.97, false},
                                           CutCase{"NearTheStartDirectoryKept", 0.02, true},
                                           CutCase{"AtAThirdDirectoryKept", 0.33, true},
                                           CutCase{"NearTheEndDirectoryKept", 0.97, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A descriptor that was overwritten leaves the member's size unknown; its stream still ends
// where it should, and the member is whole.
TEST_F(RecoveryTest, MemberWhoseDescriptorWasLostIsWholeWhenItsStreamEnds) {
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& styles = archive.members[4];
    const Bytes damaged =
        Overwrite(Bytes(archive.bytes.begin(), archive.bytes.begin() + archive.centralDirectory),
                  *styles.descriptor, NoiseWithoutP(16, 3));
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"styles.xml"), members[4].data);
    EXPECT_EQ(WorkspaceFile(L"content.xml"), members[5].data);
    EXPECT_EQ(Losses(engine), L"");
}

// With a central record that survived, the lost descriptor's values come from there, and
// the copy that ran on over the overwritten descriptor is cut at the recorded size.
TEST_F(RecoveryTest, LostDescriptorIsMadeGoodByTheCentralRecord) {
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    Bytes damaged = Overwrite(archive.bytes, *content.descriptor, NoiseWithoutP(16, 4));
    // The data cut in the middle, the bytes up to the manifest lost with it.
    damaged = Splice(damaged, content.data + content.dataSize / 2, archive.members[6].localHeader);
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    const Bytes expected =
        testsupport::RawInflate(Bytes(archive.bytes.begin() + content.data,
                                      archive.bytes.begin() + content.data + content.dataSize / 2));
    EXPECT_EQ(WorkspaceFile(L"content.xml"), expected);
    EXPECT_EQ(WorkspaceFile(L"META-INF/manifest.xml"), members[6].data);
    EXPECT_EQ(Losses(engine),
              LossLine(CutAt(L"content.xml", expected.size(), members[5].data.size())));
}

// ---------------------------------------------------------------------------------------
// Archives written without descriptors (by our own writer): every local header states its
// member's sizes, and the last member's copy would run on over the central directory.

struct WriterCase {
    const char* label;
    const char* lastName;  // a ".gz" member is stored, anything else deflated
    bool directoryLost;
};

class NoDescriptorTest : public SalvageTest, public ::testing::WithParamInterface<WriterCase> {
protected:
    struct Written {
        std::string name;
        Bytes data;
    };

    // Writes the files with ZipWriter, in order, and returns the archive's bytes.
    Bytes WriteArchive(const std::vector<Written>& files) {
        testsupport::TempDir source;
        zip::ZipWriter writer;
        const std::wstring path = source.Join(L"written.zip");
        EXPECT_EQ(writer.Create(path), zip::ZipResult::Ok);
        int n = 0;
        for (const auto& f : files) {
            const std::wstring file = source.Join(L"f" + std::to_wstring(n++));
            EXPECT_TRUE(testsupport::WriteFileBytes(file, f.data));
            EXPECT_EQ(writer.AddFile(platform::FromNative(f.name), file), zip::ZipResult::Ok);
        }
        EXPECT_EQ(writer.Close(), zip::ZipResult::Ok);
        return testsupport::ReadFileBytes(path).value_or(Bytes{});
    }

    std::vector<Written> Files() const {
        return {{"mimetype", testsupport::ToBytes("application/vnd.oasis.opendocument.text")},
                {"content.xml", Text("paragraph", 3000)},
                {"Pictures/photo.png", NoiseWithoutP(70000, 5)},
                {GetParam().lastName, NoiseWithoutP(20000, 6)}};
    }
};

TEST_P(NoDescriptorTest, EveryMemberComesBackByteIdenticalTheLastOneIncluded) {
    const auto files = Files();
    const Bytes written = WriteArchive(files);
    const auto original = salvagetest::ReadOriginal(written);
    ASSERT_EQ(original.members.size(), files.size());
    EXPECT_EQ(original.members.back().method,
              std::string(GetParam().lastName).ends_with(".gz") ? 0 : 8);
    const Bytes damaged = GetParam().directoryLost
                              ? Bytes(written.begin(), written.begin() + original.centralDirectory)
                              : written;
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    for (const auto& f : files) {
        EXPECT_EQ(WorkspaceFile(platform::FromNative(f.name)), f.data) << f.name;
    }
    EXPECT_EQ(Losses(engine), L"");
}

// The last member cut inside its data: the part that is there, and the share on record in
// its own local header.
TEST_P(NoDescriptorTest, LastMemberCutShortGivesItsPrefix) {
    const auto files = Files();
    const Bytes written = WriteArchive(files);
    const auto original = salvagetest::ReadOriginal(written);
    const auto& last = original.members.back();
    const std::size_t cut = last.dataStart + (last.dataEnd - last.dataStart) * 2 / 3;
    auto& engine = Open(Bytes(written.begin(), written.begin() + cut));
    engine.ExtractFileContent();

    const Bytes there(written.begin() + last.dataStart, written.begin() + cut);
    const Bytes expected = last.method == 8 ? testsupport::RawInflate(there) : there;
    ASSERT_GT(expected.size(), 0u);
    ASSERT_LT(expected.size(), files.back().data.size());
    const std::wstring name = platform::FromNative(files.back().name);
    EXPECT_EQ(WorkspaceFile(name), expected);
    EXPECT_EQ(WorkspaceFile(L"Pictures/photo.png"), files[2].data);
    EXPECT_EQ(Losses(engine), LossLine(CutAt(name, expected.size(), files.back().data.size())));
}

INSTANTIATE_TEST_SUITE_P(Writer, NoDescriptorTest,
                         ::testing::Values(WriterCase{"LastDeflated", "data.bin", false},
                                           WriterCase{"LastStored", "data.gz", false},
                                           WriterCase{"LastDeflatedDirectoryLost", "data.bin",
                                                      true},
                                           WriterCase{"LastStoredDirectoryLost", "data.gz", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A member that states its sizes but whose copy stops short at the next member (bytes of it
// were lost in between) is inflated as far as its data goes.
TEST_F(RecoveryTest, MemberWithSizesWhoseDataWasPartlyLostGivesItsPrefix) {
    const Bytes content = Text("line", 4000);
    const auto archive =
        BuildArchive({{.name = "content.xml", .data = content, .method = 8},
                      {.name = "styles.xml", .data = Text("style", 100), .method = 8}});
    const auto& member = archive.members[0];
    const std::size_t cut = member.data + member.dataSize / 3;
    const Bytes damaged = Splice(archive.bytes, cut, archive.members[1].localHeader);
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    const Bytes expected = testsupport::RawInflate(
        Bytes(archive.bytes.begin() + member.data, archive.bytes.begin() + cut));
    EXPECT_EQ(WorkspaceFile(L"content.xml"), expected);
    EXPECT_EQ(WorkspaceFile(L"styles.xml"), Text("style", 100));
    EXPECT_EQ(Losses(engine), LossLine(CutAt(L"content.xml", expected.size(), content.size())));
}

// ---------------------------------------------------------------------------------------
// Bit errors inside content.xml's data. Inflate often goes on past them and produces the
// full length with garbage after the damage; the checksum shows it.

struct FlipCase {
    const char* label;
    double at;  // share of the compressed data before the flipped byte
    std::uint8_t mask;
    bool directoryLost;
};

class BitFlipTest : public SalvageTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(BitFlipTest, DamagedMemberIsMendedOrReported) {
    const auto& c = GetParam();
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    Bytes damaged = archive.bytes;
    const std::size_t at =
        content.data + static_cast<std::size_t>(static_cast<double>(content.dataSize) * c.at);
    damaged[at] ^= c.mask;
    if (c.directoryLost) {
        damaged.resize(archive.centralDirectory);
    }
    auto& engine = Open(damaged);
    engine.ExtractFileContent();
    const auto extracted = WorkspaceFile(L"content.xml");
    ASSERT_TRUE(extracted.has_value());
    const Bytes& original = members[5].data;
    const std::wstring losses = Losses(engine);
    const bool oneBit = (c.mask & (c.mask - 1)) == 0;
    if (oneBit) {
        // The descriptor's CRC-32 and size pin a single flip down.
        EXPECT_EQ(*extracted, original);
    }
    if (*extracted == original) {
        // A flip the data does not feel (padding bits) loses nothing and is not told.
        EXPECT_TRUE(losses.empty() || losses.find(L"bit error") != std::wstring::npos)
            << platform::ToNative(losses);
    } else {
        EXPECT_NE(losses.find(L"content.xml"), std::wstring::npos) << platform::ToNative(losses);
    }
    EXPECT_EQ(WorkspaceFile(L"META-INF/manifest.xml"), members[6].data);
}

INSTANTIATE_TEST_SUITE_P(Flips, BitFlipTest,
                         ::testing::Values(FlipCase{"EarlyLowBit", 0.1, 0x01, false},
                                           FlipCase{"MiddleHighBit", 0.5, 0x80, false},
                                           FlipCase{"MiddleTwoBits", 0.5, 0x24, true},
                                           FlipCase{"LateLowBit", 0.9, 0x02, true},
                                           FlipCase{"LateByte", 0.95, 0xFF, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Over many positions a single flipped bit costs nothing: the member's CRC-32 and size,
// which its descriptor keeps, pin the bit down, and the losses line tells it was mended. A
// flip the search does not find leaves the member as the reader gave it, for the XML check to
// cut at the damage.
TEST_F(RecoveryTest, FlippedBitsAreCorrected) {
    const auto members = WriterMembers();
    const auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    const Bytes& original = members[5].data;
    int whole = 0;
    for (std::size_t i = 1; i < 24; ++i) {
        Bytes damaged = archive.bytes;
        damaged[content.data + content.dataSize * i / 24] ^=
            static_cast<std::uint8_t>(1u << (i % 8));
        auto& engine = Open(damaged);
        engine.ExtractFileContent();
        const auto extracted = WorkspaceFile(L"content.xml");
        ASSERT_TRUE(extracted.has_value()) << i;
        const std::wstring losses = Losses(engine);
        if (*extracted == original) {
            ++whole;
            EXPECT_TRUE(losses.empty() || losses == LossLine(L"content.xml: 1 bit error corrected"))
                << i << " " << platform::ToNative(losses);
        } else {
            EXPECT_NE(losses.find(L"content.xml"), std::wstring::npos) << i;
        }
        engine_.reset();
    }
    EXPECT_GE(whole, 20);
}

// ---------------------------------------------------------------------------------------
// Documents written by LibreOffice.

struct RealCase {
    const char* fixture;
    bool directoryLost;
};

class RealDocumentRecoveryTest : public SalvageTest,
                                 public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealDocumentRecoveryTest, UndamagedMembersComeBackByteIdenticalWithNothingReported) {
    const Bytes original = salvagetest::ReadTestData(GetParam().fixture);
    const auto archive = salvagetest::ReadOriginal(original);
    const Bytes document =
        GetParam().directoryLost
            ? Bytes(original.begin(), original.begin() + archive.centralDirectory)
            : original;
    auto& engine = Open(document);
    engine.ExtractFileContent();
    for (const auto& m : archive.members) {
        if (m.name.back() == '/') {
            EXPECT_TRUE(platform::IsFolder(Workspace() + platform::FromNative(m.name))) << m.name;
        } else {
            EXPECT_EQ(WorkspaceFile(platform::FromNative(m.name)), m.content) << m.name;
        }
    }
    EXPECT_EQ(Losses(engine), L"");
}

TEST_P(RealDocumentRecoveryTest, ContentCutGivesItsPrefix) {
    const Bytes original = salvagetest::ReadTestData(GetParam().fixture);
    const auto archive = salvagetest::ReadOriginal(original);
    const auto content = std::find_if(archive.members.begin(), archive.members.end(),
                                      [](const auto& m) { return m.name == "content.xml"; });
    ASSERT_NE(content, archive.members.end());
    for (const double share : {0.2, 0.6, 0.95}) {
        const std::size_t cut =
            content->dataStart +
            static_cast<std::size_t>(static_cast<double>(content->dataEnd - content->dataStart) *
                                     share);
        // Without the directory (a cut end), or with it surviving behind the damage.
        const Bytes damaged = GetParam().directoryLost
                                  ? Bytes(original.begin(), original.begin() + cut)
                                  : Splice(original, cut, archive.centralDirectory);
        auto& engine = Open(damaged);
        engine.ExtractFileContent();
        const Bytes expected = testsupport::RawInflate(
            Bytes(original.begin() + content->dataStart, original.begin() + cut));
        EXPECT_EQ(WorkspaceFile(L"content.xml"), expected) << share;
        EXPECT_EQ(Losses(engine),
                  LossLine(GetParam().directoryLost
                               ? L"content.xml cut short"
                               : CutAt(L"content.xml", expected.size(), content->content.size())))
            << share;
        engine_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealDocumentRecoveryTest,
    ::testing::Values(RealCase{"letter.odt", false}, RealCase{"letter.odt", true},
                      RealCase{"report.odt", false}, RealCase{"report.odt", true},
                      RealCase{"pictures.odt", false}, RealCase{"pictures.odt", true}),
    [](const auto& info) {
        std::string name = info.param.fixture;
        name = name.substr(0, name.find('.'));
        return name + (info.param.directoryLost ? "_DirectoryLost" : "_DirectoryKept");
    });

}  // namespace
}  // namespace recoverytest
