/*
 * Exercises the POSIX file calls of the platform layer: read-only state, deletion and copying,
 * each checked against the permission bits and bytes read back from disk. Every FilesTest gets a
 * fresh TempDir, and Make writes a file there with a chosen content and mode before the call under
 * test runs. Links are made with relative targets, so "target" resolves inside the link's own
 * folder. Throughout, a link is judged and acted on as itself: no attribute change, delete or
 * overwrite may reach the file it leads to.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/platform/posix_modes.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

using platformtest::Bytes;
using platformtest::ModeOf;
using platformtest::Native;

// A fatal failure in this void helper returns only from the helper, so the calling test carries on
// and reports its later checks too.
void Chmod(const std::wstring& path, mode_t mode) {
    ASSERT_EQ(chmod(Native(path).c_str(), mode), 0);
}

void Symlink(const std::string& target, const std::wstring& link) {
    ASSERT_EQ(symlink(target.c_str(), Native(link).c_str()), 0);
}

class FilesTest : public testing::Test {
protected:
    // EXPECT is used because gtest's ASSERT macros only compile in functions returning void. The
    // chmod after the write sets the exact mode, whatever the umask left.
    std::wstring Make(const std::wstring& name, const std::string& content, mode_t mode = 0644) {
        const std::wstring path = dir_.Join(name);
        EXPECT_TRUE(WriteFileBytes(path, Bytes(content)));
        Chmod(path, mode);
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(FilesTest, ReadOnlyIsTheMissingOwnerWritePermission) {
    const std::wstring f = Make(L"a.xml", "x", 0666);
    EXPECT_FALSE(platform::IsReadOnly(f));
    ASSERT_TRUE(platform::SetReadOnly(f));
    EXPECT_EQ(ModeOf(f), 0444u);  // every write permission is gone
    EXPECT_TRUE(platform::IsReadOnly(f));
    // SetNormal gives 0644, not the 0666 the file started with, so it sets a fixed mode rather
    // than restoring the old one.
    ASSERT_TRUE(platform::SetNormal(f));
    EXPECT_EQ(ModeOf(f), 0644u);
    EXPECT_FALSE(platform::IsReadOnly(f));

    Chmod(f, 0466);  // others may write, the owner may not
    EXPECT_TRUE(platform::IsReadOnly(f));
    // A missing path reads as not read-only, while SetNormal on it fails.
    EXPECT_FALSE(platform::IsReadOnly(dir_.Join(L"missing")));
    EXPECT_FALSE(platform::SetNormal(dir_.Join(L"missing")));
}

TEST_F(FilesTest, AttributeChangesNeverReachThroughALink) {
    const std::wstring target = Make(L"target", "x", 0444);
    Symlink("target", dir_.Join(L"link"));
    // These calls look at the link itself: a link to a 0444 target reads as writable, SetNormal
    // succeeds without touching the target, and SetReadOnly on the link fails.
    EXPECT_FALSE(platform::IsReadOnly(dir_.Join(L"link")));
    EXPECT_TRUE(platform::SetNormal(dir_.Join(L"link")));
    EXPECT_EQ(ModeOf(target), 0444u);
    EXPECT_FALSE(platform::SetReadOnly(dir_.Join(L"link")));
}

TEST_F(FilesTest, DeleteRefusesAReadOnlyFileEvenForRoot) {
    const std::wstring f = Make(L"temp12swe.odt", "data", 0444);
    // The read-only file is refused and stays. After SetNormal the same call removes it, and a
    // second call fails once nothing is left.
    EXPECT_FALSE(platform::DeleteFile(f));
    EXPECT_TRUE(platform::IsRegularFile(f));
    ASSERT_TRUE(platform::SetNormal(f));
    EXPECT_TRUE(platform::DeleteFile(f));
    EXPECT_FALSE(platform::Exists(f));
    EXPECT_FALSE(platform::DeleteFile(f));  // gone
}

TEST_F(FilesTest, DeleteRemovesLinksNotTheirTargets) {
    const std::wstring target = Make(L"target", "keep", 0444);
    Symlink("target", dir_.Join(L"link"));
    Symlink("missing", dir_.Join(L"dangling"));
    // Both a live and a dangling link are removed, and the live link's 0444 target keeps its
    // bytes.
    EXPECT_TRUE(platform::DeleteFile(dir_.Join(L"link")));
    EXPECT_TRUE(platform::DeleteFile(dir_.Join(L"dangling")));
    EXPECT_FALSE(platform::Exists(dir_.Join(L"link")));
    EXPECT_FALSE(platform::Exists(dir_.Join(L"dangling")));
    EXPECT_EQ(ReadFileBytes(target), Bytes("keep"));
}

// The one delete that read-only does not stop: a read-only file, and a link to a read-only
// file, whose target keeps its bits; never a folder.
TEST_F(FilesTest, DeleteEvenIfReadOnlyTakesReadOnlyFilesAndLinksButNoFolder) {
    const std::wstring f = Make(L"content.xml", "data", 0444);
    EXPECT_TRUE(platform::DeleteFileEvenIfReadOnly(f));
    EXPECT_FALSE(platform::Exists(f));
    EXPECT_FALSE(platform::DeleteFileEvenIfReadOnly(f));  // gone

    const std::wstring target = Make(L"target", "keep", 0444);
    Symlink("target", dir_.Join(L"link"));
    EXPECT_TRUE(platform::DeleteFileEvenIfReadOnly(dir_.Join(L"link")));
    EXPECT_FALSE(platform::Exists(dir_.Join(L"link")));
    EXPECT_EQ(ModeOf(target), 0444u);

    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    EXPECT_FALSE(platform::DeleteFileEvenIfReadOnly(dir_.Join(L"sub")));
    EXPECT_TRUE(platform::IsFolder(dir_.Join(L"sub")));
}

TEST_F(FilesTest, DeleteRefusesAFolder) {
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    EXPECT_FALSE(platform::DeleteFile(dir_.Join(L"sub")));
    EXPECT_TRUE(platform::IsFolder(dir_.Join(L"sub")));
}

TEST_F(FilesTest, CopyCopiesContentAndPermissionBits) {
    const std::wstring from = Make(L"content.xml", "<office:document-content/>", 0640);
    const std::wstring to = dir_.Join(L"content1.xml");
    // The third argument is failIfExists. The copy takes the source's 0640 rather than a mode from
    // the umask.
    ASSERT_TRUE(platform::CopyFile(from, to, true));
    EXPECT_EQ(ReadFileBytes(to), Bytes("<office:document-content/>"));
    EXPECT_EQ(ModeOf(to), 0640u);

    // A read-only source gives a read-only copy, content and all.
    const std::wstring ro = Make(L"ro.xml", "read only", 0444);
    ASSERT_TRUE(platform::CopyFile(ro, dir_.Join(L"ro-copy.xml"), false));
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"ro-copy.xml")), Bytes("read only"));
    EXPECT_TRUE(platform::IsReadOnly(dir_.Join(L"ro-copy.xml")));
}

TEST_F(FilesTest, CopyOfAnEmptyAndOfALargeFile) {
    const std::wstring empty = Make(L"empty", "");
    ASSERT_TRUE(platform::CopyFile(empty, dir_.Join(L"empty2"), true));
    // An empty source still yields a file of zero bytes.
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"empty2"))->size(), 0u);

    std::string big(300'000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Varying bytes, so a shifted or cut copy cannot match. For example, i = 1 gives 7, and i
        // = 251 gives 1757 + 1 = 1758, whose low byte kept by the cast is 222.
        big[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::wstring from = Make(L"big", big);
    ASSERT_TRUE(platform::CopyFile(from, dir_.Join(L"big2"), true));
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"big2")), Bytes(big));
}

// The copy goes by the bytes a file gives, not by the size the system tells: the files of
// /proc say they are empty and are not.
TEST_F(FilesTest, CopyOfAFileThatSaysItIsEmptyAndIsNot) {
    const std::wstring from = L"/proc/version";
    const auto expected = ReadFileBytes(from);
    // Skip where /proc/version cannot be read or reads empty, since then there is nothing to
    // compare.
    if (!expected || expected->empty()) {
        GTEST_SKIP() << "no /proc/version";
    }
    const std::wstring to = dir_.Join(L"version");
    ASSERT_TRUE(platform::CopyFile(from, to, true));
    EXPECT_EQ(ReadFileBytes(to), expected);
}

TEST_F(FilesTest, CopyFailIfExistsLeavesTheTargetAlone) {
    const std::wstring from = Make(L"new.odt", "new");
    const std::wstring to = Make(L"REC_A.odt", "old", 0600);
    // With failIfExists set, the existing target keeps both its bytes "old" and its 0600 mode.
    EXPECT_FALSE(platform::CopyFile(from, to, true));
    EXPECT_EQ(ReadFileBytes(to), Bytes("old"));
    EXPECT_EQ(ModeOf(to), 0600u);

    // A dangling link counts as existing and is not followed to create its target.
    Symlink("planted", dir_.Join(L"dangling"));
    EXPECT_FALSE(platform::CopyFile(from, dir_.Join(L"dangling"), true));
    EXPECT_FALSE(platform::Exists(dir_.Join(L"planted")));
}

TEST_F(FilesTest, OverwriteReplacesAWritableTarget) {
    const std::wstring from = Make(L"content.xml", "fresh", 0600);
    const std::wstring to = Make(L"content1.xml", "stale and longer", 0644);
    // The overwrite takes the source's 0600 over the target's 0644, and the 5-byte "fresh"
    // replaces all 16 bytes of the older content, leaving no tail.
    ASSERT_TRUE(platform::CopyFile(from, to, false));
    EXPECT_EQ(ReadFileBytes(to), Bytes("fresh"));
    EXPECT_EQ(ModeOf(to), 0600u);
}

TEST_F(FilesTest, OverwriteRefusesALinkReadOnlyFileOrFolder) {
    const std::wstring from = Make(L"from", "new");
    const std::wstring target = Make(L"victim", "precious", 0644);
    Symlink("victim", dir_.Join(L"link"));
    // Overwriting through a link is refused, so the victim keeps its bytes and its 0644 mode.
    EXPECT_FALSE(platform::CopyFile(from, dir_.Join(L"link"), false));
    EXPECT_EQ(ReadFileBytes(target), Bytes("precious"));
    EXPECT_EQ(ModeOf(target), 0644u);

    Symlink("planted", dir_.Join(L"dangling"));
    EXPECT_FALSE(platform::CopyFile(from, dir_.Join(L"dangling"), false));
    EXPECT_FALSE(platform::Exists(dir_.Join(L"planted")));

    const std::wstring ro = Make(L"ro", "read only", 0444);
    // A read-only target is not overwritten, and a folder at the name is refused and stays a
    // folder.
    EXPECT_FALSE(platform::CopyFile(from, ro, false));
    EXPECT_EQ(ReadFileBytes(ro), Bytes("read only"));

    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    EXPECT_FALSE(platform::CopyFile(from, dir_.Join(L"sub"), false));
    EXPECT_TRUE(platform::IsFolder(dir_.Join(L"sub")));
}

TEST_F(FilesTest, CopyOntoItselfKeepsTheFile) {
    const std::wstring f = Make(L"same", "content");
    // Copying a file onto itself fails. Because "here" leads back to the folder, here/same names
    // the same file by another path; that is refused too, and the content stays whole.
    EXPECT_FALSE(platform::CopyFile(f, f, false));
    Symlink(".", dir_.Join(L"here"));
    EXPECT_FALSE(platform::CopyFile(f, dir_.Join(L"here/same"), false));
    EXPECT_EQ(ReadFileBytes(f), Bytes("content"));
}

TEST_F(FilesTest, CopyFailsWithoutASourceFile) {
    // A missing source and a folder as source both fail, and neither leaves a file at the target.
    EXPECT_FALSE(platform::CopyFile(dir_.Join(L"missing"), dir_.Join(L"to"), false));
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    EXPECT_FALSE(platform::CopyFile(dir_.Join(L"sub"), dir_.Join(L"to"), false));
    EXPECT_FALSE(platform::Exists(dir_.Join(L"to")));
}

}  // namespace
