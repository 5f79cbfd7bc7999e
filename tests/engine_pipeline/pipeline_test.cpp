// The per-document pipeline: its log, where the result goes, and what it never touches.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>

#include "platform/fault_injection.h"
#include "tests/engine_pipeline/pipeline_fixture.h"
#include "tests/support/os_facts.h"

namespace pipelinetest {
namespace {

// Entries in name order: the packing follows the folder listing's order.
std::vector<sampledoc::Entry> ByName(std::vector<sampledoc::Entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

TEST_F(PipelineTest, StoredRepairLogsEveryStepAndKeepsEveryMember) {
    bool stored = false;
    const auto log = Repair(WriteSample(In(L"Report.odt")), &stored);

    EXPECT_TRUE(stored);
    EXPECT_EQ(log, StoredLog(dest_ + L"REC_Report.odt"));
    const auto entries = sampledoc::ReadEntries(dest_ + L"REC_Report.odt");
    ASSERT_TRUE(entries.has_value());
    // Same members, same bytes; the working copy of the content part is not among them.
    EXPECT_EQ(ByName(*entries), ByName(sampledoc::ExpectedEntries()));
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

TEST_F(PipelineTest, MissingSourceFailsToOpenAndStoresNothing) {
    bool stored = true;
    EXPECT_EQ(Repair(In(L"absent.odt"), &stored), kFailLog);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(DestinationEntries().empty());
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

using testsupport::HeldOpen;

class LockedSourceTest : public PipelineTest,
                         public ::testing::WithParamInterface<HeldOpen::Kind> {};

// Another program holds the document open with a lock (with share mode 0 on Windows), as
// office programs do.
TEST_P(LockedSourceTest, LockedSourceFailsToOpen) {
    const std::wstring source = WriteSample(In(L"Locked.odt"));
    HeldOpen other(source, GetParam());
    ASSERT_TRUE(other.Held());
    const auto log = Repair(source);
    other.Release();

    EXPECT_EQ(log, kFailLog);
    EXPECT_TRUE(DestinationEntries().empty());
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Locks, LockedSourceTest, ::testing::ValuesIn(HeldOpen::Kinds()),
                         [](const auto& info) { return testsupport::ToString(info.param); });

TEST_F(PipelineTest, RepeatedRepairsNumberTheFileNameAndKeepTheFolderCase) {
    // A destination whose own name looks like a document: only the file name is numbered.
    const std::wstring dest = root_.Join(L"Out/Saved.odt Copies/");
    ASSERT_TRUE(platform::CreateFolder(dest));
    const std::wstring source = WriteSample(In(L"Name.odt"));

    EXPECT_EQ(RepairInto(source, dest), StoredLog(dest + L"REC_Name.odt"));
    EXPECT_EQ(RepairInto(source, dest), StoredLog(dest + L"REC_NAME(1).ODT"));
    EXPECT_EQ(RepairInto(source, dest), StoredLog(dest + L"REC_NAME(2).ODT"));
    for (const wchar_t* name : {L"REC_Name.odt", L"REC_NAME(1).ODT", L"REC_NAME(2).ODT"}) {
        EXPECT_TRUE(sampledoc::ReadEntries(dest + name).has_value()) << platform::ToNative(name);
    }
}

TEST_F(PipelineTest, AnyFileNameIsNumberedBeforeItsLastExtension) {
    const std::wstring source = WriteSample(In(L"notes.backup"));
    EXPECT_EQ(Repair(source), StoredLog(dest_ + L"REC_notes.backup"));
    EXPECT_EQ(Repair(source), StoredLog(dest_ + L"REC_NOTES(1).BACKUP"));
}

// Where the copy to the destination cannot be made, the log says so and nothing is left.
struct UnwritableCase {
    const char* label;
    std::wstring (*makeDestination)(const testsupport::TempDir& root);
};

std::ostream& operator<<(std::ostream& out, const UnwritableCase& c) {
    return out << c.label;
}

class UnwritableDestinationTest : public PipelineTest,
                                  public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableDestinationTest, ReportsSavingFailAndStoresNothing) {
    platform::fault::ScopedFaults faults;
    const std::wstring dest = GetParam().makeDestination(root_);
    bool stored = true;
    const auto log = RepairInto(WriteSample(In(L"A.odt")), dest, &stored);
    EXPECT_EQ(log, MadeLog(L"Saving repaired file Fail.."));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(platform::Exists(dest + L"REC_A.odt"));
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, UnwritableDestinationTest,
    ::testing::Values(
        UnwritableCase{"FolderRemoved",
                       [](const testsupport::TempDir& root) { return root.Join(L"Gone/"); }},
        UnwritableCase{"FileInPlaceOfFolder",
                       [](const testsupport::TempDir& root) {
                           testsupport::WriteFileBytes(root.Join(L"plain"), {1, 2, 3});
                           return root.Join(L"plain/");
                       }},
        UnwritableCase{"CreationRefused",
                       [](const testsupport::TempDir& root) {
                           platform::fault::FailCreateUnder(root.Join(L"Out/"));
                           return root.Join(L"Out/");
                       }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PipelineTest, NoFreeNumberedNameMeansNotStored) {
    const std::wstring source = WriteSample(In(L"Full"));
    // Every name the numbering may use is taken (links take no room; where none can be
    // made, empty files).
    const bool links = testsupport::MakeSymlink(L"x", dest_ + L"REC_Full");
    if (!links && testsupport::UnderWine()) {
        // Wine looks through the whole folder for another case of each new name: ten
        // thousand files would take minutes.
        GTEST_SKIP() << "no links under Wine, and files are too slow to make here";
    }
    const auto take = [links](const std::wstring& name) {
        return links ? testsupport::MakeSymlink(L"x", name)
                     : testsupport::WriteFileBytes(name, std::vector<std::uint8_t>{});
    };
    ASSERT_TRUE(links || take(dest_ + L"REC_Full"));
    for (int n = 1; n <= 10000; ++n) {
        ASSERT_TRUE(take(dest_ + L"REC_FULL(" + std::to_wstring(n) + L")"));
    }
    bool stored = true;
    EXPECT_EQ(Repair(source, &stored), MadeLog(L"Saving repaired file Fail.."));
    EXPECT_FALSE(stored);
}

// A temporary folder another account could reach is no place for the workspace.
struct TempCase {
    const char* label;
    void (*prepare)(const std::wstring& base, const std::wstring& own);
};

std::ostream& operator<<(std::ostream& out, const TempCase& c) {
    return out << c.label;
}

class UnusableTempFolderTest : public PipelineTest,
                               public ::testing::WithParamInterface<TempCase> {};

TEST_P(UnusableTempFolderTest, FailsToOpenAndTouchesNothing) {
    const std::wstring base = root_.Join(L"shared");
    ASSERT_TRUE(platform::CreateFolder(base));
    const std::wstring own = platform::WithTrailingSep(base) + testsupport::OwnTempFolderName();
    GetParam().prepare(base, own);
    ScopedTmpDir tmp(base);
    ASSERT_TRUE(engine::GetTempFolder().empty());

    const std::wstring source = WriteSample(In(L"A.odt"));
    const auto before = StampOf(source);
    bool stored = true;
    EXPECT_EQ(Repair(source, &stored), kFailLog);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(DestinationEntries().empty());
    EXPECT_EQ(StampOf(source), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnusableTempFolderTest,
    ::testing::Values(
#ifndef _WIN32
        // On Windows the folder is made with access for its user alone; another account's
        // folder in its place is not something a test can make.
        TempCase{"OpenToOthers",
                 [](const std::wstring&, const std::wstring& own) {
                     mkdir(platform::ToNative(own).c_str(), 0700);
                     chmod(platform::ToNative(own).c_str(), 0777);
                 }},
#endif
        TempCase{"LinkToAnotherFolder",
                 [](const std::wstring& base, const std::wstring& own) {
                     platform::CreateFolder(base + testsupport::Native(L"/elsewhere"));
                     if (!testsupport::MakeSymlink(L"elsewhere", own)) {
                         // No link to be had: the folder is never made either.
                         testsupport::WriteFileBytes(own, {0});
                     }
                 }},
        TempCase{"CannotBeMade",
                 [](const std::wstring&, const std::wstring& own) {
                     // A plain file stands where the folder should be.
                     testsupport::WriteFileBytes(own, {0});
                 }}),
    [](const auto& info) { return std::string(info.param.label); });

// The source is only read, wherever it lies and whatever it is called.
enum class Outcome { Stored, Refused };
struct SourceCase {
    const char* label;
    std::wstring (*place)(const std::wstring& temp, const testsupport::TempDir& root);
    Outcome outcome;
};

std::ostream& operator<<(std::ostream& out, const SourceCase& c) {
    return out << c.label;
}

class SourceUntouchedTest : public PipelineTest,
                            public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceUntouchedTest, SourceKeepsBytesTimeAndMode) {
    const std::wstring source = GetParam().place(temp_, root_);
    const std::wstring real =
        platform::RootLength(source) > 0 ? source : root_.Join(L"Out/" + source);
    if (!platform::Exists(real)) {
        ASSERT_TRUE(testsupport::WriteFileBytes(real, sampledoc::Bytes()));
    }
    // An old time, so that any write would show.
    ASSERT_TRUE(testsupport::SetFileTimes(real, platform::FileTimeFromUnix(1000000000)));
    const auto before = StampOf(real);
    ASSERT_TRUE(before.has_value());

    testsupport::ScopedCurrentDirectory cwd(root_.Join(L"Out"));
    std::vector<std::wstring> log = Repair(source);

    EXPECT_EQ(StampOf(real), before);
    if (GetParam().outcome == Outcome::Stored) {
        ASSERT_EQ(log.size(), 7u);
        EXPECT_EQ(log.back().rfind(L"Repaired file name : " + dest_ + L"REC_", 0), 0u);
    } else {
        EXPECT_EQ(log, kFailLog);
        EXPECT_TRUE(DestinationEntries().empty());
    }
}

std::wstring InFolder(const std::wstring& name, const testsupport::TempDir& root) {
    return root.Join(L"In/" + name);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceUntouchedTest,
    ::testing::Values(
        SourceCase{"Plain",
                   [](const std::wstring&, const testsupport::TempDir& root) {
                       return InFolder(L"a.odt", root);
                   },
                   Outcome::Stored},
        SourceCase{"ReadOnly",
                   [](const std::wstring&, const testsupport::TempDir& root) {
                       const std::wstring path = InFolder(L"ro.odt", root);
                       testsupport::WriteFileBytes(path, sampledoc::Bytes());
                       platform::SetReadOnly(path);
                       return path;
                   },
                   Outcome::Stored},
        SourceCase{"NamedLikeWorkspaceFile",
                   [](const std::wstring&, const testsupport::TempDir& root) {
                       return InFolder(L"temp12swe.odt", root);
                   },
                   Outcome::Stored},
        SourceCase{
            "BesideWorkspace",
            [](const std::wstring& temp, const testsupport::TempDir&) { return temp + L"doc.odt"; },
            Outcome::Stored},
        SourceCase{"IsRebuiltArchive",
                   [](const std::wstring& temp, const testsupport::TempDir&) {
                       return temp + L"temp12swe.odt";
                   },
                   Outcome::Refused},
        SourceCase{"IsReadOnlyRebuiltArchive",
                   [](const std::wstring& temp, const testsupport::TempDir&) {
                       testsupport::WriteFileBytes(temp + L"temp12swe.odt", sampledoc::Bytes());
                       platform::SetReadOnly(temp + L"temp12swe.odt");
                       return temp + L"temp12swe.odt";
                   },
                   Outcome::Refused},
        SourceCase{"IsSingleMemberArchive",
                   [](const std::wstring& temp, const testsupport::TempDir&) {
                       return temp + L"temp12temp.zip";
                   },
                   Outcome::Refused},
        SourceCase{"InWorkspaceFolder",
                   [](const std::wstring& temp, const testsupport::TempDir&) {
                       platform::CreateFolder(temp + L"TempDirChily");
                       platform::CreateFolder(temp + testsupport::Native(L"TempDirChily/Pictures"));
                       return temp + testsupport::Native(L"TempDirChily/Pictures/doc.odt");
                   },
                   Outcome::Refused},
        SourceCase{"RelativePathIntoWorkspace",
                   [](const std::wstring& temp, const testsupport::TempDir&) {
                       testsupport::WriteFileBytes(temp + L"temp12swe.odt", sampledoc::Bytes());
                       // Seen from root/Out, the current directory of the repair.
                       return testsupport::Native(L"../tmp/./" + testsupport::OwnTempFolderName() +
                                                  L"//temp12swe.odt");
                   },
                   Outcome::Refused},
        SourceCase{"ThroughLinkIntoWorkspace",
                   [](const std::wstring& temp, const testsupport::TempDir& root) {
                       platform::CreateFolder(temp + L"TempDirChily");
                       testsupport::WriteFileBytes(
                           temp + testsupport::Native(L"TempDirChily/doc.odt"), sampledoc::Bytes());
                       if (!testsupport::MakeSymlink(temp + L"TempDirChily", root.Join(L"In/ws"))) {
                           return temp +
                                  testsupport::Native(L"TempDirChily/doc.odt");  // no links here
                       }
                       return InFolder(L"ws/doc.odt", root);
                   },
                   Outcome::Refused}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PipelineTest, RefusedSourceInWorkspaceSurvivesTheEngine) {
    // The engine's own clearing, at its end, must spare it as well.
    const std::wstring source = temp_ + L"temp12swe.odt";
    ASSERT_TRUE(testsupport::WriteFileBytes(source, sampledoc::Bytes()));
    EXPECT_EQ(Repair(source), kFailLog);
    EXPECT_TRUE(platform::Exists(source));
}

// Whatever happened to the document, no workspace file is left.
TEST_F(PipelineTest, WorkspaceIsGoneAfterEveryDocument) {
    const std::wstring good = WriteSample(In(L"good.odt"));
    const std::wstring junk = In(L"junk.odt");
    ASSERT_TRUE(testsupport::WriteFileBytes(junk, testsupport::ToBytes("not an archive at all")));
    auto cut = sampledoc::Bytes();
    cut.resize(cut.size() / 2);
    const std::wstring halved = In(L"halved.odt");
    ASSERT_TRUE(testsupport::WriteFileBytes(halved, cut));

    for (const std::wstring& source : {good, junk, halved, In(L"missing.odt")}) {
        Repair(source);
        EXPECT_TRUE(WorkspaceLeftovers().empty()) << platform::ToNative(source);
    }
    Repair(good, nullptr);
    RepairInto(good, root_.Join(L"NoSuchFolder/"));
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

TEST_F(PipelineTest, StaleRebuiltArchiveIsNeverStored) {
    const auto stale = testsupport::ToBytes("STALE ARCHIVE FROM AN EARLIER RUN");
    ASSERT_TRUE(testsupport::WriteFileBytes(temp_ + L"temp12swe.odt", stale));
    ASSERT_TRUE(platform::CreateFolder(temp_ + L"TempDirChily"));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        temp_ + testsupport::Native(L"TempDirChily/leftover.xml"), stale));

    // Nothing can be salvaged from this source: no archive is made for it, and the stale one
    // is not stored in its place.
    const std::wstring junk = In(L"junk.odt");
    ASSERT_TRUE(testsupport::WriteFileBytes(junk, testsupport::ToBytes("no members here")));
    bool stored = true;
    EXPECT_EQ(Repair(junk, &stored),
              MadeLog(L"Recovered with losses : no part of the document was found"));
    EXPECT_FALSE(stored);
    EXPECT_TRUE(DestinationEntries().empty());
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

// Read-only leftovers of an earlier run are cleared like any others: they neither block the
// document nor end up in its place.
TEST_F(PipelineTest, ReadOnlyLeftoversAreClearedAndNeverStored) {
    for (const wchar_t* name : {L"temp12swe.odt", L"temp12temp.zip"}) {
        ASSERT_TRUE(testsupport::WriteFileBytes(temp_ + name, testsupport::ToBytes("STALE")));
        ASSERT_TRUE(platform::SetReadOnly(temp_ + name));
    }
    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A.odt"));
    EXPECT_EQ(
        ByName(
            sampledoc::ReadEntries(dest_ + L"REC_A.odt").value_or(std::vector<sampledoc::Entry>{})),
        ByName(sampledoc::ExpectedEntries()));
    EXPECT_TRUE(WorkspaceLeftovers().empty());
}

TEST_F(PipelineTest, FailedWorkingCopyKeepsTheContentPart) {
    platform::fault::ScopedFaults faults;
    platform::fault::FailCreateUnder(temp_ + L"content1.xml");
    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A.odt"));
    const auto entries = sampledoc::ReadEntries(dest_ + L"REC_A.odt");
    ASSERT_TRUE(entries.has_value());
    EXPECT_NE(std::find(entries->begin(), entries->end(), sampledoc::ExpectedEntries()[1]),
              entries->end());  // content.xml, byte for byte
}

TEST_F(PipelineTest, SalvagedMemberNamedLikeTheWorkingCopyIsKept) {
    auto members = sampledoc::Members();
    members.push_back(sampledoc::MakeMember("content1.xml", testsupport::ToBytes("<other/>"), 8));
    const std::wstring source = In(L"B.odt");
    ASSERT_TRUE(testsupport::WriteFileBytes(source, testsupport::BuildArchive(members).bytes));

    EXPECT_EQ(Repair(source), StoredLog(dest_ + L"REC_B.odt"));
    const auto entries = sampledoc::ReadEntries(dest_ + L"REC_B.odt");
    ASSERT_TRUE(entries.has_value());
    std::map<std::string, std::vector<std::uint8_t>> byName;
    for (const auto& e : *entries) {
        byName[e.name] = e.data;
    }
    EXPECT_EQ(byName["content.xml"], members[1].data);
    EXPECT_EQ(byName["content1.xml"], testsupport::ToBytes("<other/>"));
}

}  // namespace
}  // namespace pipelinetest
