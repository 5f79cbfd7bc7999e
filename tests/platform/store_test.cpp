// A finished file put into place whole or not at all, and the work folders of the repairs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/platform/posix_modes.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

using platformtest::ModeOf;
using platformtest::Native;

// The names in a folder, "." and ".." left out.
std::vector<std::string> Names(const std::wstring& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(Native(folder).c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct StoreCase {
    const char* label;
    bool copies;          // as across disks
    mode_t fromMode;      // the finished file
    mode_t sourceMode;    // the document it was made from
    int failingWrite;     // 0: none
    mode_t expectedMode;  // when stored
};

class StoreTest : public testing::TestWithParam<StoreCase> {
protected:
    testsupport::TempDir dir_;
};

// Stored: the bytes arrive, with no permission bit the source lacks, and nothing else is left
// in the destination. Failed: nothing at all is there, and the finished file is kept.
TEST_P(StoreTest, WholeOrNothing) {
    const StoreCase& c = GetParam();
    const std::vector<std::uint8_t> bytes(300000, 0x5A);
    const std::wstring from = dir_.Join(L"work.odt");
    const std::wstring source = dir_.Join(L"source.odt");
    ASSERT_TRUE(WriteFileBytes(from, bytes));
    ASSERT_TRUE(WriteFileBytes(source, {1}));
    chmod(Native(from).c_str(), c.fromMode);
    chmod(Native(source).c_str(), c.sourceMode);
    const std::wstring out = dir_.Join(L"out");
    ASSERT_TRUE(platform::CreateFolder(out));
    const std::wstring to = out + L"/REC_A.odt";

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
        EXPECT_EQ(Names(out), std::vector<std::string>{"REC_A.odt"});
        EXPECT_EQ(ReadFileBytes(to), bytes);
        EXPECT_EQ(ModeOf(to), c.expectedMode);
        EXPECT_FALSE(platform::Exists(from));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreTest,
    testing::Values(StoreCase{"Moved", false, 0644, 0644, 0, 0644},
                    StoreCase{"MovedFromAPrivateDocument", false, 0644, 0600, 0, 0600},
                    StoreCase{"Copied", true, 0644, 0644, 0, 0644},
                    StoreCase{"CopiedFromAPrivateDocument", true, 0664, 0640, 0, 0640},
                    StoreCase{"CopyFailsAtOnce", true, 0644, 0644, 1, 0},
                    StoreCase{"CopyFailsMidway", true, 0644, 0644, 3, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// Whatever stands at the name, a file or a link (even one that leads nowhere), stays as it
// was: the store says the name is taken and keeps the finished file.
TEST(StoreNameTakenTest, NothingIsReplacedOrFollowed) {
    for (const bool copies : {false, true}) {
        testsupport::TempDir dir;
        const std::wstring from = dir.Join(L"work.odt");
        ASSERT_TRUE(WriteFileBytes(from, {1, 2, 3}));
        const std::wstring taken = dir.Join(L"REC_A.odt");
        ASSERT_TRUE(WriteFileBytes(taken, {9}));
        const std::wstring link = dir.Join(L"REC_B.odt");
        ASSERT_EQ(symlink(Native(dir.Join(L"nowhere")).c_str(), Native(link).c_str()), 0);
        platform::fault::ScopedFaults faults;
        platform::fault::StoreCopies(copies);
        const platform::File permissions = platform::File::OpenRead(from);
        EXPECT_EQ(platform::StoreNewFile(from, taken, permissions),
                  platform::StoreResult::NameTaken);
        EXPECT_EQ(platform::StoreNewFile(from, link, permissions),
                  platform::StoreResult::NameTaken);
        EXPECT_EQ(ReadFileBytes(taken), std::vector<std::uint8_t>{9});
        EXPECT_FALSE(platform::Exists(dir.Join(L"nowhere")));
        EXPECT_EQ(Names(dir.Path()),
                  (std::vector<std::string>{"REC_A.odt", "REC_B.odt", "work.odt"}));
    }
}

// Bytes that no block of which repeats, so that a copy put together from the wrong
// stretches cannot match.
std::vector<std::uint8_t> NumberedBytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    testsupport::Xorshift32 random(2463534242u);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(random.Next());
    }
    return bytes;
}

// Across disks neither a rename nor a copy in the kernel can be had: the store and the copy
// go the plain way, with nothing of the test seam to send them there, and every byte
// arrives. The other disk is the memory disk /dev/shm, where there is one apart from the
// temporary folder's.
TEST(AcrossDisksTest, StoreAndCopyBringEveryByte) {
    testsupport::TempDir local;
    struct stat shm {};
    struct stat here {};
    if (stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || access("/dev/shm", W_OK) != 0 ||
        stat(Native(local.Path()).c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second disk at /dev/shm";
    }
    std::optional<testsupport::TempDir> other;
    {
        const testsupport::ScopedEnvironment onShm(L"TMPDIR", L"/dev/shm");
        other.emplace();
    }
    // Longer than the buffer of the plain way, and no multiple of it.
    const std::vector<std::uint8_t> bytes = NumberedBytes(700'001);
    for (const bool toShm : {false, true}) {
        SCOPED_TRACE(toShm ? "to /dev/shm" : "from /dev/shm");
        const testsupport::TempDir& fromDisk = toShm ? local : *other;
        const testsupport::TempDir& toDisk = toShm ? *other : local;
        const std::wstring from = fromDisk.Join(L"work.odt");
        ASSERT_TRUE(WriteFileBytes(from, bytes));
        chmod(Native(from).c_str(), 0640);

        const std::wstring copy = toDisk.Join(L"copy.odt");
        ASSERT_TRUE(platform::CopyFile(from, copy, /*failIfExists=*/true));
        EXPECT_EQ(ReadFileBytes(copy), bytes);
        EXPECT_EQ(ModeOf(copy), 0640u);

        const std::wstring out = toDisk.Join(L"out");
        ASSERT_TRUE(platform::CreateFolder(out));
        platform::ClearMachineFaults();
        const platform::File permissions = platform::File::OpenRead(from);
        ASSERT_EQ(platform::StoreNewFile(from, out + L"/REC_A.odt", permissions),
                  platform::StoreResult::Stored);
        EXPECT_EQ(ReadFileBytes(out + L"/REC_A.odt"), bytes);
        EXPECT_EQ(ModeOf(out + L"/REC_A.odt"), 0640u);
        EXPECT_EQ(Names(out), std::vector<std::string>{"REC_A.odt"}) << "no partial copy left";
        EXPECT_FALSE(platform::Exists(from));
        EXPECT_EQ(platform::FirstMachineFault(), platform::MachineFault::None);
    }
}

// Two work folders are never the same, none is open to others, and removing one takes
// everything in it, read-only files and links too, but nothing a link leads to.
TEST(WorkFolderTest, PrivateDistinctAndRemovedWhole) {
    testsupport::TempDir dir;
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", Native(dir.Path()).c_str(), 1);
    const std::wstring kept = dir.Join(L"kept.txt");
    ASSERT_TRUE(WriteFileBytes(kept, {7}));
    {
        platform::WorkFolder a = platform::WorkFolder::Create();
        platform::WorkFolder b = platform::WorkFolder::Create();
        ASSERT_TRUE(a.IsOpen());
        ASSERT_TRUE(b.IsOpen());
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_EQ(ModeOf(a.Path()), 0700u);
        EXPECT_EQ(a.Path().back(), platform::kSep);
        const std::wstring inner = a.Path() + L"TempDirChily";
        ASSERT_TRUE(platform::CreateFolder(inner));
        ASSERT_TRUE(WriteFileBytes(inner + L"/part.xml", {1}));
        chmod(Native(inner + L"/part.xml").c_str(), 0444);
        ASSERT_EQ(symlink(Native(kept).c_str(), Native(a.Path() + L"link").c_str()), 0);
        const std::wstring path = a.Path();
        a.Remove();
        EXPECT_FALSE(platform::Exists(path));
        EXPECT_EQ(ReadFileBytes(kept), std::vector<std::uint8_t>{7});
        EXPECT_TRUE(platform::Exists(b.Path()));
    }
    // The other one went with its object.
    EXPECT_EQ(Names(dir.Path() + L"/ordwyn-" + std::to_wstring(getuid())),
              std::vector<std::string>{});
    if (saved.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", saved.c_str(), 1);
    }
}

}  // namespace
