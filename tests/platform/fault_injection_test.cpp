/*
 * Tests the platform layer's fault injection. Each test arms faults through the fault namespace,
 * then checks what File reads and writes, CopyFile, CreateFolder and File::Create see. The faults
 * fail a counted write or read, cap the bytes written, shorten reads and refuse creation under a
 * path. The fixture holds a ScopedFaults and a temporary folder.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fault = platform::fault;
using platform::File;
using testsupport::ReadFileBytes;

// Turns a string into the byte vector that file contents are compared with.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

class FaultTest : public testing::Test {
protected:
    fault::ScopedFaults faults_;
    testsupport::TempDir dir_;
};

TEST_F(FaultTest, NthWriteFailsAndWritesNothing) {
    const std::wstring path = dir_.Join(L"out");
    File f = File::Create(path);
    ASSERT_TRUE(f.IsOpen());
    // Writes are counted from when the fault is armed, so the third Write call below is the one
    // refused.
    fault::FailNthWrite(3);
    EXPECT_TRUE(f.Write("a", 1));
    EXPECT_TRUE(f.Write("bb", 2));
    EXPECT_FALSE(f.Write("ccc", 3));
    EXPECT_TRUE(f.Write("d", 1));  // only the one write fails
    f.Close();
    // The failed write left no bytes: a, bb and d make abbd.
    EXPECT_EQ(ReadFileBytes(path), Bytes("abbd"));
}

TEST_F(FaultTest, DiskFullAfterKBytes) {
    const std::wstring path = dir_.Join(L"out");
    File f = File::Create(path);
    fault::DiskFullAfter(10);
    EXPECT_TRUE(f.Write("123456", 6));
    // An empty write takes none of the remaining room and succeeds.
    EXPECT_TRUE(f.Write("", 0));
    EXPECT_FALSE(f.Write("789abc", 6));  // what fits is written, then the disk is full
    EXPECT_FALSE(f.Write("x", 1));
    f.Close();
    // The first six bytes plus the four of the second write that still fitted give 123456789a.
    EXPECT_EQ(ReadFileBytes(path), Bytes("123456789a"));
}

// A copy fills the disk like any other writer; what it managed to write goes again.
TEST_F(FaultTest, CopyFailsOnAFullDiskOrAFailedWriteAndLeavesNoPart) {
    const std::wstring source = dir_.Join(L"source");
    ASSERT_TRUE(testsupport::WriteFileBytes(source, std::vector<std::uint8_t>(200000, 7)));
    const std::wstring target = dir_.Join(L"copy");

    // The limit falls inside the 200000 bytes, so the copy fails partway and must not leave its
    // partial target.
    fault::DiskFullAfter(70000);
    EXPECT_FALSE(platform::CopyFile(source, target, true));
    EXPECT_FALSE(platform::Exists(target));

    // Reset clears the disk limit, so the next failure comes only from the counted write.
    fault::Reset();
    fault::FailNthWrite(2);
    EXPECT_FALSE(platform::CopyFile(source, target, false));
    EXPECT_FALSE(platform::Exists(target));

    fault::DiskFullAfter(200000);  // exactly enough room
    EXPECT_TRUE(platform::CopyFile(source, target, true));
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(source));
}

TEST_F(FaultTest, ShortReadsStillYieldTheWholeFile) {
    // 100003 bytes in a repeating pattern, so misplaced or repeated chunks would show in the
    // comparison.
    std::string content(100'003, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i % 253);
    }
    const std::wstring path = dir_.Join(L"in");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Bytes(content)));
    fault::ShortReads(7);
    File f = File::OpenRead(path);
    // Asks for ten bytes more than the file holds; Read keeps going through the shortened reads
    // and returns exactly the file's size.
    std::string got(content.size() + 10, '\0');
    EXPECT_EQ(f.Read(got.data(), got.size()), static_cast<std::int64_t>(content.size()));
    got.resize(content.size());
    EXPECT_EQ(got, content);
}

TEST_F(FaultTest, NthReadFails) {
    const std::wstring path = dir_.Join(L"in");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Bytes("abcdef")));
    File f = File::OpenRead(path);
    fault::FailNthRead(2);
    char buf[2];
    EXPECT_EQ(f.Read(buf, 2), 2);
    // The second counted read is the one refused, returning -1.
    EXPECT_EQ(f.Read(buf, 2), -1);
    EXPECT_EQ(f.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");  // the failed read consumed nothing
}

// A read at an offset meets the same faults as a read at the position: it counts among the
// reads, and short reads of the system are made up for.
TEST_F(FaultTest, ReadsAtAnOffsetMeetTheSameFaults) {
    const std::wstring path = dir_.Join(L"in");
    ASSERT_TRUE(testsupport::WriteFileBytes(path, Bytes("abcdefghij")));
    File f = File::OpenRead(path);
    fault::ShortReads(3);
    char buf[8] = {};
    // ReadAt still returns all eight bytes despite the shortened reads.
    EXPECT_EQ(f.ReadAt(1, buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "bcdefghi");
    fault::FailNthRead(2);
    EXPECT_EQ(f.Read(buf, 2), 2);
    // The Read above was the first counted read, so this ReadAt is the second and fails; the retry
    // at the same offset succeeds.
    EXPECT_EQ(f.ReadAt(4, buf, 2), -1);
    EXPECT_EQ(f.ReadAt(4, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
}

TEST_F(FaultTest, CreationUnderAPrefixFails) {
    const std::wstring blocked = dir_.Join(L"TempDirChily");
    fault::FailCreateUnder(blocked);
    EXPECT_FALSE(platform::CreateFolder(blocked));
    EXPECT_FALSE(File::Create(blocked + L"/content.xml").IsOpen());
    ASSERT_TRUE(File::Create(dir_.Join(L"source")).IsOpen());
    // The target is the blocked path with an x appended, not a path inside it, and it is refused
    // too, so the prefix is matched on the text of the path.
    EXPECT_FALSE(platform::CopyFile(dir_.Join(L"source"), blocked + L"x", false));
    EXPECT_FALSE(platform::Exists(blocked));

    // Creation outside the prefix still works while the fault is armed.
    EXPECT_TRUE(platform::CreateFolder(dir_.Join(L"elsewhere")));
    fault::Reset();
    EXPECT_TRUE(platform::CreateFolder(blocked));
}

TEST_F(FaultTest, ResetDisarmsEverything) {
    fault::FailNthWrite(1);
    // A limit of zero would refuse any nonempty write if it stayed armed.
    fault::DiskFullAfter(0);
    fault::FailNthRead(1);
    fault::ShortReads(1);
    fault::Reset();
    EXPECT_FALSE(fault::detail::Armed());
    File f = File::Create(dir_.Join(L"out"), true);
    // The write and the read that follow succeed, so none of the four faults outlived Reset.
    EXPECT_TRUE(f.Write("abc", 3));
    ASSERT_TRUE(f.Seek(0));
    char buf[3];
    EXPECT_EQ(f.Read(buf, 3), 3);
}

}  // namespace
