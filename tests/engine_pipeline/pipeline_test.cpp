// The per-document pipeline: its log, where the result goes, and what it never touches.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// What the document held beyond its files comes back as it was: folder entries, a part
// recorded as empty, and an encrypted part, which goes stored and byte for byte (office
// programs decrypt only stored members). The package's type member leads the archive, stored
// and without extra field, whatever its place in the original.
TEST_F(PipelineTest, PackageComesBackWithWhatItHeldBeyondItsFiles) {
    using testsupport::ToBytes;
    const std::vector<std::uint8_t> cipher = {0x8F, 0x01, '<', 0xFF, 0x00, 'x', 0x9C, '&'};
    const std::string manifest =
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:"
        "1.0\" manifest:version=\"1.3\">"
        "<manifest:file-entry manifest:full-path=\"/\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
        "<manifest:encryption-data manifest:checksum=\"AA==\"/></manifest:file-entry>"
        "<manifest:file-entry manifest:full-path=\"Configurations2/accelerator/current.xml\" "
        "manifest:media-type=\"\"/>"
        "</manifest:manifest>";
    const std::vector<testsupport::Member> members = {
        sampledoc::MakeMember("content.xml", cipher, 0),
        sampledoc::MakeMember("Configurations2/toolbar/", {}, 0),
        sampledoc::MakeMember("Configurations2/accelerator/current.xml", {}, 0),
        sampledoc::MakeMember("META-INF/manifest.xml", ToBytes(manifest), 8),
        sampledoc::MakeMember("mimetype", ToBytes("application/vnd.oasis.opendocument.text"), 0),
    };
    const std::wstring source = In(L"Held.odt");
    ASSERT_TRUE(testsupport::WriteFileBytes(source, testsupport::BuildArchive(members).bytes));
    EXPECT_EQ(Repair(source), StoredLog(dest_ + L"REC_Held.odt"));

    const auto entries = sampledoc::ReadEntries(dest_ + L"REC_Held.odt");
    ASSERT_TRUE(entries.has_value());
    std::vector<sampledoc::Entry> expected;
    for (const auto& m : members) {
        expected.push_back({m.name, m.data});
    }
    EXPECT_EQ(ByName(*entries), ByName(expected));

    const auto bytes = testsupport::ReadFileBytes(dest_ + L"REC_Held.odt");
    ASSERT_TRUE(bytes.has_value());
    const auto& b = *bytes;
    namespace l = testsupport::local;
    namespace c = testsupport::central;
    EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 38), "mimetype") << "first member";
    EXPECT_EQ(testsupport::Get16(b, l::kMethod), 0) << "mimetype stored";
    EXPECT_EQ(testsupport::Get16(b, l::kExtraLength), 0) << "mimetype without extra field";
    // The encrypted part's central record.
    const std::size_t end = b.size() - testsupport::endrec::kFixedSize;
    std::size_t pos = testsupport::Get32(b, end + testsupport::endrec::kCentralOffset);
    bool found = false;
    while (pos + c::kFixedSize <= end) {
        const std::size_t n = testsupport::Get16(b, pos + c::kNameLength);
        if (std::string(b.begin() + static_cast<long>(pos + c::kFixedSize),
                        b.begin() + static_cast<long>(pos + c::kFixedSize + n)) == "content.xml") {
            EXPECT_EQ(testsupport::Get16(b, pos + c::kMethod), 0) << "encrypted part stored";
            found = true;
        }
        pos += c::kFixedSize + n + testsupport::Get16(b, pos + c::kExtraLength) +
               testsupport::Get16(b, pos + c::kCommentLength);
    }
    EXPECT_TRUE(found);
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
    // The line before "Saving repaired file Fail.." when the machine refused the copy;
    // "{OUT}" stands for the output path.
    const wchar_t* machineLine = nullptr;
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
    std::vector<std::wstring> expected = MadeLog({});
    if (GetParam().machineLine != nullptr) {
        std::wstring line = GetParam().machineLine;
        line.replace(line.find(L"{OUT}"), 5, dest + L"REC_A.odt");
        expected.push_back(line);
    }
    expected.push_back(L"Saving repaired file Fail..");
    EXPECT_EQ(log, expected);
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
                           return platform::WithTrailingSep(root.Join(L"Out"));
                       },
                       L"{OUT} could not be written: the disk reported an error"},
        UnwritableCase{"DestinationDiskFull",
                       [](const testsupport::TempDir& root) {
                           platform::fault::FailCreateUnder(root.Join(L"Out/"),
                                                            platform::MachineFault::DiskFull);
                           return platform::WithTrailingSep(root.Join(L"Out"));
                       },
                       L"{OUT} could not be written: the disk is full"}),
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

// The user's own temporary folder taken by someone else (another account made it first, or
// put a link or a file there): the repair goes on in another private folder of its own, and
// what stands in the way is left as it was.
struct TempCase {
    const char* label;
    void (*prepare)(const std::wstring& base, const std::wstring& own);
};

std::ostream& operator<<(std::ostream& out, const TempCase& c) {
    return out << c.label;
}

class TakenTempFolderTest : public PipelineTest, public ::testing::WithParamInterface<TempCase> {};

TEST_P(TakenTempFolderTest, RepairsInAnotherPrivateFolderAndTouchesNothing) {
    const std::wstring base = root_.Join(L"shared");
    ASSERT_TRUE(platform::CreateFolder(base));
    const std::wstring own = platform::WithTrailingSep(base) + testsupport::OwnTempFolderName();
    GetParam().prepare(base, own);
    ScopedTmpDir tmp(base);
    ASSERT_TRUE(engine::GetTempFolder().empty());
#ifndef _WIN32
    struct stat before {};
    ASSERT_EQ(lstat(platform::ToNative(own).c_str(), &before), 0);
#else
    const bool ownWasFolder = platform::IsFolder(own);
#endif

    const std::wstring source = WriteSample(In(L"A.odt"));
    std::wstring workspace;
    {
        engine::CRepairEngine engine;
        workspace = engine.WorkspacePaths().root;
        // A folder of its own, made where no one could have planted it.
        ASSERT_FALSE(workspace.empty());
        EXPECT_EQ(workspace.rfind(own + L"-", 0), 0u) << platform::ToNative(workspace);
#ifdef _WIN32
        EXPECT_TRUE(platform::IsFolder(workspace));
#else
        struct stat st {};
        ASSERT_EQ(lstat(platform::ToNative(workspace).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
#endif
    }
    EXPECT_FALSE(platform::Exists(workspace)) << "the folder stays after the engine";
    EXPECT_EQ(Repair(source), StoredLog(dest_ + L"REC_A.odt"));

#ifndef _WIN32
    struct stat after {};
    ASSERT_EQ(lstat(platform::ToNative(own).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
#else
    EXPECT_EQ(platform::IsFolder(own), ownWasFolder);
    EXPECT_TRUE(platform::Exists(own));
#endif
    // Nothing of the repairs is left in the shared folder.
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListFolder(base, entries));
    for (const auto& e : entries) {
        EXPECT_TRUE(e.name == L"elsewhere" || platform::WithTrailingSep(base) + e.name == own)
            << platform::ToNative(e.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TakenTempFolderTest,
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
                     platform::CreateFolder(platform::WithTrailingSep(base) + L"elsewhere");
                     if (!testsupport::MakeSymlink(L"elsewhere", own)) {
                         // No link to be had: a file takes the folder's place instead.
                         testsupport::WriteFileBytes(own, {0});
                     }
                 }},
        TempCase{"FileInItsPlace",
                 [](const std::wstring&, const std::wstring& own) {
                     testsupport::WriteFileBytes(own, {0});
                 }}),
    [](const auto& info) { return std::string(info.param.label); });

// No private folder can be had at all: the log says that the temporary folder is the
// trouble, not the document, and the document is not even opened.
TEST_F(PipelineTest, NoTemporaryFolderIsToldAsSuch) {
    const std::wstring plain = root_.Join(L"plain");
    ASSERT_TRUE(testsupport::WriteFileBytes(plain, {1}));
    ScopedTmpDir tmp(plain + testsupport::Native(L"/below"));
    const std::wstring source = WriteSample(In(L"A.odt"));
    bool stored = true;
    EXPECT_EQ(Repair(source, &stored),
              std::vector<std::wstring>{L"Preparing temporary folder Fail.. : no private folder "
                                        L"could be made in " +
                                        plain + testsupport::Native(L"/below")});
    EXPECT_FALSE(stored);
    EXPECT_TRUE(DestinationEntries().empty());
}

TEST_F(PipelineTest, TemporaryFolderOnAFullDiskIsToldAsSuch) {
    platform::fault::ScopedFaults faults;
    platform::fault::FailCreateUnder(temp_, platform::MachineFault::NoMoreFiles);
    bool stored = true;
    EXPECT_EQ(Repair(WriteSample(In(L"A.odt")), &stored),
              std::vector<std::wstring>{
                  L"Preparing temporary folder Fail.. : the disk can hold no more files"});
    EXPECT_FALSE(stored);
}

// The source is only read, wherever it lies and whatever it is called, workspace names and
// the temporary folder included.
struct SourceCase {
    const char* label;
    std::wstring (*place)(const std::wstring& temp, const testsupport::TempDir& root);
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
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log.back().rfind(L"Repaired file name : " + dest_ + L"REC_", 0), 0u);
}

std::wstring InFolder(const std::wstring& name, const testsupport::TempDir& root) {
    return root.Join(L"In/" + name);
}

// A folder as a crashed run leaves it behind: no process holds it.
std::wstring AbandonedRun(const std::wstring& temp) {
    const std::wstring run = temp + L"run-crash1";
#ifdef _WIN32
    platform::CreateFolder(run);
#else
    mkdir(platform::ToNative(run).c_str(), 0700);
#endif
    return run + platform::kSep;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceUntouchedTest,
    ::testing::Values(SourceCase{"Plain",
                                 [](const std::wstring&, const testsupport::TempDir& root) {
                                     return InFolder(L"a.odt", root);
                                 }},
                      SourceCase{"ReadOnly",
                                 [](const std::wstring&, const testsupport::TempDir& root) {
                                     const std::wstring path = InFolder(L"ro.odt", root);
                                     testsupport::WriteFileBytes(path, sampledoc::Bytes());
                                     platform::SetReadOnly(path);
                                     return path;
                                 }},
                      SourceCase{"NamedLikeWorkspaceFile",
                                 [](const std::wstring&, const testsupport::TempDir& root) {
                                     return InFolder(L"temp12swe.odt", root);
                                 }},
                      SourceCase{"InTheTemporaryFolder",
                                 [](const std::wstring& temp, const testsupport::TempDir&) {
                                     return temp + L"temp12swe.odt";
                                 }},
                      SourceCase{"RelativePathIntoTheTemporaryFolder",
                                 [](const std::wstring& temp, const testsupport::TempDir&) {
                                     testsupport::WriteFileBytes(temp + L"temp12temp.zip",
                                                                 sampledoc::Bytes());
                                     // Seen from root/Out, the current directory of the repair.
                                     return testsupport::Native(L"../tmp/./" +
                                                                testsupport::OwnTempFolderName() +
                                                                L"//temp12temp.zip");
                                 }},
                      // A document someone hopes to find in what a crashed run left behind: the
                      // clearing of such leftovers spares a folder that holds a document in use.
                      SourceCase{"InAnAbandonedWorkFolder",
                                 [](const std::wstring& temp, const testsupport::TempDir&) {
                                     const std::wstring run = AbandonedRun(temp);
                                     platform::CreateFolder(run + L"TempDirChily");
                                     return run + testsupport::Native(L"TempDirChily/doc.odt");
                                 }},
                      SourceCase{"ThroughLinkIntoAnAbandonedWorkFolder",
                                 [](const std::wstring& temp, const testsupport::TempDir& root) {
                                     const std::wstring run = AbandonedRun(temp);
                                     testsupport::WriteFileBytes(run + L"temp12swe.odt",
                                                                 sampledoc::Bytes());
                                     if (!testsupport::MakeSymlink(run, root.Join(L"In/ws"))) {
                                         return run + L"temp12swe.odt";  // no links here
                                     }
                                     return InFolder(L"ws/temp12swe.odt", root);
                                 }}),
    [](const auto& info) { return std::string(info.param.label); });

// Whatever happened to the document, no workspace is left.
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

// Every engine works in a new folder of its own; what a crashed run left behind is never
// taken for the document's, and is cleared by the next run, read-only files included.
TEST_F(PipelineTest, LeftoversOfACrashedRunAreClearedAndNeverStored) {
    const auto stale = testsupport::ToBytes("STALE ARCHIVE FROM AN EARLIER RUN");
    const std::wstring run = AbandonedRun(temp_);
    ASSERT_TRUE(testsupport::WriteFileBytes(run + L"temp12swe.odt", stale));
    ASSERT_TRUE(platform::SetReadOnly(run + L"temp12swe.odt"));
    ASSERT_TRUE(platform::CreateFolder(run + L"TempDirChily"));
    ASSERT_TRUE(testsupport::WriteFileBytes(run + testsupport::Native(L"TempDirChily/leftover.xml"),
                                            stale));
    ASSERT_TRUE(platform::SetReadOnly(run + L"TempDirChily"));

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

    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A.odt"));
    EXPECT_EQ(
        ByName(
            sampledoc::ReadEntries(dest_ + L"REC_A.odt").value_or(std::vector<sampledoc::Entry>{})),
        ByName(sampledoc::ExpectedEntries()));
}

// The folder of a run that is still going (another process holds its lock) is never
// touched, however old it looks.
#ifdef _WIN32
TEST_F(PipelineTest, FolderOfARunStillGoingIsLeftAlone) {
    // Another process holds the folder's lock file open without sharing, as a run does.
    const std::wstring run = temp_ + L"run-alive1";
    ASSERT_TRUE(platform::CreateFolder(run));
    const std::wstring file = run + platform::kSep + L"temp12swe.odt";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, testsupport::ToBytes("mine")));
    const std::wstring lock = run + platform::kSep + platform::WorkFolder::kLockName;
    ASSERT_TRUE(testsupport::WriteFileBytes(lock, {}));
    testsupport::HeldOpen holder(lock, testsupport::HeldOpen::Kind::ShareNone);
    ASSERT_TRUE(holder.Held());

    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A.odt"));
    EXPECT_EQ(testsupport::ReadFileBytes(file), testsupport::ToBytes("mine"));

    holder.Release();
    // Once its owner is gone, the next run clears it.
    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A(1).ODT"));
    EXPECT_FALSE(platform::Exists(run));
}
#else
TEST_F(PipelineTest, FolderOfARunStillGoingIsLeftAlone) {
    const std::wstring run = temp_ + L"run-alive1";
    ASSERT_EQ(mkdir(platform::ToNative(run).c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::WriteFileBytes(run + L"/temp12swe.odt", testsupport::ToBytes("mine")));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(platform::ToNative(run).c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            _exit(1);
        }
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);

    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A.odt"));
    EXPECT_EQ(testsupport::ReadFileBytes(run + L"/temp12swe.odt"), testsupport::ToBytes("mine"));

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // Once its owner is gone, the next run clears it.
    EXPECT_EQ(Repair(WriteSample(In(L"A.odt"))), StoredLog(dest_ + L"REC_A(1).ODT"));
    EXPECT_FALSE(platform::Exists(run));
}
#endif

// The rewrite of the content part fails (the disk refuses the new file): the part goes back
// as it was salvaged, without a copy that would need room, and the log says what the machine
// cost.
TEST_F(PipelineTest, FailedRewriteKeepsTheContentPartAndSaysWhy) {
    struct ArmingLog : engine::ILogSink {
        std::vector<std::wstring> lines;
        const engine::CRepairEngine* engine = nullptr;
        void AppendLine(const std::wstring& line) override {
            lines.push_back(line);
            if (line == L"Making new file..") {
                platform::fault::FailCreateUnder(engine->WorkspacePaths().folder + L"content.xml");
            }
        }
    };
    platform::fault::ScopedFaults faults;
    ArmingLog log;
    bool stored = false;
    {
        engine::CRepairEngine engine;
        log.engine = &engine;
        stored = engine.RepairDocument(WriteSample(In(L"A.odt")), dest_, log);
        EXPECT_EQ(engine.MachineFailure(), platform::MachineFault::DiskError);
    }
    EXPECT_TRUE(stored);
    auto expected = MadeLog(L"Part of the repair could not be written: the disk reported an error");
    expected.push_back(L"Repaired file name : " + dest_ + L"REC_A.odt");
    EXPECT_EQ(log.lines, expected);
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
