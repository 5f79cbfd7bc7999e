// Extraction of salvaged members into the workspace folder, on documents built byte by byte.
#include <algorithm>
#include <functional>

#include "engine/workspace.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/engine_salvage/salvage_test_support.h"
#include "tests/support/noise.h"
#include "tests/support/os_facts.h"

namespace salvagetest {
namespace {

using testsupport::BuildArchive;
using testsupport::Member;
using testsupport::NoiseWithoutP;
using testsupport::ToBytes;

Bytes Text(const std::string& word, int repeat) {
    Bytes out;
    for (int i = 0; i < repeat; ++i) {
        testsupport::PutBytes(out, word + " " + std::to_string(i) + "\n");
    }
    return out;
}

// The last member of a document is followed by its directory, which a stored member's copy
// takes with it. Tests that look at a stored member end their document with this one.
const Member kTail = {
    .name = "tail.xml", .data = ToBytes("<tail/>"), .method = 8, .useDescriptor = true};

using ExtractTest = SalvageTest;

TEST_F(ExtractTest, MembersLandUnderTheirOwnPaths) {
    const std::vector<Member> members = {
        {.name = "mimetype",
         .data = ToBytes("application/vnd.oasis.opendocument.text"),
         .method = 0},
        {.name = "Configurations2/toolbar/", .data = {}, .method = 0},
        {.name = "content.xml", .data = Text("content", 400), .method = 8, .useDescriptor = true},
        {.name = "styles.xml", .data = Text("style", 300), .method = 8},
        {.name = "Pictures/a.png", .data = NoiseWithoutP(70000, 1), .method = 0},
        {.name = "Pictures\\b.png", .data = NoiseWithoutP(500, 2), .method = 0},
        {.name = "Pictures/x..y.png",
         .data = NoiseWithoutP(300, 3),
         .method = 8,
         .useDescriptor = true},
        {.name = "META-INF/manifest.xml",
         .data = Text("entry", 50),
         .method = 8,
         .useDescriptor = true},
    };
    auto& engine = Open(BuildArchive(members).bytes);
    EXPECT_TRUE(engine.ExtractFileContent());

    for (const auto& m : members) {
        if (m.name.back() == '/') {
            continue;
        }
        std::string path = m.name;
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_EQ(WorkspaceFile(platform::FromNative(path)), m.data) << m.name;
    }
    EXPECT_TRUE(platform::IsFolder(Workspace() + L"Configurations2/toolbar"));
    EXPECT_EQ(
        FilesBelow(Workspace()),
        (std::vector<std::string>{"META-INF/manifest.xml", "Pictures/a.png", "Pictures/b.png",
                                  "Pictures/x..y.png", "content.xml", "mimetype", "styles.xml"}));
}

// A stored member's data ends where the next signature begins, or at the size its header
// states when the copy would run on.
TEST_F(ExtractTest, StoredMemberIsCopiedUpToTheNextSignatureOrItsStatedSize) {
    auto archive = BuildArchive(
        {{.name = "mimetype",
          .data = ToBytes("application/vnd.oasis.opendocument.text"),
          .method = 0},
         {.name = "meta.xml", .data = Text("meta", 20), .method = 8, .useDescriptor = true},
         {.name = "sized.txt", .data = ToBytes("0123456789"), .method = 0},
         {.name = "Thumbnails/thumbnail.png", .data = NoiseWithoutP(3000, 4), .method = 0}});
    // Written with a descriptor's flag, the header states no sizes: the next signature ends
    // the data.
    testsupport::Set16(archive.bytes, archive.members[0].localHeader + 6, 8);
    testsupport::Set32(archive.bytes, archive.members[0].localHeader + 18, 0);
    testsupport::Set32(archive.bytes, archive.members[0].localHeader + 22, 0);
    // A stated size below the data's cuts the copy there, when no record of the member is
    // borne out by the data (here the central record states the same).
    for (const std::size_t record :
         {archive.members[2].localHeader + 18, archive.members[2].centralRecord + 20}) {
        testsupport::Set32(archive.bytes, record, 4);
        testsupport::Set32(archive.bytes, record + 4, 4);
    }
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"mimetype"), ToBytes("application/vnd.oasis.opendocument.text"));
    EXPECT_EQ(WorkspaceFile(L"sized.txt"), ToBytes("0123"));
    // The last member before the document's own directory does not take the directory.
    EXPECT_EQ(WorkspaceFile(L"Thumbnails/thumbnail.png"), NoiseWithoutP(3000, 4));
}

// A stored member's data is checked and copied on one pass when one of its records is borne
// out; whatever the records and the data say, the workspace file and the losses are those of
// a check followed by a copy. The picture spans several blocks of the reads.
TEST_F(ExtractTest, StoredMemberCheckedOnItsWayIntoTheWorkspace) {
    const Bytes picture = NoiseWithoutP(150000, 9);
    struct Case {
        const char* label;
        bool useDescriptor;
        // Changes the document; `m` is the picture's layout.
        std::function<void(Bytes& doc, const testsupport::MemberLayout& m)> damage;
        // What the workspace holds of the picture: its first `kept` bytes, with `changed`
        // bytes from offset `at` on replaced as the damage replaced them (none when 0).
        std::size_t kept;
        std::wstring losses;
    };
    const auto flip = [](std::size_t at, std::uint8_t mask) {
        return [at, mask](Bytes& doc, const testsupport::MemberLayout& m) {
            doc[m.data + at] ^= mask;
        };
    };
    const std::vector<Case> cases = {
        {"whole, sizes in the header", false, nullptr, picture.size(), L""},
        {"whole, sizes in the descriptor", true, nullptr, picture.size(), L""},
        {"header CRC wrong, central record borne out", false,
         [](Bytes& doc, const testsupport::MemberLayout& m) {
             testsupport::Set32(doc, m.localHeader + 14, m.local.crc ^ 1);
         },
         picture.size(), L""},
        {"one bit flipped in the last block", false, flip(140000, 0x10), picture.size(),
         L"Recovered with losses : Pictures/p.png: 1 bit error corrected"},
        {"bytes overwritten in the first block", false,
         [](Bytes& doc, const testsupport::MemberLayout& m) {
             for (std::size_t i = 100; i < 140; ++i) {
                 doc[m.data + i] = static_cast<std::uint8_t>(i);
             }
         },
         picture.size(), L"Recovered with losses : Pictures/p.png damaged"},
        {"document ends inside the picture", false,
         [](Bytes& doc, const testsupport::MemberLayout& m) { doc.resize(m.data + 100000); },
         100000, L"Recovered with losses : Pictures/p.png cut at 66%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto archive = BuildArchive({{.name = "Pictures/p.png",
                                      .data = picture,
                                      .method = 0,
                                      .useDescriptor = c.useDescriptor},
                                     kTail});
        if (c.damage) {
            c.damage(archive.bytes, archive.members[0]);
        }
        Bytes expected(archive.bytes.begin() + static_cast<long>(archive.members[0].data),
                       archive.bytes.begin() + static_cast<long>(archive.members[0].data + c.kept));
        if (c.losses.find(L"corrected") != std::wstring::npos) {
            expected = picture;
        }
        const bool tailKept = archive.bytes.size() > archive.members[1].localHeader;
        auto& engine = Open(archive.bytes);
        engine.ExtractFileContent();
        EXPECT_EQ(WorkspaceFile(L"Pictures/p.png"), expected);
        EXPECT_EQ(engine.m_report.LossesLine(), c.losses);
        const std::vector<std::string> files =
            tailKept ? std::vector<std::string>{"Pictures/p.png", "tail.xml"}
                     : std::vector<std::string>{"Pictures/p.png"};
        EXPECT_EQ(FilesBelow(Workspace()), files);
    }
}

struct CutCase {
    const char* label;
    bool useDescriptor;
};

class CutMemberTest : public SalvageTest, public ::testing::WithParamInterface<CutCase> {};

// Whether the descriptor was lost with the cut or the header states sizes the copy does not
// reach, the member is inflated as far as its data goes.
TEST_P(CutMemberTest, DeflatedMemberCutInItsDataGivesItsPrefix) {
    const Bytes content = Text("paragraph", 2000);
    auto archive = BuildArchive({{.name = "mimetype", .data = ToBytes("x"), .method = 0},
                                 {.name = "content.xml",
                                  .data = content,
                                  .method = 8,
                                  .useDescriptor = GetParam().useDescriptor}});
    const auto& member = archive.members[1];
    Bytes file(archive.bytes.begin(), archive.bytes.begin() + member.data + member.dataSize / 2);
    auto& engine = Open(file);
    engine.ExtractFileContent();
    const auto extracted = WorkspaceFile(L"content.xml");
    ASSERT_TRUE(extracted.has_value());
    EXPECT_GT(extracted->size(), content.size() / 4);
    ASSERT_LT(extracted->size(), content.size());
    EXPECT_TRUE(std::equal(extracted->begin(), extracted->end(), content.begin()));
    EXPECT_EQ(WorkspaceFile(L"mimetype"), ToBytes("x"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CutMemberTest,
                         ::testing::Values(CutCase{"WrittenWithDescriptor", true},
                                           CutCase{"WrittenWithSizes", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ExtractTest, NameWithAZeroByteIsCutThere) {
    auto archive = BuildArchive(
        {{.name = std::string("stored\0.txt", 11), .data = ToBytes("one"), .method = 0},
         {.name = std::string("deflated\0.xml", 13),
          .data = Text("two", 30),
          .method = 8,
          .useDescriptor = true}});
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"stored"), ToBytes("one"));
    EXPECT_EQ(WorkspaceFile(L"deflated"), Text("two", 30));
    EXPECT_EQ(FilesBelow(Workspace()), (std::vector<std::string>{"deflated", "stored"}));
}

TEST_F(ExtractTest, NamesBeyondAsciiLandUnderTheirOwnCharacters) {
    auto archive =
        BuildArchive({{.name = "Pictures/caf\xE9.png", .data = NoiseWithoutP(100, 5), .method = 0},
                      {.name = "\x80uro-r\xE9sum\xE9.xml",
                       .data = Text("r\xC3\xA9sum\xC3\xA9", 40),
                       .method = 8,
                       .useDescriptor = true}});
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"Pictures/caf\u00E9.png"), NoiseWithoutP(100, 5));
    EXPECT_EQ(WorkspaceFile(L"\u20ACuro-r\u00E9sum\u00E9.xml"), Text("r\xC3\xA9sum\xC3\xA9", 40));
}

// Repeated names are weighed on their evidence: a copy that a surviving central record names
// wins, then a whole one over a cut one, then the later; a left-out copy that differs from the
// kept one is told, never as missing.
TEST_F(ExtractTest, SameNameTwiceKeepsTheBetterCopy) {
    const Member first = {
        .name = "content.xml", .data = Text("first", 300), .method = 8, .useDescriptor = true};
    const Member second = {
        .name = "content.xml", .data = Text("second", 300), .method = 8, .useDescriptor = true};
    const auto withoutDirectory = [](const testsupport::Archive& a) {
        return Bytes(a.bytes.begin(), a.bytes.begin() + static_cast<long>(a.centralDirectory));
    };
    struct Case {
        const char* label;
        Bytes document;
        Bytes kept;
        std::wstring losses;
    };
    const testsupport::Archive both = BuildArchive({first, second, kTail});
    const testsupport::Archive firstAlone = BuildArchive({first});
    const testsupport::Archive secondAlone = BuildArchive({second, kTail});
    Bytes joined = firstAlone.bytes;  // the directory of the first names only the first copy
    const Bytes secondMembers = withoutDirectory(secondAlone);
    joined.insert(joined.end(), secondMembers.begin(), secondMembers.end());
    // The later copy cut short by the end of the file.
    const std::size_t cutAt = both.members[1].data + both.members[1].dataSize / 2;
    const std::vector<Case> cases = {
        {"equals, the later wins", both.bytes, Text("second", 300),
         L"Recovered with losses : content.xml: 1 other copy left out"},
        {"whole beats cut",
         Bytes(both.bytes.begin(), both.bytes.begin() + static_cast<long>(cutAt)),
         Text("first", 300), L"Recovered with losses : content.xml: 1 other copy left out"},
        {"the copy a directory names wins", joined, Text("first", 300),
         L"Recovered with losses : content.xml: 1 other copy left out"},
        {"copies of the same content lose nothing",
         BuildArchive(
             {first, {.name = "content.xml", .data = Text("first", 300), .method = 0}, kTail})
             .bytes,
         Text("first", 300), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto& engine = Open(c.document);
        engine.ExtractFileContent();
        EXPECT_EQ(WorkspaceFile(L"content.xml"), c.kept);
        EXPECT_EQ(engine.m_report.LossesLine(), c.losses);
        // The copy set aside while the two were weighed is gone.
        EXPECT_FALSE(platform::Exists(engine.WorkspacePaths().workingCopy));
    }
}

// A stored copy after a deflated one (extracted read-only) still takes its place.
TEST_F(ExtractTest, LaterCopyReplacesAReadOnlyOne) {
    auto archive = BuildArchive({
        {.name = "b.xml", .data = Text("first", 10), .method = 8, .useDescriptor = true},
        {.name = "b.xml", .data = ToBytes("second"), .method = 0},
        kTail,
    });
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"b.xml"), ToBytes("second"));
}

TEST_F(ExtractTest, DocumentWithoutSignaturesLeavesNoWorkspace) {
    auto& engine = Open(NoiseWithoutP(100000, 6));
    EXPECT_TRUE(engine.ExtractFileContent());
    EXPECT_FALSE(platform::Exists(Workspace()));
}

TEST_F(ExtractTest, EmptyNameWritesNothing) {
    auto archive = BuildArchive({{.name = "", .data = ToBytes("stored"), .method = 0},
                                 {.name = "", .data = Text("deflated", 5), .method = 8}});
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_FALSE(platform::Exists(Workspace()));
}

// ---------------------------------------------------------------------------------------
// Names that would lead out of the workspace folder are skipped; nothing is written
// anywhere but inside it.

struct EscapeCase {
    const char* label;
    std::string name;  // "@ROOT@" stands for the test's own folder
};

class EscapeTest : public SalvageTest,
                   public ::testing::WithParamInterface<std::tuple<EscapeCase, std::uint16_t>> {};

TEST_P(EscapeTest, NameLeadingOutOfTheWorkspaceIsSkipped) {
    const auto& [c, method] = GetParam();
    std::string name = c.name;
    if (auto at = name.find("@ROOT@"); at != std::string::npos) {
        name.replace(at, 6, platform::ToNative(Root().Path()));
    }
    auto archive = BuildArchive(
        {{.name = name, .data = ToBytes("escaped"), .method = method, .useDescriptor = true},
         {.name = "good.txt",
          .data = ToBytes("stays inside"),
          .method = method,
          .useDescriptor = true}});
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"good.txt"), ToBytes("stays inside"));

    // The engine's own folder, below the test's.
    const std::string own = FolderBelow(engine.WorkspacePaths().root, Root().Path());
    std::vector<std::string> files = FilesBelow(Root().Path());
    std::erase(files, own + "temp12temp.zip");
    EXPECT_EQ(files, (std::vector<std::string>{"damaged.odt", own + "TempDirChily/good.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapeTest,
    ::testing::Combine(
        ::testing::Values(
            EscapeCase{"ParentFolder", "../evil.txt"}, EscapeCase{"TwoUp", "../../evil.txt"},
            EscapeCase{"ParentAfterAFolder", "Pictures/../../evil.txt"},
            EscapeCase{"ParentWithBackslashes", "..\\..\\evil.txt"},
            EscapeCase{"ParentMixed", "a\\../..\\evil.txt"}, EscapeCase{"JustParent", ".."},
            EscapeCase{"AbsolutePath", "@ROOT@/evil.txt"}, EscapeCase{"LeadingSlash", "/evil.txt"},
            EscapeCase{"LeadingBackslash", "\\evil.txt"}, EscapeCase{"DriveRelative", "C:evil.txt"},
            EscapeCase{"DriveAbsolute", "C:\\evil.txt"}, EscapeCase{"DriveSlash", "c:/evil.txt"}),
        ::testing::Values<std::uint16_t>(0, 8)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == 8 ? "_Deflated" : "_Stored");
    });

// ---------------------------------------------------------------------------------------
// Names the file system cannot hold are skipped.

struct LongNameCase {
    const char* label;
    std::string name;
    bool writtenStored;
    bool writtenDeflated;
};

class LongNameTest : public SalvageTest,
                     public ::testing::WithParamInterface<std::tuple<LongNameCase, std::uint16_t>> {
};

TEST_P(LongNameTest, ComponentLongerThanTheFileSystemAllowsIsSkipped) {
    const auto& [c, method] = GetParam();
    auto archive = BuildArchive({{.name = c.name, .data = ToBytes("data"), .method = method},
                                 {.name = "next.txt", .data = ToBytes("next"), .method = method},
                                 kTail});
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(platform::FromNative(c.name)).has_value(),
              method == 8 ? c.writtenDeflated : c.writtenStored);
    EXPECT_EQ(WorkspaceFile(L"next.txt"), ToBytes("next"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    ::testing::Combine(
        ::testing::Values(
            LongNameCase{"Component255", std::string(255, 'c'), true, true},
            LongNameCase{"Component256", std::string(256, 'c'), false, false},
            LongNameCase{"FolderComponent256", std::string(256, 'c') + "/x", false, false},
            // 128 two-byte characters in UTF-8: 256 bytes.
            LongNameCase{"Component256BytesInUtf8", std::string(128, '\xE9'), false, false},
            LongNameCase{"Name259InFolders", std::string(128, 'a') + "/" + std::string(130, 'b'),
                         true, true},
            // The longest name a local header may give, deflated or not.
            LongNameCase{"Name260InFolders", std::string(128, 'a') + "/" + std::string(131, 'b'),
                         true, true}),
        ::testing::Values<std::uint16_t>(0, 8)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == 8 ? "_Deflated" : "_Stored");
    });

#ifndef _WIN32
// A POSIX fact: a path may be at most PATH_MAX (4096) bytes long.
TEST_F(ExtractTest, PathLongerThanTheFileSystemAllowsIsSkipped) {
    // A temporary folder so deep that a long member name no longer fits a path.
    std::wstring deep = Root().Path();
    while (platform::ToNative(deep).size() < 3800) {
        deep += L"/" + std::wstring(200, L'd');
        ASSERT_TRUE(platform::CreateFolder(deep));
    }
    testsupport::ScopedEnvironment tmp(testsupport::kTempFolderVariable, deep);
    const std::string longName = std::string(200, 'n') + "/" + std::string(59, 'm');
    auto archive = BuildArchive({{.name = longName, .data = ToBytes("long"), .method = 0},
                                 {.name = "short.txt", .data = ToBytes("short"), .method = 0},
                                 kTail});
    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"short.txt"), ToBytes("short"));
    EXPECT_EQ(FilesBelow(Workspace()), (std::vector<std::string>{"short.txt", "tail.xml"}));
    engine_.reset();
}
#endif

// ---------------------------------------------------------------------------------------
// Writes that fail: the member is skipped, never left half written, and the extraction goes
// on with the next member.

struct FaultCase {
    const char* label;
    std::uint16_t method;
    bool useDescriptor;
};

class FailedWriteTest : public SalvageTest,
                        public ::testing::WithParamInterface<std::tuple<FaultCase, int>> {};

TEST_P(FailedWriteTest, MemberIsSkippedAndTheNextOneExtracted) {
    const auto& [c, nth] = GetParam();
    const Bytes big = c.method == 8 ? Text("row", 20000) : NoiseWithoutP(150000, 7);
    auto archive =
        BuildArchive({{.name = "Pictures/big.bin",
                       .data = big,
                       .method = c.method,
                       .useDescriptor = c.useDescriptor},
                      {.name = "after.txt", .data = ToBytes("after the failure"), .method = 0},
                      kTail});
    auto& engine = Open(archive.bytes);
    {
        platform::fault::ScopedFaults faults;
        platform::fault::FailNthWrite(nth);
        engine.ExtractFileContent();
    }
    // Exactly the member whose write failed is lost, and what is there is whole. A stored
    // big.bin takes three block writes and after.txt one; a deflated big.bin takes more
    // than eight (its one-member archive, then the inflated output in pieces).
    const auto extracted = WorkspaceFile(L"Pictures/big.bin");
    const auto after = WorkspaceFile(L"after.txt");
    if (extracted) {
        EXPECT_EQ(*extracted, big);
    }
    if (after) {
        EXPECT_EQ(*after, ToBytes("after the failure"));
    }
    const int lost = !extracted + !after;
    EXPECT_EQ(lost, c.method == 0 && nth > 4 ? 0 : 1);
    if (nth == 1) {
        EXPECT_FALSE(extracted.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedWriteTest,
    ::testing::Combine(::testing::Values(FaultCase{"Stored", 0, false},
                                         FaultCase{"DeflatedWithDescriptor", 8, true},
                                         FaultCase{"DeflatedWithSizes", 8, false}),
                       ::testing::Range(1, 9)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_Write" +
               std::to_string(std::get<1>(info.param));
    });

class DiskFullTest : public SalvageTest,
                     public ::testing::WithParamInterface<std::tuple<FaultCase, int>> {};

TEST_P(DiskFullTest, MembersThatDidNotFitAreNotLeftHalfWritten) {
    const auto& [c, room] = GetParam();
    const std::vector<Member> members = {
        {.name = "mimetype",
         .data = ToBytes("application/vnd.oasis.opendocument.text"),
         .method = 0},
        {.name = "content.xml",
         .data = Text("content", 3000),
         .method = c.method,
         .useDescriptor = c.useDescriptor},
        {.name = "Pictures/a.png", .data = NoiseWithoutP(40000, 8), .method = 0},
        {.name = "META-INF/manifest.xml",
         .data = Text("entry", 30),
         .method = 8,
         .useDescriptor = true},
    };
    auto& engine = Open(BuildArchive(members).bytes);
    {
        platform::fault::ScopedFaults faults;
        platform::fault::DiskFullAfter(room);
        engine.ExtractFileContent();
    }
    for (const auto& m : members) {
        const auto extracted = WorkspaceFile(platform::FromNative(m.name));
        if (extracted) {
            EXPECT_EQ(*extracted, m.data) << m.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Room, DiskFullTest,
    ::testing::Combine(::testing::Values(FaultCase{"Stored", 0, false},
                                         FaultCase{"DeflatedWithDescriptor", 8, true}),
                       ::testing::Values(0, 10, 39, 100, 5000, 30000, 60000, 100000)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_Room" +
               std::to_string(std::get<1>(info.param));
    });

TEST_F(ExtractTest, FolderThatCannotBeMadeSkipsItsMembers) {
    auto archive = BuildArchive(
        {{.name = "Pictures/a.png", .data = NoiseWithoutP(100, 9), .method = 0},
         {.name = "Pictures/b.xml", .data = Text("b", 10), .method = 8, .useDescriptor = true},
         {.name = "content.xml", .data = Text("content", 10), .method = 8, .useDescriptor = true}});
    auto& engine = Open(archive.bytes);
    {
        platform::fault::ScopedFaults faults;
        platform::fault::FailCreateUnder(Workspace() + L"Pictures");
        engine.ExtractFileContent();
    }
    EXPECT_EQ(FilesBelow(Workspace()), std::vector<std::string>{"content.xml"});
    EXPECT_EQ(WorkspaceFile(L"content.xml"), Text("content", 10));
}

}  // namespace
}  // namespace salvagetest
