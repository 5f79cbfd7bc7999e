/*
 * Tests the folder calls of the platform layer: the private temp folder, the current directory,
 * and creating, removing and listing folders. TempFolder should yield TMPDIR (or /tmp) plus
 * "ordwyn-" and the effective uid, with a trailing separator, as a 0700 folder. It should give an
 * empty string for anything at that name it won't accept. TempFolderTest points TMPDIR at its own
 * TempDir in SetUp and restores the old value in TearDown, so each case starts from a name nothing
 * else uses.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::FromNative;
using platform::ToNative;

std::string Native(const std::wstring& path) {
    return ToNative(path);
}

// lstat makes a link report its own bits. The 07777 mask keeps the permission, set-id and sticky
// bits, so a folder whose st_mode is 040700 gives 0700.
mode_t ModeOf(const std::wstring& path) {
    struct stat st {};
    EXPECT_EQ(lstat(Native(path).c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Points TMPDIR at a fresh folder of the test's own and puts the old value back afterwards.
class TempFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string at once, since the pointer getenv returns may not
        // survive the setenv that follows.
        const char* old = std::getenv("TMPDIR");
        hadTmpdir_ = old != nullptr;
        if (hadTmpdir_) {
            savedTmpdir_ = old;
        }
        SetTmpdir(Native(base_.Path()));
    }
    // Unsets rather than leaving TMPDIR empty when there was none, since an empty TMPDIR is a case
    // of its own.
    void TearDown() override {
        if (hadTmpdir_) {
            setenv("TMPDIR", savedTmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    static void SetTmpdir(const std::string& value) { setenv("TMPDIR", value.c_str(), 1); }

    // For a base of /tmp/x and euid 1000 this gives "/tmp/x/ordwyn-1000/". OwnFolder is the same
    // path without the separator, as a native string for direct system calls.
    std::wstring Expected() const {
        return base_.Path() + L"/ordwyn-" + std::to_wstring(geteuid()) + L"/";
    }
    std::string OwnFolder() const {
        return Native(base_.Path()) + "/ordwyn-" + std::to_string(geteuid());
    }

    testsupport::TempDir base_;

private:
    bool hadTmpdir_ = false;
    std::string savedTmpdir_;
};

TEST_F(TempFolderTest, CreatesAPrivateFolder) {
    const std::wstring folder = platform::TempFolder();
    EXPECT_EQ(folder, Expected());
    EXPECT_TRUE(platform::IsFolder(folder));
    EXPECT_EQ(ModeOf(folder), 0700u);
    // Evaluated afresh: the second call finds the folder and accepts it.
    EXPECT_EQ(platform::TempFolder(), Expected());
}

TEST_F(TempFolderTest, PrivateEvenUnderAStrictUmask) {
    // A umask of 0777 would clear every bit a plain mkdir asks for, yet the folder must still read
    // 0700. The old mask goes back before any check can fail.
    const mode_t old = umask(0777);
    const std::wstring folder = platform::TempFolder();
    umask(old);
    EXPECT_EQ(folder, Expected());
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST_F(TempFolderTest, SameWithOrWithoutTrailingSeparator) {
    // One or two trailing separators in TMPDIR give the same folder, with no doubled separator.
    SetTmpdir(Native(base_.Path()) + "/");
    EXPECT_EQ(platform::TempFolder(), Expected());
    SetTmpdir(Native(base_.Path()) + "//");
    EXPECT_EQ(platform::TempFolder(), Expected());
    SetTmpdir(Native(base_.Path()));
    EXPECT_EQ(platform::TempFolder(), Expected());
}

TEST_F(TempFolderTest, RefusesASymbolicLink) {
    // The link leads to a folder that would pass every other check.
    const std::string real = Native(base_.Path()) + "/elsewhere";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), OwnFolder().c_str()), 0);
    EXPECT_EQ(platform::TempFolder(), L"");
}

TEST_F(TempFolderTest, RefusesAFolderOthersCanEnter) {
    // Each mode gives group or others some bit; 0701, for example, lets others only search. The
    // folder is made 0700 and then chmodded, so the umask cannot alter the tested mode. It is
    // removed each round so the next starts clean.
    for (const mode_t mode : {0750, 0705, 0701, 0770}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(mkdir(OwnFolder().c_str(), 0700), 0);
        ASSERT_EQ(chmod(OwnFolder().c_str(), mode), 0);
        EXPECT_EQ(platform::TempFolder(), L"");
        EXPECT_EQ(ModeOf(FromNative(OwnFolder())), mode);  // left as found
        ASSERT_EQ(rmdir(OwnFolder().c_str()), 0);
    }
}

TEST_F(TempFolderTest, RefusesAFileInItsPlace) {
    // A regular file created at the folder's name is refused.
    ASSERT_TRUE(platform::File::Create(FromNative(OwnFolder())).IsOpen());
    EXPECT_EQ(platform::TempFolder(), L"");
}

TEST_F(TempFolderTest, RefusesAFolderOfAnotherUser) {
    // Only root can chown the folder to another owner, so other users skip.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder away";
    }
    ASSERT_EQ(mkdir(OwnFolder().c_str(), 0700), 0);
    ASSERT_EQ(chown(OwnFolder().c_str(), 12345, 12345), 0);
    EXPECT_EQ(platform::TempFolder(), L"");
}

// An unset, empty or relative TMPDIR all fall back to /tmp.
TEST_F(TempFolderTest, UnsetEmptyOrRelativeTmpdirMeansSlashTmp) {
    const std::wstring expected = L"/tmp/ordwyn-" + std::to_wstring(geteuid()) + L"/";
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::TempFolder(), expected);
    SetTmpdir("");
    EXPECT_EQ(platform::TempFolder(), expected);
    SetTmpdir("relative/tmp");
    EXPECT_EQ(platform::TempFolder(), expected);
}

TEST_F(TempFolderTest, EmptyWhenTheFolderCannotBeMade) {
    // Two levels are missing and TempFolder creates no parents, so it returns empty.
    SetTmpdir(Native(base_.Path()) + "/missing/deeper");
    EXPECT_EQ(platform::TempFolder(), L"");
}

// Each scope restores the old working directory on leaving. The root is still given as "/".
TEST(CurrentDirectory, IsTheProcessesWithoutTrailingSeparator) {
    testsupport::TempDir dir;
    {
        testsupport::ScopedCurrentDirectory cd(dir.Path());
        EXPECT_EQ(platform::CurrentDirectory(), dir.Path());
    }
    {
        testsupport::ScopedCurrentDirectory cd(L"/");
        EXPECT_EQ(platform::CurrentDirectory(), L"/");
    }
}

TEST(Folders, CreateAndRemove) {
    testsupport::TempDir dir;
    const std::wstring sub = dir.Join(L"Pictures");
    // CreateFolder fails on a name that exists, a missing parent or an empty path. RemoveFolder
    // fails while the folder holds a file.
    EXPECT_TRUE(platform::CreateFolder(sub));
    EXPECT_TRUE(platform::IsFolder(sub));
    EXPECT_FALSE(platform::CreateFolder(sub));  // exists already
    EXPECT_FALSE(platform::CreateFolder(dir.Join(L"no/such/parent")));
    EXPECT_FALSE(platform::CreateFolder(L""));

    ASSERT_TRUE(platform::File::Create(sub + L"/a.png").IsOpen());
    EXPECT_FALSE(platform::RemoveFolder(sub));  // not empty
    ASSERT_TRUE(platform::DeleteFile(sub + L"/a.png"));
    EXPECT_TRUE(platform::RemoveFolder(sub));
    EXPECT_FALSE(platform::Exists(sub));
}

TEST(Folders, RemoveNeverActsThroughALink) {
    testsupport::TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.Join(L"real")));
    ASSERT_EQ(symlink("real", Native(dir.Join(L"link")).c_str()), 0);
    // RemoveFolder refuses a link even to a real folder, which survives.
    EXPECT_FALSE(platform::RemoveFolder(dir.Join(L"link")));
    EXPECT_TRUE(platform::IsFolder(dir.Join(L"real")));
}

TEST(Folders, ListsEntriesAndTellsLinksApart) {
    testsupport::TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.Join(L"sub")));
    ASSERT_TRUE(platform::File::Create(dir.Join(L"content.xml")).IsOpen());
    ASSERT_EQ(symlink("sub", Native(dir.Join(L"linkToFolder")).c_str()), 0);
    ASSERT_EQ(symlink("missing", Native(dir.Join(L"dangling")).c_str()), 0);

    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.Path(), entries));
    // ListFolder promises no order, so entries are sorted by name before being checked by index.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, L"content.xml");
    EXPECT_FALSE(entries[0].isFolder);
    EXPECT_FALSE(entries[0].isLink);
    EXPECT_EQ(entries[1].name, L"dangling");
    EXPECT_TRUE(entries[1].isLink);
    EXPECT_EQ(entries[2].name, L"linkToFolder");
    EXPECT_FALSE(entries[2].isFolder);  // never walked into
    EXPECT_TRUE(entries[2].isLink);
    EXPECT_EQ(entries[3].name, L"sub");
    EXPECT_TRUE(entries[3].isFolder);
    EXPECT_FALSE(entries[3].isLink);

    // Without a trailing separator the link itself is named and the listing fails. The next call
    // succeeds and finds "sub" empty, which also shows the four earlier entries were cleared.
    EXPECT_FALSE(platform::ListFolder(dir.Join(L"linkToFolder"), entries));
    // With a trailing separator the name asks for the folder the link leads to.
    EXPECT_TRUE(platform::ListFolder(dir.Join(L"linkToFolder/"), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(platform::IsFolder(dir.Join(L"linkToFolder")));
    // Exists judges the dangling link itself, while IsRegularFile does not count it.
    EXPECT_TRUE(platform::Exists(dir.Join(L"dangling")));
    EXPECT_FALSE(platform::IsRegularFile(dir.Join(L"dangling")));
}

TEST(Folders, ListingFailsForWhatIsNoFolder) {
    testsupport::TempDir dir;
    ASSERT_TRUE(platform::File::Create(dir.Join(L"file")).IsOpen());
    // Starts with three entries. Each failed listing leaves the vector empty, and the later
    // success lists just "file".
    std::vector<platform::DirEntry> entries(3);
    EXPECT_FALSE(platform::ListFolder(dir.Join(L"file"), entries));
    EXPECT_FALSE(platform::ListFolder(dir.Join(L"missing"), entries));
    EXPECT_TRUE(entries.empty());
    ASSERT_TRUE(platform::ListFolder(dir.Path(), entries));
    EXPECT_EQ(entries.size(), 1u);
}

}  // namespace
