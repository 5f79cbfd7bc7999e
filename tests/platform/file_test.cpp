/*
 * Tests platform::File and a few platform helpers on a POSIX system. It covers reading, seeking
 * and reading at offsets, positions past four gigabytes, creation that replaces existing files or
 * refuses read-only files, folders and links, and the info and times a file reports. The fixture's
 * Make writes a file into a private temporary folder with a chosen mode. The exclusive-open tests
 * need a lock held by another process, which LockHolder gets by forking a child that takes the
 * lock and waits on a pipe. A parameterized table pairs each kind of lock with whether it should
 * keep OpenExclusive out.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/platform/posix_modes.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::File;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

using platformtest::Bytes;
using platformtest::ModeOf;
using platformtest::Native;

class FileTest : public testing::Test {
protected:
    // Writes the content, then sets the mode with chmod so it is exactly the one given whatever
    // the umask; both steps only EXPECT, so a failure still returns the path.
    std::wstring Make(const std::wstring& name, const std::string& content, mode_t mode = 0644) {
        const std::wstring path = dir_.Join(name);
        EXPECT_TRUE(WriteFileBytes(path, Bytes(content)));
        EXPECT_EQ(chmod(Native(path).c_str(), mode), 0);
        return path;
    }
    testsupport::TempDir dir_;
};

TEST_F(FileTest, ReadSeekTellAndSize) {
    // Four signature bytes, a space and "and more": 4 plus 1 plus 8 gives the size of 13.
    File f = File::OpenRead(Make(L"doc.odt", "PK\x03\x04 and more"));
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.IsDisk());
    EXPECT_EQ(f.Size(), 13);
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "PK\x03\x04");
    EXPECT_EQ(f.Tell(), 4);
    ASSERT_TRUE(f.Seek(5));
    EXPECT_EQ(f.Read(buf, sizeof buf), 8);  // up to the end
    EXPECT_EQ(std::string(buf, 8), "and more");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);  // at the end
    // A negative seek fails and leaves the position at the end, where the last reads stopped.
    EXPECT_FALSE(f.Seek(-1));
    EXPECT_EQ(f.Tell(), 13);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    f.Close();  // closing twice does nothing
    // A closed file reports -1 for its size and for reads.
    EXPECT_EQ(f.Size(), -1);
    EXPECT_EQ(f.Read(buf, 1), -1);
}

// A read at an offset does not depend on where the position stands, and does not cross the
// end of the file.
TEST_F(FileTest, ReadAtReadsWhereItIsToldWhateverThePosition) {
    File f = File::OpenRead(Make(L"doc.odt", "0123456789"));
    ASSERT_TRUE(f.IsOpen());
    char buf[16] = {};
    ASSERT_TRUE(f.Seek(8));
    EXPECT_EQ(f.ReadAt(2, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(f.ReadAt(7, buf, sizeof buf), 3);  // up to the end
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(f.ReadAt(10, buf, 1), 0);  // at the end
    EXPECT_EQ(f.ReadAt(50, buf, 1), 0);  // past it
    // A negative offset is an error, unlike an offset past the end, which reads 0 bytes.
    EXPECT_EQ(f.ReadAt(-1, buf, 1), -1);
    EXPECT_EQ(f.ReadAt(0, buf, 0), 0);
    f.Close();
    // After Close, ReadAt fails with -1 just as Read does.
    EXPECT_EQ(f.ReadAt(0, buf, 1), -1);
}

TEST_F(FileTest, ReadAtBeyondFourGigabytes) {
    File f = File::Create(dir_.Join(L"sparse"), true);
    ASSERT_TRUE(f.IsOpen());
    // 5 GiB plus 3 is 5368709123, more than 32 bits can hold, so the offset must travel in 64
    // bits; seeking past the end leaves a sparse hole before the write.
    const std::int64_t far = (5LL << 30) + 3;
    ASSERT_TRUE(f.Seek(far));
    ASSERT_TRUE(f.Write("YZ", 2));
    char buf[4] = {};
    // The file ends at far plus 2, so asking for four bytes at far plus 1 yields only the Z.
    EXPECT_EQ(f.ReadAt(far + 1, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 'Z');
}

TEST_F(FileTest, PositionsBeyondFourGigabytes) {
    File f = File::Create(dir_.Join(L"sparse"), true);
    ASSERT_TRUE(f.IsOpen());
    const std::int64_t far = (5LL << 30) + 3;
    ASSERT_TRUE(f.Seek(far));
    ASSERT_TRUE(f.Write("Z", 1));
    EXPECT_EQ(f.Size(), far + 1);
    ASSERT_TRUE(f.Seek(far));
    EXPECT_EQ(f.Tell(), far);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1);
    EXPECT_EQ(c, 'Z');
}

TEST_F(FileTest, OpenReadFailsForAFolderOrNothing) {
    // A folder, a missing file and an empty path all give a closed File.
    EXPECT_FALSE(File::OpenRead(dir_.Path()).IsOpen());
    EXPECT_FALSE(File::OpenRead(dir_.Join(L"missing")).IsOpen());
    EXPECT_FALSE(File::OpenRead(L"").IsOpen());
}

TEST_F(FileTest, CreateWritesAndReplaces) {
    // The old content is longer than what is written next, so the check below also shows that
    // Create truncates.
    const std::wstring path = Make(L"temp12swe.odt", "an old and longer content");
    {
        File f = File::Create(path);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Write("new", 3));
        char c;
        EXPECT_EQ(f.Read(&c, 1), -1);  // opened for writing only
    }
    EXPECT_EQ(ReadFileBytes(path), Bytes("new"));
    // With true as the second argument the file is opened for reading as well, so the bytes just
    // written can be read back after a seek.
    File rw = File::Create(dir_.Join(L"rw"), true);
    ASSERT_TRUE(rw.Write("abc", 3));
    ASSERT_TRUE(rw.Seek(1));
    char buf[2];
    EXPECT_EQ(rw.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
}

TEST_F(FileTest, CreateRefusesAReadOnlyFileEvenForRoot) {
    // Mode 0444 sets no write bit. A process running as root can normally write to such a file
    // anyway, so under root this passes only if Create itself refuses the read-only mode.
    const std::wstring path = Make(L"content.xml", "keep me", 0444);
    EXPECT_FALSE(File::Create(path).IsOpen());
    EXPECT_EQ(ReadFileBytes(path), Bytes("keep me"));
}

TEST_F(FileTest, CreateRefusesAFolderOrALink) {
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"sub")));
    EXPECT_FALSE(File::Create(dir_.Join(L"sub")).IsOpen());

    const std::wstring victim = Make(L"victim", "precious");
    // The link points at an existing file; Create must neither follow it nor truncate its target.
    ASSERT_EQ(symlink("victim", Native(dir_.Join(L"link")).c_str()), 0);
    EXPECT_FALSE(File::Create(dir_.Join(L"link")).IsOpen());
    EXPECT_EQ(ReadFileBytes(victim), Bytes("precious"));

    // A dangling link must not lead Create to make the file it names.
    ASSERT_EQ(symlink("planted", Native(dir_.Join(L"dangling")).c_str()), 0);
    EXPECT_FALSE(File::Create(dir_.Join(L"dangling")).IsOpen());
    EXPECT_FALSE(platform::Exists(dir_.Join(L"planted")));
}

// Made new or replacing a writable file, a read-only creation ends read-only.
TEST_F(FileTest, ReadOnlyCreationStillWritesThroughTheHandle) {
    const std::wstring path = dir_.Join(L"styles.xml");
    const std::wstring replaced = dir_.Join(L"replaced.xml");
    ASSERT_TRUE(WriteFileBytes(replaced, Bytes("an older, longer content")));
    for (const std::wstring& p : {path, replaced}) {
        {
            // The third argument asks for a read-only result, yet the open handle still accepts
            // the write.
            File f = File::Create(p, false, true);
            ASSERT_TRUE(f.IsOpen());
            ASSERT_TRUE(f.Write("<styles/>", 9));
        }
        // All three write bits are cleared.
        EXPECT_EQ(ModeOf(p) & 0222, 0u);
        EXPECT_TRUE(platform::IsReadOnly(p));
        EXPECT_EQ(ReadFileBytes(p), Bytes("<styles/>"));
    }
}

TEST_F(FileTest, InfoOfWritableAndReadOnlyFiles) {
    File f = File::OpenRead(Make(L"w", "12345", 0644));
    File::Info info;
    ASSERT_TRUE(f.GetInfo(info));
    // A writable file reports only kAttrArchive; the 0444 file below adds kAttrReadOnly.
    EXPECT_EQ(info.attributes, platform::kAttrArchive);
    EXPECT_EQ(info.size, 5);
    // Only that the times are positive is checked, not their values.
    EXPECT_GT(info.creation, 0);
    EXPECT_GT(info.lastWrite, 0);

    File ro = File::OpenRead(Make(L"r", "", 0444));
    ASSERT_TRUE(ro.GetInfo(info));
    EXPECT_EQ(info.attributes, platform::kAttrArchive | platform::kAttrReadOnly);
    EXPECT_EQ(info.size, 0);
}

TEST_F(FileTest, SetTimesShowsInInfo) {
    File f = File::Create(dir_.Join(L"t"));
    ASSERT_TRUE(f.IsOpen());
    platform::SystemTime st;
    st.year = 2001;
    st.month = 2;
    st.day = 3;
    st.hour = 4;
    st.minute = 5;
    st.second = 6;
    st.milliseconds = 789;
    platform::FileTime write = 0;
    ASSERT_TRUE(platform::SystemTimeToFileTime(st, write));
    // A billion units before the write time; at the 100 ns unit implied by the comment below, that
    // is 100 seconds.
    const platform::FileTime access = write - 1'000'000'000;
    // As the checks below show, the second argument sets the access time and the third the last
    // write time.
    ASSERT_TRUE(f.SetTimes(write, access, write + 1234));  // 123.4 µs past the millisecond
    File::Info info;
    ASSERT_TRUE(f.GetInfo(info));
    EXPECT_EQ(info.lastWrite, write + 1234);
    EXPECT_EQ(info.lastAccess, access);

    ASSERT_TRUE(f.SetTimes(0, 0, write));  // 0: leave the access time alone
    ASSERT_TRUE(f.GetInfo(info));
    EXPECT_EQ(info.lastWrite, write);
    EXPECT_EQ(info.lastAccess, access);
}

// Another process takes a lock on the file and holds it until told to let go.
class LockHolder {
public:
    // Two fcntl lock types and two flock types, each taken on the whole file.
    enum Kind { kFcntlWrite, kFcntlRead, kFlockShared, kFlockExclusive };

    // Fcntl locks belong to a process, so a lock taken by this process would never conflict with
    // its own File; the lock is therefore taken in a forked child. The ready pipe carries the
    // child's y or n back, and the release pipe keeps the child waiting until Release writes to
    // it.
    LockHolder(const std::wstring& path, Kind kind) {
        int ready[2];
        int release[2];
        // If a pipe cannot be made, no child is started and Locked stays false.
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The child closes the ends it does not use.
            close(ready[0]);
            close(release[1]);
            // Opened read-write, because an fcntl write lock needs a descriptor open for writing.
            const int fd = open(Native(path).c_str(), O_RDWR);
            bool locked = fd >= 0;
            if (locked && (kind == kFcntlWrite || kind == kFcntlRead)) {
                struct flock lk {};
                lk.l_type = kind == kFcntlWrite ? F_WRLCK : F_RDLCK;
                lk.l_whence = SEEK_SET;
                // A length of 0 from offset 0 locks the whole file, however long it grows.
                lk.l_start = 0;
                lk.l_len = 0;
                // F_SETLK does not wait, so a lock that cannot be had at once is answered with n.
                locked = fcntl(fd, F_SETLK, &lk) == 0;
            } else if (locked) {
                // flock without LOCK_NB waits until the lock can be had.
                locked = flock(fd, kind == kFlockShared ? LOCK_SH : LOCK_EX) == 0;
            }
            const char answer = locked ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            // The read below blocks until Release writes a byte or the parent's end closes.
            char c;
            (void)!read(release[0], &c, 1);
            // _exit skips atexit handlers and static destructors, which belong to the parent's
            // copy of the test program.
            _exit(0);
        }
        // With its own write end of the ready pipe closed, the parent's read returns 0 when no
        // child answers, including when fork failed, so locked_ is true only on a y.
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char answer = 'n';
        locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }

    bool Locked() const { return locked_; }
    // Each step runs at most once, because the descriptor and the process id are set to -1 after
    // use; the destructor's call after an explicit Release does nothing.
    void Release() {
        if (releaseFd_ >= 0) {
            (void)!write(releaseFd_, "x", 1);
            close(releaseFd_);
            releaseFd_ = -1;
        }
        if (pid_ > 0) {
            // Reaps the child so that it does not outlive the test while holding its lock.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool locked_ = false;
};

struct LockCase {
    LockHolder::Kind kind;
    // Whether OpenExclusive is expected to fail while this lock is held.
    bool blocksExclusiveOpen;
    const char* what;
};

// Lets the test framework name each case by its description.
std::ostream& operator<<(std::ostream& os, const LockCase& c) {
    return os << c.what;
}

class ExclusiveOpen : public FileTest, public testing::WithParamInterface<LockCase> {};

TEST_P(ExclusiveOpen, AgainstALockOfAnotherProcess) {
    const std::wstring path = Make(L"Report.odt", "PK");
    LockHolder holder(path, GetParam().kind);
    ASSERT_TRUE(holder.Locked());
    // Per the table below, only a reader's fcntl lock leaves the exclusive open possible.
    EXPECT_EQ(File::OpenExclusive(path).IsOpen(), !GetParam().blocksExclusiveOpen);
    holder.Release();
    // Once the child has exited, its lock is gone and the open succeeds.
    EXPECT_TRUE(File::OpenExclusive(path).IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExclusiveOpen,
    testing::Values(LockCase{LockHolder::kFcntlWrite, true, "office program's write lock"},
                    LockCase{LockHolder::kFlockShared, true, "shared flock"},
                    LockCase{LockHolder::kFlockExclusive, true, "exclusive flock"},
                    LockCase{LockHolder::kFcntlRead, false, "a reader's fcntl lock"}));

TEST_F(FileTest, ExclusiveOpenHoldsItsLockUntilClosed) {
    const std::wstring path = Make(L"Report.odt", "PK", 0444);  // read-only is fine
    File first = File::OpenExclusive(path);
    ASSERT_TRUE(first.IsOpen());
    // A second exclusive open from this same process is refused too.
    EXPECT_FALSE(File::OpenExclusive(path).IsOpen());

    // A cooperating program sees the file as in use.
    const int fd = open(Native(path).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // This descriptor is a separate open of the file, so a flock through it conflicts with the
    // File's lock even inside this process.
    EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0);

    File moved = std::move(first);  // the lock moves with the handle
    EXPECT_FALSE(File::OpenExclusive(path).IsOpen());
    moved.Close();
    // Closing the moved-to File releases the lock, and the shared flock is now granted.
    EXPECT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    // The shared flock goes with its descriptor before the last exclusive open, which the table
    // shows it would otherwise block.
    close(fd);
    EXPECT_TRUE(File::OpenExclusive(path).IsOpen());
}

TEST_F(FileTest, ExclusiveOpenOnlyOpensRegularFiles) {
    EXPECT_FALSE(File::OpenExclusive(dir_.Join(L"missing")).IsOpen());
    EXPECT_FALSE(File::OpenExclusive(dir_.Path()).IsOpen());
    ASSERT_EQ(mkfifo(Native(dir_.Join(L"fifo")).c_str(), 0600), 0);
    EXPECT_FALSE(File::OpenExclusive(dir_.Join(L"fifo")).IsOpen());  // and does not hang
    // A device is refused as well.
    EXPECT_FALSE(File::OpenExclusive(L"/dev/null").IsOpen());
}

// A document reached through a link is read where the link leads; links to anything but
// a regular file, and dangling links, are refused like the things they name.
TEST_F(FileTest, ExclusiveOpenFollowsALinkToARegularFile) {
    Make(L"real.odt", "PK\x03\x04 real");
    ASSERT_EQ(symlink("real.odt", Native(dir_.Join(L"link.odt")).c_str()), 0);
    ASSERT_EQ(symlink("link.odt", Native(dir_.Join(L"chain.odt")).c_str()), 0);
    for (const wchar_t* name : {L"link.odt", L"chain.odt"}) {
        File f = File::OpenExclusive(dir_.Join(name));
        ASSERT_TRUE(f.IsOpen()) << Native(name);
        char buffer[16] = {};
        // Nine bytes: four signature bytes, a space and "real".
        EXPECT_EQ(f.Read(buffer, sizeof buffer), 9);
        EXPECT_EQ(std::string(buffer, 9), "PK\x03\x04 real");
        // The lock sits on the file itself, whichever name reached it.
        EXPECT_FALSE(File::OpenExclusive(dir_.Join(L"real.odt")).IsOpen());
    }

    ASSERT_EQ(mkfifo(Native(dir_.Join(L"fifo")).c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", Native(dir_.Join(L"to-fifo")).c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", Native(dir_.Join(L"to-device")).c_str()), 0);
    // One link for each kind of target OpenExclusive refuses when named directly, plus one that
    // leads nowhere.
    ASSERT_EQ(symlink(Native(dir_.Path()).c_str(), Native(dir_.Join(L"to-folder")).c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Native(dir_.Join(L"dangling")).c_str()), 0);
    for (const wchar_t* name : {L"to-fifo", L"to-device", L"to-folder", L"dangling"}) {
        EXPECT_FALSE(File::OpenExclusive(dir_.Join(name)).IsOpen()) << Native(name);
    }
}

TEST_F(FileTest, ExclusiveOpenThroughALinkRespectsAnotherProgramsLock) {
    const std::wstring path = Make(L"Report.odt", "PK");
    ASSERT_EQ(symlink("Report.odt", Native(dir_.Join(L"link.odt")).c_str()), 0);
    LockHolder holder(path, LockHolder::kFcntlWrite);
    ASSERT_TRUE(holder.Locked());
    // The write lock on the real file keeps out an open made through the link.
    EXPECT_FALSE(File::OpenExclusive(dir_.Join(L"link.odt")).IsOpen());
    holder.Release();
    EXPECT_TRUE(File::OpenExclusive(dir_.Join(L"link.odt")).IsOpen());
}

}  // namespace
