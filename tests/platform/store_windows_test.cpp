// A finished file put into place whole or not at all, and the work folders of the repairs,
// on Windows: the read-only attribute stands for the permission bits, a lock file held
// without sharing for the folder's lock.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/win32.h"
#include "tests/support/os_facts.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The names in a folder, in name order.
std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<platform::DirEntry> entries;
    platform::ListFolder(folder, entries);
    std::vector<std::wstring> names;
    for (const auto& e : entries) {
        names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct StoreCase {
    const char* label;
    bool copies;          // as across disks
    bool sourceReadOnly;  // the document the finished file was made from
    int failingWrite;     // 0: none
};

class StoreWindowsTest : public testing::TestWithParam<StoreCase> {
protected:
    testsupport::TempDir dir_;
};

// Stored: the bytes arrive, visible (never hidden) and read-only when the document was, and
// nothing else is left in the destination. Failed: nothing at all is there, and the finished
// file is kept.
TEST_P(StoreWindowsTest, WholeOrNothing) {
    const StoreCase& c = GetParam();
    const std::vector<std::uint8_t> bytes(300000, 0x5A);
    const std::wstring from = dir_.Join(L"work.odt");
    const std::wstring source = dir_.Join(L"source.odt");
    ASSERT_TRUE(WriteFileBytes(from, bytes));
    ASSERT_TRUE(WriteFileBytes(source, {1}));
    if (c.sourceReadOnly) {
        ASSERT_TRUE(platform::SetReadOnly(source));
    }
    const std::wstring out = dir_.Join(L"out");
    ASSERT_TRUE(platform::CreateFolder(out));
    const std::wstring to = out + platform::kSep + L"REC_A.odt";

    platform::fault::ScopedFaults faults;
    platform::fault::StoreCopies(c.copies);
    if (c.failingWrite != 0) {
        platform::fault::FailNthWrite(c.failingWrite);
    }
    platform::ClearMachineFaults();
    const platform::File permissions = platform::File::OpenRead(source);
    const platform::StoreResult result = platform::StoreNewFile(from, to, permissions);
    if (c.failingWrite != 0) {
        EXPECT_EQ(result, platform::StoreResult::Failed);
        EXPECT_TRUE(Names(out).empty());
        EXPECT_EQ(ReadFileBytes(from), bytes);
        EXPECT_NE(platform::FirstMachineFault(), platform::MachineFault::None);
    } else {
        ASSERT_EQ(result, platform::StoreResult::Stored);
        EXPECT_EQ(Names(out), std::vector<std::wstring>{L"REC_A.odt"});
        EXPECT_EQ(ReadFileBytes(to), bytes);
        EXPECT_EQ(platform::IsReadOnly(to), c.sourceReadOnly);
        EXPECT_EQ(GetFileAttributesW(to.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        EXPECT_FALSE(platform::Exists(from));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreWindowsTest,
                         testing::Values(StoreCase{"Moved", false, false, 0},
                                         StoreCase{"MovedFromAReadOnlyDocument", false, true, 0},
                                         StoreCase{"Copied", true, false, 0},
                                         StoreCase{"CopiedFromAReadOnlyDocument", true, true, 0},
                                         StoreCase{"CopyFailsAtOnce", true, false, 1},
                                         StoreCase{"CopyFailsMidway", true, false, 3}),
                         [](const auto& info) { return std::string(info.param.label); });

// Whatever stands at the name, a file or a link (even one that leads nowhere), stays as it
// was: the store says the name is taken and keeps the finished file.
TEST(StoreWindowsNameTakenTest, NothingIsReplacedOrFollowed) {
    for (const bool copies : {false, true}) {
        testsupport::TempDir dir;
        const std::wstring from = dir.Join(L"work.odt");
        ASSERT_TRUE(WriteFileBytes(from, {1, 2, 3}));
        const std::wstring source = dir.Join(L"source.odt");
        ASSERT_TRUE(WriteFileBytes(source, {4}));
        const std::wstring taken = dir.Join(L"REC_A.odt");
        ASSERT_TRUE(WriteFileBytes(taken, {9}));
        std::vector<std::wstring> names{L"REC_A.odt", L"source.odt", L"work.odt"};
        platform::fault::ScopedFaults faults;
        platform::fault::StoreCopies(copies);
        const platform::File permissions = platform::File::OpenRead(source);
        EXPECT_EQ(platform::StoreNewFile(from, taken, permissions),
                  platform::StoreResult::NameTaken);
        const std::wstring link = dir.Join(L"REC_B.odt");
        if (testsupport::MakeSymlink(dir.Join(L"nowhere"), link)) {
            names.push_back(L"REC_B.odt");
            EXPECT_EQ(platform::StoreNewFile(from, link, permissions),
                      platform::StoreResult::NameTaken);
            EXPECT_FALSE(platform::Exists(dir.Join(L"nowhere")));
        }
        EXPECT_EQ(ReadFileBytes(taken), std::vector<std::uint8_t>{9});
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Names(dir.Path()), names);
    }
}

TEST(RenameNoReplaceWindowsTest, NeverReplacesAndMovesToAFreeName) {
    testsupport::TempDir dir;
    const std::wstring from = dir.Join(L"a.tmp");
    const std::wstring taken = dir.Join(L"b.odt");
    ASSERT_TRUE(WriteFileBytes(from, {1}));
    ASSERT_TRUE(WriteFileBytes(taken, {2}));
    EXPECT_FALSE(platform::RenameNoReplace(from, taken));
    EXPECT_EQ(ReadFileBytes(taken), std::vector<std::uint8_t>{2});
    EXPECT_EQ(ReadFileBytes(from), std::vector<std::uint8_t>{1});
    EXPECT_TRUE(platform::RenameNoReplace(from, dir.Join(L"c.odt")));
    EXPECT_FALSE(platform::Exists(from));
    EXPECT_EQ(ReadFileBytes(dir.Join(L"c.odt")), std::vector<std::uint8_t>{1});
}

class WorkFolderWindowsTest : public testing::Test {
protected:
    testsupport::TempDir dir_;
    testsupport::ScopedEnvironment tmp_{testsupport::kTempFolderVariable, dir_.Path()};
    const std::wstring own_ = dir_.Join(testsupport::OwnTempFolderName());
};

// Two work folders are never the same, and removing one takes everything in it, read-only
// files and links too, but nothing a link leads to.
TEST_F(WorkFolderWindowsTest, DistinctAndRemovedWhole) {
    const std::wstring kept = dir_.Join(L"kept.txt");
    ASSERT_TRUE(WriteFileBytes(kept, {7}));
    {
        platform::WorkFolder a = platform::WorkFolder::Create();
        platform::WorkFolder b = platform::WorkFolder::Create();
        ASSERT_TRUE(a.IsOpen());
        ASSERT_TRUE(b.IsOpen());
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_EQ(a.Path().rfind(own_ + platform::kSep + L"run-", 0), 0u);
        EXPECT_EQ(a.Path().back(), platform::kSep);
        const std::wstring inner = a.Path() + L"TempDirChily";
        ASSERT_TRUE(platform::CreateFolder(inner));
        const std::wstring part = inner + platform::kSep + L"part.xml";
        ASSERT_TRUE(WriteFileBytes(part, {1}));
        ASSERT_TRUE(platform::SetReadOnly(part));
        testsupport::MakeSymlink(kept, a.Path() + L"link");
        const std::wstring path = a.Path();
        a.Remove();
        EXPECT_FALSE(platform::Exists(path));
        EXPECT_EQ(ReadFileBytes(kept), std::vector<std::uint8_t>{7});
        EXPECT_TRUE(platform::Exists(b.Path()));
    }
    // The other one went with its object.
    EXPECT_TRUE(Names(own_).empty());
}

// What a crashed run left behind goes; a folder whose lock is held, or in which a file is
// open, stays.
TEST_F(WorkFolderWindowsTest, OnlyAbandonedFoldersAreCleared) {
    platform::WorkFolder live = platform::WorkFolder::Create();
    ASSERT_TRUE(live.IsOpen());
    ASSERT_TRUE(WriteFileBytes(live.Path() + L"temp12swe.odt", {1}));

    const std::wstring crashed = own_ + platform::kSep + L"run-crash1";
    ASSERT_TRUE(platform::CreateFolder(crashed));
    const std::wstring stale = crashed + platform::kSep + L"temp12swe.odt";
    ASSERT_TRUE(WriteFileBytes(stale, {2}));
    ASSERT_TRUE(platform::SetReadOnly(stale));

    const std::wstring inUse = own_ + platform::kSep + L"run-inuse1";
    ASSERT_TRUE(platform::CreateFolder(inUse));
    const std::wstring document = inUse + platform::kSep + L"doc.odt";
    ASSERT_TRUE(WriteFileBytes(document, {3}));
    testsupport::HeldOpen held(document, testsupport::HeldOpen::Kind::ShareNone);
    ASSERT_TRUE(held.Held());

    platform::ClearAbandonedWorkFolders();
    EXPECT_FALSE(platform::Exists(crashed));
    EXPECT_EQ(ReadFileBytes(live.Path() + L"temp12swe.odt"), std::vector<std::uint8_t>{1});

    held.Release();
    EXPECT_EQ(ReadFileBytes(document), std::vector<std::uint8_t>{3});
    platform::ClearAbandonedWorkFolders();
    EXPECT_FALSE(platform::Exists(inUse));
    EXPECT_TRUE(platform::Exists(live.Path()));
}

// The user's own folder cannot be had: a new private folder beside it stands in.
TEST_F(WorkFolderWindowsTest, AFileInPlaceOfTheUsersFolderIsWorkedAround) {
    ASSERT_TRUE(WriteFileBytes(own_, {0}));
    platform::WorkFolder work = platform::WorkFolder::Create();
    ASSERT_TRUE(work.IsOpen());
    EXPECT_EQ(work.Path().rfind(own_ + L"-", 0), 0u);
    EXPECT_TRUE(platform::IsFolder(work.Path()));
    const std::wstring path = work.Path();
    work.Remove();
    EXPECT_FALSE(platform::Exists(path));
    EXPECT_EQ(ReadFileBytes(own_), std::vector<std::uint8_t>{0});
}

TEST_F(WorkFolderWindowsTest, FreeSpaceOfTheTemporaryFolder) {
    EXPECT_GT(platform::FreeSpace(dir_.Path()), 0);
    EXPECT_EQ(platform::FreeSpace(dir_.Join(L"no such folder")), -1);
}

}  // namespace
