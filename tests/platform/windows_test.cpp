// The Windows side of the layer: what the POSIX tests check with permission bits, links,
// locks and FIFOs, checked here with the read-only attribute, share modes, a file held open
// by another process, junctions and Windows' own time conversions.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32.h"
#include "tests/support/os_facts.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// The bytes of s, for comparing with what ReadFileBytes returns.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Wine runs these tests on Linux; it cannot set a file's creation time there, and it is
// laxer than Windows about DOS dates beyond 2107.
bool UnderWine() {
    // Wine's ntdll exports wine_get_version and Windows' does not, so finding it tells the two
    // apart.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The raw attribute word, for checking single attribute bits.
DWORD AttributesOf(const std::wstring& path) {
    return GetFileAttributesW(path.c_str());
}

class WindowsFileTest : public testing::Test {
protected:
    // Writes content to name in the test folder; readOnly replaces all attributes with read-only
    // alone. Failures use EXPECT because gtest's ASSERT cannot be used in a function that returns
    // a value.
    std::wstring Make(const std::wstring& name, const std::string& content, bool readOnly = false) {
        const std::wstring path = dir_.Join(name);
        EXPECT_TRUE(WriteFileBytes(path, Bytes(content)));
        if (readOnly) {
            EXPECT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        return path;
    }
    testsupport::TempDir dir_;
};

// Another program that holds a file open with share mode 0, as an office program holds a
// document it has open.
class HeldByAnotherProcess : public testsupport::HeldOpen {
public:
    // ShareNone: exclusive opens of the file fail with a sharing violation until Release.
    explicit HeldByAnotherProcess(const std::wstring& path)
        : HeldOpen(path, testsupport::HeldOpen::Kind::ShareNone) {}
};

TEST_F(WindowsFileTest, ReadSeekTellSizeAndPositionsBeyondFourGigabytes) {
    // The content is 13 bytes, four signature bytes then " and more"; seeking to 5 skips those and
    // the space, leaving 8 bytes.
    File f = File::OpenRead(Make(L"doc.odt", "PK\x03\x04 and more"));
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.IsDisk());
    EXPECT_EQ(f.Size(), 13);
    char buf[32] = {};
    ASSERT_TRUE(f.Seek(5));
    EXPECT_EQ(f.Read(buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "and more");
    // At the end Read gives 0, and after Close it gives -1, so a closed file is told apart from an
    // empty read.
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    EXPECT_EQ(f.Tell(), 13);
    EXPECT_FALSE(f.Seek(-1));
    f.Close();
    EXPECT_EQ(f.Read(buf, 1), -1);

    // beyond is 5 GiB plus 3, above any 32-bit offset, so lengths, positions and sizes must all
    // pass as 64-bit values.
    File big = File::Create(dir_.Join(L"sparse"), true);
    ASSERT_TRUE(big.IsOpen());
    const std::int64_t beyond = (5LL << 30) + 3;
    ASSERT_TRUE(big.SetLength(beyond));
    ASSERT_TRUE(big.Seek(beyond));
    ASSERT_TRUE(big.Write("Z", 1));
    // Writing one byte at beyond makes the size beyond + 1, and the byte reads back from there.
    EXPECT_EQ(big.Size(), beyond + 1);
    ASSERT_TRUE(big.Seek(beyond));
    char c = 0;
    EXPECT_EQ(big.Read(&c, 1), 1);
    EXPECT_EQ(c, 'Z');
    ASSERT_TRUE(big.SetLength(2));  // the position stays where it was
    EXPECT_EQ(big.Size(), 2);
    EXPECT_EQ(big.Tell(), beyond + 1);
}

TEST_F(WindowsFileTest, OpenFailsForAFolderOrNothing) {
    EXPECT_FALSE(File::OpenRead(dir_.Path()).IsOpen());
    EXPECT_FALSE(File::OpenExclusive(dir_.Path()).IsOpen());
    EXPECT_FALSE(File::OpenRead(dir_.Join(L"missing")).IsOpen());
    EXPECT_FALSE(File::OpenExclusive(L"").IsOpen());
    EXPECT_FALSE(File::Create(dir_.Path()).IsOpen());
}

TEST_F(WindowsFileTest, CreateReplacesAWritableFileAndRefusesAReadOnlyOne) {
    // The old content is longer than "new", so reading back exactly "new" shows Create truncates
    // as well as replaces.
    const std::wstring path = Make(L"temp12swe.odt", "an old and longer content");
    {
        File f = File::Create(path);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Write("new", 3));
        char c;
        EXPECT_EQ(f.Read(&c, 1), -1);  // opened for writing only
    }
    EXPECT_EQ(ReadFileBytes(path), Bytes("new"));

    const std::wstring kept = Make(L"content.xml", "keep me", true);
    // A read-only file is neither replaced nor truncated.
    EXPECT_FALSE(File::Create(kept).IsOpen());
    EXPECT_EQ(ReadFileBytes(kept), Bytes("keep me"));
}

TEST_F(WindowsFileTest, ReadOnlyCreationStillWritesThroughTheHandle) {
    const std::wstring path = dir_.Join(L"styles.xml");
    {
        // The third argument makes the file read-only, yet this handle still writes, as the
        // content read back shows.
        File f = File::Create(path, false, true);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Write("<styles/>", 9));
    }
    EXPECT_NE(AttributesOf(path) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(platform::IsReadOnly(path));
    EXPECT_EQ(ReadFileBytes(path), Bytes("<styles/>"));
}

TEST_F(WindowsFileTest, InfoAndTimesAreWindowsOwn) {
    File ro = File::OpenRead(Make(L"r", "12345", true));
    File::Info info;
    ASSERT_TRUE(ro.GetInfo(info));
    EXPECT_NE(info.attributes & platform::kAttrReadOnly, 0u);
    EXPECT_EQ(info.attributes & platform::kAttrFolder, 0u);
    EXPECT_EQ(info.size, 5);
    EXPECT_GT(info.lastWrite, 0);

    File f = File::Create(dir_.Join(L"t"));
    ASSERT_TRUE(f.IsOpen());
    platform::SystemTime st;
    st.year = 2001;
    st.month = 2;
    st.day = 3;
    st.hour = 4;
    platform::FileTime write = 0;
    ASSERT_TRUE(platform::SystemTimeToFileTime(st, write));
    // In ticks, access is 100 s and creation 200 s before the write time; the extra 1234 ticks
    // check that sub-second ticks are kept.
    const platform::FileTime access = write - 1'000'000'000;
    const platform::FileTime creation = write - 2'000'000'000;
    ASSERT_TRUE(f.SetTimes(creation, access, write + 1234));
    ASSERT_TRUE(f.GetInfo(info));
    EXPECT_EQ(info.lastWrite, write + 1234);
    EXPECT_EQ(info.lastAccess, access);
    if (!UnderWine()) {
        EXPECT_EQ(info.creation, creation);  // Windows sets the creation time too
    }
    ASSERT_TRUE(f.SetTimes(0, 0, write));  // 0: leave that time alone
    ASSERT_TRUE(f.GetInfo(info));
    EXPECT_EQ(info.lastWrite, write);
    EXPECT_EQ(info.lastAccess, access);
    if (!UnderWine()) {
        EXPECT_EQ(info.creation, creation);
    }
}

TEST_F(WindowsFileTest, ExclusiveOpenSharesWithNobody) {
    const std::wstring path = Make(L"Report.odt", "PK");
    {
        File first = File::OpenExclusive(path);
        ASSERT_TRUE(first.IsOpen());
        // Even this process is refused a second open, exclusive or for reading.
        EXPECT_FALSE(File::OpenExclusive(path).IsOpen());
        EXPECT_FALSE(File::OpenRead(path).IsOpen());  // nobody else, not even a reader
    }
    {
        // The order does not matter: an open reader also blocks a later exclusive open.
        File reader = File::OpenRead(path);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_FALSE(File::OpenExclusive(path).IsOpen());  // a reader is another program
    }
    // Once every handle is closed, the exclusive open succeeds again.
    EXPECT_TRUE(File::OpenExclusive(path).IsOpen());
}

TEST_F(WindowsFileTest, ExclusiveOpenFailsWhileAnotherProcessHoldsTheFile) {
    const std::wstring path = Make(L"Minutes.odt", "PK\x03\x04");
    HeldByAnotherProcess other(path);
    ASSERT_TRUE(other.Held());
    EXPECT_FALSE(File::OpenExclusive(path).IsOpen());
    // The failure must be a sharing violation, not a missing file or access error, and it must
    // still be the last error after OpenExclusive and IsOpen have returned.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    other.Release();
    File after = File::OpenExclusive(path);
    ASSERT_TRUE(after.IsOpen());
    char buf[4];
    // The 4 bytes read show the handle was opened for reading.
    EXPECT_EQ(after.Read(buf, 4), 4);
}

TEST_F(WindowsFileTest, ReadOnlyIsTheAttribute) {
    const std::wstring f = Make(L"a.xml", "x");
    EXPECT_FALSE(platform::IsReadOnly(f));
    // Setting hidden first shows SetReadOnly adds its bit and keeps the others, while SetNormal
    // below clears them all.
    ASSERT_TRUE(SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(platform::SetReadOnly(f));
    EXPECT_EQ(AttributesOf(f) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(platform::IsReadOnly(f));
    EXPECT_FALSE(platform::DeleteFile(f));  // a read-only file is not deleted
    ASSERT_TRUE(platform::SetNormal(f));    // normal: every attribute cleared
    EXPECT_EQ(AttributesOf(f) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    EXPECT_TRUE(platform::DeleteFile(f));
    EXPECT_FALSE(platform::Exists(f));
    // On a missing file, DeleteFile and SetNormal fail rather than succeed as no-ops.
    EXPECT_FALSE(platform::DeleteFile(f));
    EXPECT_FALSE(platform::SetNormal(f));
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    // DeleteFile refuses a folder and leaves it in place.
    EXPECT_FALSE(platform::DeleteFile(dir_.Join(L"sub")));
    EXPECT_TRUE(platform::IsFolder(dir_.Join(L"sub")));
}

TEST_F(WindowsFileTest, CopiesContentAndAttributes) {
    const std::wstring from = Make(L"content.xml", "<office:document-content/>");
    const std::wstring to = dir_.Join(L"content1.xml");
    ASSERT_TRUE(platform::CopyFile(from, to, true));
    EXPECT_EQ(ReadFileBytes(to), Bytes("<office:document-content/>"));
    EXPECT_FALSE(platform::CopyFile(from, to, true));  // fail if it exists

    const std::wstring ro = Make(L"ro.xml", "read only", true);
    // The read-only attribute travels with the copy, and a read-only destination is not
    // overwritten even when the third argument is false.
    ASSERT_TRUE(platform::CopyFile(ro, dir_.Join(L"ro-copy.xml"), false));
    EXPECT_TRUE(platform::IsReadOnly(dir_.Join(L"ro-copy.xml")));
    EXPECT_FALSE(platform::CopyFile(from, dir_.Join(L"ro-copy.xml"), false));
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"ro-copy.xml")), Bytes("read only"));

    // A longer writable destination is overwritten and cut to the new length.
    const std::wstring stale = Make(L"stale.xml", "stale and longer");
    ASSERT_TRUE(platform::CopyFile(from, stale, false));
    EXPECT_EQ(ReadFileBytes(stale), Bytes("<office:document-content/>"));

    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    // A folder as destination or source, a missing source, and a file copied onto itself all fail;
    // the last leaves the file's content whole.
    EXPECT_FALSE(platform::CopyFile(from, dir_.Join(L"sub"), false));
    EXPECT_FALSE(platform::CopyFile(dir_.Join(L"sub"), dir_.Join(L"x"), false));
    EXPECT_FALSE(platform::CopyFile(dir_.Join(L"missing"), dir_.Join(L"x"), false));
    EXPECT_FALSE(platform::CopyFile(from, from, false));
    EXPECT_EQ(ReadFileBytes(from), Bytes("<office:document-content/>"));
}

TEST_F(WindowsFileTest, ListsFoldersAndNeverWalksAJunction) {
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    Make(L"content.xml", "x");
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir_.Path(), entries));
    // Sorted by name so the checks do not depend on the order ListFolder returns.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, L"content.xml");
    EXPECT_FALSE(entries[0].isFolder);
    EXPECT_EQ(entries[1].name, L"sub");
    EXPECT_TRUE(entries[1].isFolder);
    // Listing a file or a missing path fails.
    EXPECT_FALSE(platform::ListFolder(dir_.Join(L"content.xml"), entries));
    EXPECT_FALSE(platform::ListFolder(dir_.Join(L"missing"), entries));

    // A link to a folder is an entry of its own, never walked into.
    const std::wstring link = dir_.Join(L"linkToFolder");
    // Windows lets only some accounts make them, and Wine only pretends to.
    if (!CreateSymbolicLinkW(link.c_str(), dir_.Join(L"sub").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        !platform::Exists(link)) {
        // Skips only here, after the checks on plain entries have run.
        GTEST_SKIP() << "no symbolic links here";
    }
    ASSERT_TRUE(platform::ListFolder(dir_.Path(), entries));
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [](const auto& e) { return e.name == L"linkToFolder"; });
    ASSERT_NE(found, entries.end());
    EXPECT_TRUE(found->isLink);
    // The link is reported as a link and not as a folder, both in the listing and by IsFolder, so
    // a walk over entries does not descend into it.
    EXPECT_FALSE(found->isFolder);
    EXPECT_FALSE(platform::IsFolder(link));
    // Without a trailing separator the path names the link itself; with one, Windows goes through
    // the link to the folder, which then lists.
    EXPECT_FALSE(platform::ListFolder(link, entries));
    EXPECT_TRUE(platform::ListFolder(link + L"\\", entries));
    // Removing the link as a folder never empties or removes the folder it leads to.
    platform::RemoveFolder(link);
    // RemoveFolder's result is not checked; only the target folder's survival is.
    EXPECT_TRUE(platform::IsFolder(dir_.Join(L"sub")));
}

// Points TMP (which GetTempPathW reads first) at a folder of the test's own.
class WindowsTempFolderTest : public testing::Test {
protected:
    // Saves TMP, together with whether it existed at all, so TearDown can restore it or remove it.
    void SetUp() override {
        const wchar_t* old = _wgetenv(L"TMP");
        hadTmp_ = old != nullptr;
        if (hadTmp_) {
            savedTmp_ = old;
        }
        SetTmp(base_.Path());
    }
    void TearDown() override { SetTmp(hadTmp_ ? savedTmp_ : L""); }
    static void SetTmp(const std::wstring& value) {
        // A null value removes the variable, so an empty string here means TMP unset.
        SetEnvironmentVariableW(L"TMP", value.empty() ? nullptr : value.c_str());
    }
    testsupport::TempDir base_;

private:
    bool hadTmp_ = false;
    std::wstring savedTmp_;
};

TEST_F(WindowsTempFolderTest, APrivateFolderBelowTheUsersTemporaryFolder) {
    const std::wstring folder = platform::TempFolder();
    ASSERT_FALSE(folder.empty());
    // The folder must lie directly in TMP and begin with this prefix; the rest of its name is not
    // checked.
    const std::wstring prefix = base_.Path() + L"\\ordwyn-S-";
    EXPECT_EQ(folder.compare(0, prefix.size(), prefix), 0) << platform::ToNative(folder);
    EXPECT_EQ(folder.back(), L'\\');
    EXPECT_TRUE(platform::IsFolder(folder));
    EXPECT_EQ(platform::TempFolder(), folder);  // found again and accepted

    // The same with a trailing separator on TMP.
    SetTmp(base_.Path() + L"\\");
    // TMP with a trailing separator must give the same folder, not one with a doubled separator.
    EXPECT_EQ(platform::TempFolder(), folder);
}

TEST_F(WindowsTempFolderTest, RefusesAFileInItsPlaceAndAMissingParent) {
    const std::wstring folder = platform::TempFolder();
    ASSERT_FALSE(folder.empty());
    // Drops the trailing separator to name the folder itself, which is then replaced by a plain
    // file of the same name.
    const std::wstring bare = folder.substr(0, folder.size() - 1);
    ASSERT_TRUE(platform::RemoveFolder(bare));
    ASSERT_TRUE(File::Create(bare).IsOpen());
    // With a file where the folder should be, TempFolder gives the empty string rather than a
    // path.
    EXPECT_EQ(platform::TempFolder(), L"");
    SetTmp(base_.Join(L"missing\\deeper"));
    // A TMP two levels below a missing folder also gives the empty string.
    EXPECT_EQ(platform::TempFolder(), L"");
}

TEST(WindowsPaths, CurrentDirectoryAndFullPaths) {
    testsupport::TempDir dir;
    testsupport::ScopedCurrentDirectory cd(dir.Path());
    EXPECT_EQ(platform::CurrentDirectory(), dir.Path());
    // FullPath resolves relative names against the current directory and removes "..", and forward
    // slashes become backslashes.
    EXPECT_EQ(platform::FullPath(L"a.odt"), dir.Join(L"a.odt"));
    EXPECT_EQ(platform::FullPath(L"sub/../b.odt"), dir.Join(L"b.odt"));
    EXPECT_EQ(platform::FullPath(L"C:/Docs/a.odt"), L"C:\\Docs\\a.odt");
    EXPECT_EQ(platform::FullPath(L"C:\\Docs\\a.odt"), L"C:\\Docs\\a.odt");
    {
        testsupport::ScopedCurrentDirectory root(L"C:\\");
        // At a drive root the trailing backslash stays, since it is part of the root.
        EXPECT_EQ(platform::CurrentDirectory(), L"C:\\");
    }
}

// The shared calendar arithmetic gives what Windows' own conversions give.
TEST(WindowsTimes, TheArithmeticAgreesWithWindowsDayByDay) {
    // Every fifth day from 1601 to 2400 at 13:14:15.250.
    constexpr std::int64_t kDay = 864'000'000'000;
    // 13:14:15 in ticks plus 2'500'000 ticks, 0.25 s, so milliseconds are compared at 250.
    const std::int64_t extra = (13 * 3600 + 14 * 60 + 15) * 10'000'000LL + 2'500'000;
    // 292'000 days is about 800 years from 1601; a step of 5 shares no factor with 7, so the days
    // cycle through every weekday.
    for (std::int64_t day = 0; day < 292'000; day += 5) {
        const platform::FileTime t = day * kDay + extra;
        platform::SystemTime ours;
        ASSERT_TRUE(platform::FileTimeToSystemTime(t, ours));
        const auto bits = static_cast<std::uint64_t>(t);
        // FILETIME holds the 64-bit tick count as low and high 32-bit halves.
        const FILETIME ft{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
        SYSTEMTIME theirs{};
        ASSERT_TRUE(::FileTimeToSystemTime(&ft, &theirs));
        ASSERT_EQ(ours.year, theirs.wYear) << t;
        ASSERT_EQ(ours.month, theirs.wMonth) << t;
        ASSERT_EQ(ours.day, theirs.wDay) << t;
        ASSERT_EQ(ours.dayOfWeek, theirs.wDayOfWeek) << t;
        ASSERT_EQ(ours.milliseconds, theirs.wMilliseconds) << t;

        std::uint16_t date = 0;
        std::uint16_t time = 0;
        WORD winDate = 0;
        WORD winTime = 0;
        const bool dos = platform::FileTimeToDosDateTime(t, date, time);
        const bool winDos = ::FileTimeToDosDateTime(&ft, &winDate, &winTime) != FALSE;
        // Under Wine the DOS comparison is skipped for years past 2107, after both conversions
        // have run.
        if (UnderWine() && ours.year > 2107) {
            continue;
        }
        ASSERT_EQ(dos, winDos) << t;
        if (dos) {
            ASSERT_EQ(date, winDate) << t;
            ASSERT_EQ(time, winTime) << t;
            platform::FileTime back = 0;
            FILETIME winBack{};
            ASSERT_TRUE(platform::DosDateTimeToFileTime(date, time, back));
            ASSERT_TRUE(::DosDateTimeToFileTime(winDate, winTime, &winBack));
            // Both DOS words go back to ticks, and the two results must be equal tick for tick.
            ASSERT_EQ(
                static_cast<std::uint64_t>(back),
                (static_cast<std::uint64_t>(winBack.dwHighDateTime) << 32) | winBack.dwLowDateTime);
        }
    }
}

TEST(WindowsTimes, LocalTimeIsSystemTimeShiftedByTheSystemsZone) {
    const platform::FileTime utc = platform::CurrentSystemTime();
    const platform::FileTime local = platform::CurrentLocalTime();
    const auto bits = static_cast<std::uint64_t>(utc);
    const FILETIME ft{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
    FILETIME shifted{};
    // FileTimeToLocalFileTime shifts by the system zone's current offset, giving the reference
    // local time.
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &shifted));
    const platform::FileTime expected = static_cast<platform::FileTime>(
        (static_cast<std::uint64_t>(shifted.dwHighDateTime) << 32) | shifted.dwLowDateTime);
    // 5 s of ticks allowed for the gap between reading the two clocks.
    EXPECT_NEAR(static_cast<double>(local - expected), 0.0, 5.0 * 10'000'000);
}

}  // namespace
