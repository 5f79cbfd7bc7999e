// ZipWriter's states, refusals and failures, and what the archive holds after each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/zip_writer/writer_test_util.h"
#include "zip/zip_writer.h"
#include "zip/zip_writer_testing.h"

namespace {

using testsupport::Bytes;
using testsupport::Get16;
using testsupport::Get32;
using testsupport::ToBytes;
using writertest::FindRecords;
using writertest::ReadArchive;
using writertest::WriteSource;
using zip::ZipResult;
using zip::ZipWriter;

namespace c = testsupport::central;
namespace e = testsupport::endrec;

class ZipWriterLifecycle : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
    std::wstring archive_ = dir_.Join(L"out.zip");
};

// The names of the members the archive's central directory lists, in order.
std::vector<std::string> MemberNames(const Bytes& archive) {
    // FindRecords fails the current test when the archive's structure does not add up, so every
    // caller also checks the archive's layout.
    std::vector<std::string> names;
    for (const auto& m : FindRecords(archive).members) {
        names.push_back(m.name);
    }
    return names;
}

TEST_F(ZipWriterLifecycle, AddFileAfterCloseIsRefusedAndASecondCloseWritesNothing) {
    const std::wstring source = WriteSource(dir_, L"s", ToBytes("data"));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"a.txt", source), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    // A snapshot of the closed archive, to show that the refused AddFile and the second Close
    // leave it byte for byte.
    const Bytes closed = ReadArchive(archive_);

    // Closed rather than a file error: after Close the writer refuses members without touching the
    // file.
    EXPECT_EQ(writer.AddFile(L"b.txt", source), ZipResult::Closed);
    EXPECT_EQ(writer.Close(), ZipResult::Ok);
    EXPECT_EQ(ReadArchive(archive_), closed);
}

TEST_F(ZipWriterLifecycle, WriterThatWasNeverCreatedIsClosed) {
    const std::wstring source = WriteSource(dir_, L"s", ToBytes("data"));
    ZipWriter writer;
    // A writer that never had Create is in the same closed state, and Close on it still reports
    // Ok.
    EXPECT_EQ(writer.AddFile(L"a.txt", source), ZipResult::Closed);
    EXPECT_EQ(writer.Close(), ZipResult::Ok);
}

TEST_F(ZipWriterLifecycle, DestructorFinishesAnOpenArchive) {
    const std::wstring source = WriteSource(dir_, L"s", ToBytes("data"));
    {
        // The writer is destroyed at the closing brace without Close; the central directory must
        // be written then for MemberNames to find a.txt.
        ZipWriter writer;
        ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
        ASSERT_EQ(writer.AddFile(L"a.txt", source), ZipResult::Ok);
    }
    EXPECT_EQ(MemberNames(ReadArchive(archive_)), std::vector<std::string>{"a.txt"});
}

TEST_F(ZipWriterLifecycle, CreateReplacesAnExistingFile) {
    // The file holds 1000 bytes beforehand; afterwards only the 22-byte end record remains, so
    // Create truncates rather than appending or overwriting in place.
    ASSERT_TRUE(testsupport::WriteFileBytes(archive_, writertest::NoiseBytes(1000)));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    EXPECT_EQ(ReadArchive(archive_).size(), 22u);
}

TEST_F(ZipWriterLifecycle, CreateOnAnOpenWriterFinishesTheFirstArchive) {
    const std::wstring source = WriteSource(dir_, L"s", ToBytes("data"));
    const std::wstring second = dir_.Join(L"second.zip");
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"first.txt", source), ZipResult::Ok);
    // The second Create finishes the first archive before it opens the next: first.txt lands only
    // in out.zip and second.txt only in second.zip.
    ASSERT_EQ(writer.Create(second), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"second.txt", source), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    EXPECT_EQ(MemberNames(ReadArchive(archive_)), std::vector<std::string>{"first.txt"});
    EXPECT_EQ(MemberNames(ReadArchive(second)), std::vector<std::string>{"second.txt"});
}

TEST_F(ZipWriterLifecycle, CreateFailsWhereNoFileCanBeMade) {
    const std::wstring readOnly = WriteSource(dir_, L"read-only.zip", ToBytes("keep"));
    ASSERT_TRUE(platform::SetReadOnly(readOnly));
    // A missing folder, a read-only file and the folder itself: Create fails on each and leaves
    // the writer closed.
    for (const std::wstring& path : {dir_.Join(L"missing/out.zip"), readOnly, dir_.Path()}) {
        ZipWriter writer;
        EXPECT_EQ(writer.Create(path), ZipResult::CannotOpen) << platform::ToNative(path);
        EXPECT_EQ(writer.AddFile(L"a", readOnly), ZipResult::Closed);
    }
    // The failed Create leaves the read-only file's content as it was.
    EXPECT_EQ(testsupport::ReadFileBytes(readOnly), ToBytes("keep"));
}

// ---------------------------------------------------------------------------------------
// A refused member writes nothing and leaves the writer open for the next one.

struct RefusalCase {
    const char* what;
    std::wstring name;
    // kFile reads the good source, so only the name is at fault; the other kinds pair a valid name
    // with a source that cannot be opened as a file.
    enum Source { kFile, kMissing, kFolder, kDevice } source;
    ZipResult result;
};

// gtest prints a failing case's parameter through this.
std::ostream& operator<<(std::ostream& os, const RefusalCase& r) {
    return os << r.what;
}

class ZipWriterRefusal : public ZipWriterLifecycle,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ZipWriterRefusal, WritesNothingAndTheArchiveGoesOn) {
    const RefusalCase& r = GetParam();
    const std::wstring good = WriteSource(dir_, L"good", ToBytes("good data"));
    std::wstring source = good;
    switch (r.source) {
        case RefusalCase::kFile:
            break;
        case RefusalCase::kMissing:
            source = dir_.Join(L"no such file");
            break;
        case RefusalCase::kFolder:
            source = dir_.Path();
            break;
        case RefusalCase::kDevice:
            source = L"/dev/zero";  // would feed data without end
            break;
    }
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"before.txt", good), ZipResult::Ok);
    // The archive's length after one member marks where the refused member would have begun.
    const std::uint64_t length = writertest::FileLength(archive_);

    EXPECT_EQ(writer.AddFile(r.name, source), r.result);
    // No header or data of the refused member may stay in the file.
    EXPECT_EQ(writertest::FileLength(archive_), length) << "bytes written by the refused member";

    ASSERT_EQ(writer.AddFile(L"after.txt", good), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    const Bytes a = ReadArchive(archive_);
    EXPECT_EQ(MemberNames(a), (std::vector<std::string>{"before.txt", "after.txt"}));
    // after.txt's local header offset equals that length, so it starts exactly where before.txt
    // ended.
    EXPECT_EQ(Get32(a, FindRecords(a).members.at(1).central + c::kLocalHeaderOffset), length);
}

// 260 bytes is one past the 259 the layout tests accept. The NUL case passes the length 3, since
// the wide-string constructor without it stops at the NUL and leaves "a".
const RefusalCase kRefusals[] = {
    {"empty name", L"", RefusalCase::kFile, ZipResult::BadArgument},
    {"name of 260 bytes", std::wstring(260, L'n'), RefusalCase::kFile, ZipResult::BadArgument},
    {"name with a NUL", std::wstring(L"a\0b", 3), RefusalCase::kFile, ZipResult::BadArgument},
    {"missing source", L"m.txt", RefusalCase::kMissing, ZipResult::CannotOpen},
    {"source is a folder", L"f.txt", RefusalCase::kFolder, ZipResult::CannotOpen},
    {"source is a device", L"d.txt", RefusalCase::kDevice, ZipResult::CannotOpen},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZipWriterRefusal, ::testing::ValuesIn(kRefusals));

// ---------------------------------------------------------------------------------------
// A member whose write fails is cut off again: the archive keeps the members before it,
// and the next member and the central directory follow the last good one.

struct WriteFailureCase {
    const char* what;
    std::wstring name;
    std::size_t size;
    // Passed to FailNthWrite when above 0, counting the writer's writes within the faults block.
    int failingWrite;            // 0: none
    // Passed to DiskFullAfter when not negative.
    std::int64_t diskFullAfter;  // -1: never
};

std::ostream& operator<<(std::ostream& os, const WriteFailureCase& w) {
    return os << w.what;
}

class ZipWriterWriteFailure : public ZipWriterLifecycle,
                              public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(ZipWriterWriteFailure, CutsTheMemberOff) {
    const WriteFailureCase& w = GetParam();
    const std::wstring good = WriteSource(dir_, L"good", writertest::ProseBytes(3000));
    // ".zip" names are stored and ".txt" names deflated; noise keeps the deflated data about as
    // large as the source.
    const std::wstring failing = WriteSource(dir_, L"failing", writertest::NoiseBytes(w.size));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"before.txt", good), ZipResult::Ok);
    const std::uint64_t length = writertest::FileLength(archive_);
    {
        platform::fault::ScopedFaults faults;
        // Each case arms one kind of fault; 0 or -1 leaves the other kind off.
        if (w.failingWrite > 0) {
            platform::fault::FailNthWrite(w.failingWrite);
        }
        if (w.diskFullAfter >= 0) {
            platform::fault::DiskFullAfter(w.diskFullAfter);
        }
        // The faults are set up inside this block; the AddFile and Close after it expect success,
        // so WriteFailed must leave the writer open.
        EXPECT_EQ(writer.AddFile(w.name, failing), ZipResult::WriteFailed);
    }
    // The failed member is cut back: the file returns to its length before that member's local
    // header.
    EXPECT_EQ(writertest::FileLength(archive_), length) << "bytes left by the failed member";
    ASSERT_EQ(writer.AddFile(L"after.txt", good), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);

    const Bytes a = ReadArchive(archive_);
    EXPECT_EQ(MemberNames(a), (std::vector<std::string>{"before.txt", "after.txt"}));
    EXPECT_EQ(Get32(a, FindRecords(a).members.at(1).central + c::kLocalHeaderOffset), length);
    if (writertest::UnzipAvailable()) {
        EXPECT_TRUE(writertest::UnzipTestPasses(archive_));
    }
}

// Writes count from the member's local header: 1 is the header, 2 the first data write, the last
// the header rewrite, so a 100-byte member's rewrite is write 3. For 3,000,000 bytes, 12 pieces
// take writes 2 to 13 and the rewrite is 14. Disk full after 10 bytes falls inside the 52-byte
// header of "f.zip" (30 + 5 + 17).
const WriteFailureCase kWriteFailures[] = {
    {"local header", L"f.txt", 100, 1, -1},
    {"stored data", L"f.zip", 40000, 2, -1},
    {"stored data, later piece", L"f.zip", 40000, 3, -1},
    {"deflated data", L"f.txt", 40000, 2, -1},
    {"header rewrite of a stored member", L"f.zip", 100, 3, -1},
    {"header rewrite of a deflated member", L"f.txt", 100, 3, -1},
    {"disk full within the data", L"f.zip", 40000, 0, 20000},
    {"disk full within the header", L"f.zip", 40000, 0, 10},
    // Deflated in 12 pieces of 250,001 bytes or less, each written whole after the header.
    {"large deflated member, first piece", L"f.txt", 3000000, 2, -1},
    {"large deflated member, later piece", L"f.txt", 3000000, 7, -1},
    {"large deflated member, last piece", L"f.txt", 3000000, 13, -1},
    {"header rewrite of a large deflated member", L"f.txt", 3000000, 14, -1},
    {"disk full within a large deflated member", L"f.txt", 3000000, 0, 1700000},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZipWriterWriteFailure, ::testing::ValuesIn(kWriteFailures));

// A source that cannot be read further ends there: the member holds what was read before,
// as a complete deflate stream with the CRC of those bytes. One read of a small source
// takes 16 KiB; one of a large source a whole piece, so that a failure can leave an empty
// piece to end its stream.
TEST_F(ZipWriterLifecycle, SourceThatFailsToReadEndsTheMemberThere) {
    // 60000 bytes need four 16 KiB reads (3 * 16384 = 49152 < 60000), so a failure at read 1 to 4
    // always lands inside the source; 3,000,000 bytes take piece-sized reads.
    for (const std::size_t size : {60000, 3000000}) {
        const Bytes content = writertest::ProseBytes(size);
        const std::wstring source = WriteSource(dir_, L"s", content);
        // previous holds what the prior failure point kept; each later failure point must keep
        // strictly more.
        std::uint32_t previous = 0;
        for (int failingRead = 1; failingRead <= 4; ++failingRead) {
            SCOPED_TRACE(testing::Message() << size << " bytes, read " << failingRead << " fails");
            ZipWriter writer;
            ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
            {
                platform::fault::ScopedFaults faults;
                platform::fault::FailNthRead(failingRead);
                // A failed read does not fail the member: AddFile still reports Ok and the member
                // ends early.
                EXPECT_EQ(writer.AddFile(L"content.xml", source), ZipResult::Ok);
            }
            ASSERT_EQ(writer.Close(), ZipResult::Ok);

            const Bytes a = ReadArchive(archive_);
            const auto records = FindRecords(a);
            ASSERT_EQ(records.members.size(), 1u);
            const std::size_t cd = records.members[0].central;
            const std::uint32_t kept = Get32(a, cd + c::kUncompressedSize);
            if (failingRead == 1) {
                // Read 1 fails before any byte arrives, so the member is empty, yet it must still
                // inflate as a stream and carry the CRC of zero bytes.
                EXPECT_EQ(kept, 0u);
            } else {
                EXPECT_GT(kept, previous) << "every read before the failure adds bytes";
            }
            EXPECT_LT(kept, content.size());
            previous = kept;
            const Bytes expected(content.begin(), content.begin() + kept);
            // nullopt unless exactly one complete raw stream fills the compressed size, so
            // trailing or missing bytes fail the check.
            const auto inflated = writertest::RawInflate(a, records.members[0].data,
                                                         Get32(a, cd + c::kCompressedSize));
            ASSERT_TRUE(inflated.has_value()) << "one complete raw deflate stream";
            EXPECT_TRUE(*inflated == expected) << "the bytes read before the failure";
            // The CRC covers only the prefix that was read, not the whole source.
            EXPECT_EQ(Get32(a, cd + c::kCrc), testsupport::Crc32(expected)) << "CRC-32";
        }
    }
}

TEST_F(ZipWriterLifecycle, FailedCentralDirectoryIsReportedAndTheWriterCloses) {
    const std::wstring source = WriteSource(dir_, L"s", ToBytes("data"));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"a.txt", source), ZipResult::Ok);
    {
        platform::fault::ScopedFaults faults;
        platform::fault::FailNthWrite(1);
        // The first write of Close fails; Close reports it, and the checks below show the writer
        // ends up closed anyway.
        EXPECT_EQ(writer.Close(), ZipResult::WriteFailed);
    }
    // A second Close is the plain no-op of a closed writer, and members are refused.
    EXPECT_EQ(writer.Close(), ZipResult::Ok);
    EXPECT_EQ(writer.AddFile(L"b.txt", source), ZipResult::Closed);
}

// ---------------------------------------------------------------------------------------
// Limits of the 32-bit fields. The archive starts high in a sparse file, so the limit is
// reached without writing 4 GiB; every offset in it is the real one.

constexpr std::uint64_t kLimit = 0xFFFFFFFF;

// Tail reads the end of an archive placed near the 32-bit limit, too large to read whole.
class ZipWriterLimits : public ZipWriterLifecycle {
protected:
    // The end record and central directory of an archive too large to read whole.
    Bytes Tail(std::uint64_t from) { return writertest::ReadTail(archive_, from); }
};

TEST_F(ZipWriterLimits, ArchiveMayEndExactlyAtTheLimit) {
    const std::size_t size = 1000;
    const std::wstring source = WriteSource(dir_, L"s", writertest::NoiseBytes(size));
    const std::size_t n = 5;  // "b.zip", stored
    // (30 + 5 + 17 + 1000) + (46 + 5 + 9) + 22 = 1052 + 60 + 22 = 1134 bytes.
    const std::uint64_t fullSize = (30 + n + 17 + size) + (46 + n + 9) + 22;

    // kLimit - 1134 makes the archive end exactly at 0xFFFFFFFF; one byte later it would overshoot
    // by one, so the member is refused.
    for (const std::uint64_t start : {kLimit - fullSize, kLimit - fullSize + 1}) {
        const bool fits = start + fullSize <= kLimit;
        SCOPED_TRACE(fits ? "fits" : "one byte too many");
        ZipWriter writer;
        ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
        // Places the archive's first byte at start instead of 0.
        ASSERT_TRUE(zip::ZipWriterTesting::StartAt(writer, start));
        EXPECT_EQ(writer.AddFile(L"b.zip", source), fits ? ZipResult::Ok : ZipResult::WriteFailed);
        ASSERT_EQ(writer.Close(), ZipResult::Ok);

        const std::uint64_t length = writertest::FileLength(archive_);
        // When refused, the member is cut off and only the end record follows, at start, so the
        // file ends at start + 22.
        EXPECT_EQ(length, fits ? kLimit : start + 22);
        const Bytes end = Tail(length - 22);
        ASSERT_EQ(end.size(), 22u);
        EXPECT_EQ(Get32(end, 0), testsupport::kEndRecordSig) << "end signature";
        EXPECT_EQ(Get16(end, e::kTotalEntries), fits ? 1 : 0) << "total entries";
        // When refused, the directory is empty and sits at start, with 0 entries.
        EXPECT_EQ(Get32(end, e::kCentralOffset), fits ? start + 30 + n + 17 + size : start)
            << "central directory offset";
    }
}

TEST_F(ZipWriterLimits, MemberPastTheLimitIsCutOffAndTheArchiveStaysValid) {
    const std::wstring small = WriteSource(dir_, L"small", writertest::ProseBytes(2000));
    const std::wstring stored = WriteSource(dir_, L"stored", writertest::NoiseBytes(50000));
    const std::wstring noise = WriteSource(dir_, L"noise", writertest::NoiseBytes(50000));
    // 30000 bytes below the limit: the small prose member fits, while 50000 noise bytes cannot fit
    // either stored or deflated.
    const std::uint64_t start = kLimit - 30000;

    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_TRUE(zip::ZipWriterTesting::StartAt(writer, start));
    ASSERT_EQ(writer.AddFile(L"a.txt", small), ZipResult::Ok);
    const std::uint64_t afterFirst = writertest::FileLength(archive_);
    // Both refusals, stored and deflated, leave the file at afterFirst.
    EXPECT_EQ(writer.AddFile(L"big.zip", stored), ZipResult::WriteFailed) << "stored";
    EXPECT_EQ(writer.AddFile(L"big.bin", noise), ZipResult::WriteFailed) << "deflated";
    EXPECT_EQ(writertest::FileLength(archive_), afterFirst);
    ASSERT_EQ(writer.AddFile(L"c.txt", small), ZipResult::Ok);
    const std::uint64_t beforeClose = writertest::FileLength(archive_);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);

    // Tail(start) reads the whole archive; FindRecords with base start returns positions in tail,
    // so start + local is a file offset.
    const Bytes tail = Tail(start);
    const auto records = FindRecords(tail, start);
    ASSERT_EQ(records.members.size(), 2u);
    EXPECT_EQ(records.members[0].name, "a.txt");
    EXPECT_EQ(records.members[1].name, "c.txt");
    EXPECT_EQ(start + records.members[1].local, afterFirst) << "local header offset of c.txt";
    // The end record's central offset is absolute: the file length just before Close.
    EXPECT_EQ(Get32(tail, records.end + e::kCentralOffset), beforeClose)
        << "central directory offset";
    if (writertest::UnzipAvailable()) {
        EXPECT_TRUE(writertest::UnzipTestPasses(archive_));
    }
}

TEST_F(ZipWriterLimits, UncompressedSizePastTheLimitIsRefused) {
    // Zeros deflate to almost nothing, so only the uncompressed size can overflow.
    const std::wstring zeros = WriteSource(dir_, L"zeros", Bytes(150000, 0));
    const std::wstring fewer = WriteSource(dir_, L"fewer", Bytes(90000, 0));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    zip::ZipWriterTesting::SetFieldLimit(writer, 100000);
    EXPECT_EQ(writer.AddFile(L"zeros", zeros), ZipResult::WriteFailed);
    // The refusal leaves the writer open, and the next member is written normally.
    EXPECT_EQ(writer.AddFile(L"fewer", fewer), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    EXPECT_EQ(MemberNames(ReadArchive(archive_)), std::vector<std::string>{"fewer"});
}

TEST_F(ZipWriterLimits, LargeMemberPastTheLimitIsRefusedWhereverItCrossesIt) {
    struct Case {
        const char* what;
        Bytes content;
    };
    const Case cases[] = {
        // Zeros: the uncompressed size crosses the limit while a later piece is read.
        {"uncompressed size", Bytes(1500000, 0)},
        // Noise: the uncompressed size fits, the deflated data and the records do not.
        {"deflated data", writertest::NoiseBytes(999800)},
    };
    // 900000 zeros stay under 1,000,000 yet span several pieces, exercising the large deflated
    // path after a refusal.
    const std::wstring fewer = WriteSource(dir_, L"fewer", Bytes(900000, 0));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::wstring big = WriteSource(dir_, L"big", k.content);
        ZipWriter writer;
        ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
        zip::ZipWriterTesting::SetFieldLimit(writer, 1000000);
        EXPECT_EQ(writer.AddFile(L"big", big), ZipResult::WriteFailed);
        // big was the first member, so cutting it off leaves the file at 0 bytes.
        EXPECT_EQ(writertest::FileLength(archive_), 0u);
        EXPECT_EQ(writer.AddFile(L"fewer", fewer), ZipResult::Ok);
        ASSERT_EQ(writer.Close(), ZipResult::Ok);
        const Bytes a = ReadArchive(archive_);
        EXPECT_EQ(MemberNames(a), std::vector<std::string>{"fewer"});
        const auto records = FindRecords(a);
        ASSERT_EQ(records.members.size(), 1u);
        const auto& m = records.members[0];
        const auto inflated =
            writertest::RawInflate(a, m.data, Get32(a, m.central + c::kCompressedSize));
        // fewer must inflate back to its 900000 zeros as one complete stream.
        EXPECT_TRUE(inflated.has_value() && *inflated == Bytes(900000, 0));
    }
}

TEST_F(ZipWriterLimits, MemberCountStopsAtTheLimit) {
    const std::wstring source = WriteSource(dir_, L"empty.zip", {});
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    // With the member limit at 3, three entries are accepted even though they repeat the same name
    // "e".
    zip::ZipWriterTesting::SetMemberLimit(writer, 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(writer.AddFile(L"e", source), ZipResult::Ok) << "member " << i;
    }
    const std::uint64_t length = writertest::FileLength(archive_);
    // The fourth member is refused with WriteFailed and writes no bytes.
    EXPECT_EQ(writer.AddFile(L"e", source), ZipResult::WriteFailed);
    EXPECT_EQ(writertest::FileLength(archive_), length);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    const Bytes a = ReadArchive(archive_);
    // The archive carries no comment, so the end record is its last 22 bytes.
    EXPECT_EQ(Get16(a, a.size() - 22 + e::kTotalEntries), 3) << "total entries";
}

}  // namespace
