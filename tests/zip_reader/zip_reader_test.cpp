// ZipReader against archives written byte by byte: well-formed ones, and ones cut,
// overwritten or patched so that each shows one fault.

#include "zip/zip_reader.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/support/zip_result_name.h"

namespace {

using namespace testsupport;
using zip::ZipItemInfo;
using zip::ZipReader;
using zip::ZipResult;

// Text that compresses like a document part: repetitive, yet not trivially so.
Bytes SampleText(std::size_t size, std::uint32_t seed = 7) {
    static const char* const kWords[] = {"<text:p>",  "</text:p>", "salvage ", "member ",
                                         "archive ",  "content ",  "inflate ", "\n",
                                         "document ", "style ",    "table ",   "span "};
    Bytes out;
    testsupport::Lcg32 random(seed);
    while (out.size() < size) {
        // The bits from 16 up choose one of the twelve words, matching % 12, and the bits from 8
        // up choose a letter appended after it.
        const std::uint32_t x = random.Next();
        PutBytes(out, std::string_view(kWords[(x >> 16) % 12]));
        Put8(out, static_cast<std::uint8_t>('a' + (x >> 8) % 26));
    }
    // The loop stops only once size is reached or passed, and the last word plus its letter can
    // pass it by up to ten bytes ("</text:p>" or "document " and a letter), so the text is cut
    // back to exactly size bytes.
    out.resize(size);
    return out;
}

bool IsOneOf(ZipResult r, std::initializer_list<ZipResult> allowed) {
    for (ZipResult a : allowed) {
        if (r == a) {
            return true;
        }
    }
    return false;
}

// a is taken by value, so the caller's bytes stay as they were and the joined copy is moved out as
// the result.
Bytes Concat(Bytes a, const Bytes& b) {
    PutBytes(a, b);
    return a;
}

// Half-open range: Slice(b, 0, n) is the first n bytes. There is no bounds check, so from <= to <=
// b.size() is the caller's to keep.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

// A one-member archive. In the cases below, method 0 gives stored data and 8 deflated data;
// external and localExtra default to 0 and empty.
Archive Single(const std::string& name, const Bytes& data, std::uint16_t method,
               std::uint32_t external = 0, const Bytes& localExtra = {}) {
    Member m;
    m.name = name;
    m.data = data;
    m.method = method;
    m.externalAttributes = external;
    m.localExtra = localExtra;
    return BuildArchive({m});
}

// Patches a field in both the local header and the central record of member 0.
void Set32Both(Archive& a, std::size_t localField, std::size_t centralField, std::uint32_t v) {
    // Both records get the same value, so they still agree with each other. A disagreement on its
    // own makes GetItemInfo report Corrupt (see the BadRecord cases), which would hide the effect
    // a test means to show.
    Set32(a.bytes, a.members[0].localHeader + localField, v);
    Set32(a.bytes, a.members[0].centralRecord + centralField, v);
}

// Item times are compared as platform file times, so every expected moment written in seconds
// since 1970 goes through this.
platform::FileTime Unix(std::int64_t seconds) {
    return platform::FileTimeFromUnix(seconds);
}

class ZipReaderTest : public ::testing::Test {
protected:
    // Folders made under the base folder land in the test's own folder.
    TempDir dir_;
    // dir_ is declared before cwd_, so the folder exists when cwd_ moves into it. On destruction
    // the order reverses, so the current directory is restored before the folder is removed.
    ScopedCurrentDirectory cwd_{dir_.Path()};
    platform::fault::ScopedFaults faults_;

    // A write failure is reported through EXPECT, and the path is returned all the same.
    std::wstring WriteArchive(const Bytes& bytes, const std::wstring& name = L"in.zip") {
        const std::wstring path = dir_.Join(name);
        Remove(path);  // a fresh file, not a truncated one: the file system flushes those
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    // Only builds the path in the test's folder; nothing is created.
    std::wstring Out(const std::wstring& name = L"out.bin") { return dir_.Join(name); }

    // Outputs of items with the read-only bit come out read-only (see the Attributes cases), so
    // their attributes are set back to normal before the delete.
    static void Remove(const std::wstring& path) {
        platform::SetNormal(path);
        platform::DeleteFile(path);
    }

    // Every code starts as Closed, so a step that never ran reads as Closed; when Open fails, info
    // and extract stay Closed. out stays empty when no output file could be read back, which the
    // tests take to mean that nothing was written.
    struct Extraction {
        ZipResult open = ZipResult::Closed;
        ZipResult info = ZipResult::Closed;
        ZipResult extract = ZipResult::Closed;
        ZipItemInfo item;
        std::optional<Bytes> out;
    };

    // Open, GetItemInfo(0), ExtractItem(0) and Close, the way the salvage uses the reader.
    Extraction ExtractFirst(const Bytes& archive, const std::wstring& outName = L"out.bin") {
        Extraction e;
        ZipReader reader;
        e.open = reader.Open(WriteArchive(archive));
        if (e.open != ZipResult::Ok) {
            return e;
        }
        // ExtractItem runs even when GetItemInfo failed, so the tests see what each call gives for
        // the same item.
        e.info = reader.GetItemInfo(0, e.item);
        e.extract = reader.ExtractItem(0, Out(outName));
        reader.Close();
        // Read after Close. It picks up whatever is on disk, including a partial file left by a
        // failed extraction.
        e.out = ReadFileBytes(Out(outName));
        return e;
    }
};

// ---------------------------------------------------------------------------------------
// Open

struct OpenCase {
    // what is the label gtest prints for the case, through the operator<< below.
    const char* what;
    Bytes (*make)();
    ZipResult expected;
};

std::ostream& operator<<(std::ostream& os, const OpenCase& c) {
    return os << c.what;
}

Bytes OneStored() {
    return Single("a.txt", ToBytes("hello"), 0).bytes;
}

// Sets the end record's comment length and appends that many bytes, so the end record starts 22 +
// commentLength bytes before the end of the file: 65513 gives 65535 and 65514 gives 65536 in the
// cases below.
Bytes WithEndComment(std::size_t commentLength) {
    Bytes b = OneStored();
    Set16(b, b.size() - endrec::kFixedSize + endrec::kCommentLength,
          static_cast<std::uint16_t>(commentLength));
    b.resize(b.size() + commentLength, 'c');
    return b;
}

Bytes WithEndField16(std::size_t field, std::uint16_t v) {
    Bytes b = OneStored();
    // OneStored has no comment, so the end record fills the last endrec::kFixedSize bytes and
    // field is an offset within it.
    Set16(b, b.size() - endrec::kFixedSize + field, v);
    return b;
}

// The unary + turns each capture-less lambda into a plain function pointer, which is what the make
// field holds.
const OpenCase kOpenCases[] = {
    {"a well-formed archive", +[] { return OneStored(); }, ZipResult::Ok},
    {"an empty file", +[] { return Bytes{}; }, ZipResult::IoError},
    {"three bytes",
     +[] {
         return Bytes{0x50, 0x4b, 0x05};
     },
     ZipResult::IoError},
    {"nothing but an end record",
     +[] {
         // A file of nothing but an end record is expected to fail with IoError, while the next
         // case, the same record after one foreign byte, opens as an empty archive.
         Bytes b;
         AppendEndRecord(b, {});
         return b;
     },
     ZipResult::IoError},
    {"an empty archive after one foreign byte",
     +[] {
         Bytes b{'x'};
         AppendEndRecord(b, {});
         return b;
     },
     ZipResult::Ok},
    {"the end record cut short",
     +[] {
         Bytes b = OneStored();
         // Removing 5 bytes leaves only 17 of the end record's 22.
         b.resize(b.size() - 5);
         return b;
     },
     ZipResult::IoError},
    {"a later end record signature with no record behind it",
     +[] {
         // The signature appended after a whole archive must make Open fail with IoError. It must
         // not fall back to the complete end record in front of it.
         return Concat(OneStored(), {0x50, 0x4b, 0x05, 0x06});
     },
     ZipResult::IoError},
    {"an end record 65535 bytes before the end", +[] { return WithEndComment(65513); },
     ZipResult::Ok},
    {"an end record 65536 bytes before the end", +[] { return WithEndComment(65514); },
     ZipResult::IoError},
    {"this disk is 1", +[] { return WithEndField16(endrec::kThisDisk, 1); }, ZipResult::BadArchive},
    {"the directory starts on disk 1", +[] { return WithEndField16(endrec::kCentralDisk, 1); },
     ZipResult::BadArchive},
    {"the two entry counts differ", +[] { return WithEndField16(endrec::kTotalEntries, 2); },
     ZipResult::BadArchive},
    {"the directory would end after the end record",
     +[] {
         Bytes b = OneStored();
         const std::size_t at = b.size() - endrec::kFixedSize + endrec::kCentralSize;
         // The central size becomes one more than it really is, so the directory would reach one
         // byte into the end record.
         Set32(b, at, Get32(b, at) + 1);
         return b;
     },
     ZipResult::BadArchive},
    {"a directory offset near 4 GiB",
     +[] {
         Bytes b = OneStored();
         // Added to the directory size (at least the 46-byte fixed part), 0xfffffff0 does not fit
         // in 32 bits, so a 32-bit sum would wrap to a small value. The case must still give
         // BadArchive.
         Set32(b, b.size() - endrec::kFixedSize + endrec::kCentralOffset, 0xfffffff0u);
         return b;
     },
     ZipResult::BadArchive},
};

class OpenResult : public ZipReaderTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenResult, Is) {
    ZipReader reader;
    // make builds the bytes and WriteArchive puts them in in.zip in the test's folder.
    EXPECT_EQ(reader.Open(WriteArchive(GetParam().make())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Archives, OpenResult, ::testing::ValuesIn(kOpenCases));

TEST_F(ZipReaderTest, OpenOfAMissingFileIsCannotOpen) {
    ZipReader reader;
    // A path that does not exist gives CannotOpen, unlike the IoError of a file that opens but is
    // too short or damaged.
    EXPECT_EQ(reader.Open(dir_.Join(L"missing.zip")), ZipResult::CannotOpen);
}

TEST_F(ZipReaderTest, EndRecordNearestTheEndWins) {
    const Bytes older = Single("old.txt", ToBytes("old"), 0).bytes;
    const Bytes newer = Single("new.txt", ToBytes("new content"), 8).bytes;
    // The archives are simply joined. The older one's bytes act as foreign bytes in front of the
    // newer one, whose offsets count from its own start, so this case depends on the same offset
    // shift as the next test.
    const Extraction e = ExtractFirst(Concat(older, newer));
    ASSERT_EQ(e.open, ZipResult::Ok);
    EXPECT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.item.name, L"new.txt");
    EXPECT_EQ(e.extract, ZipResult::Ok);
    EXPECT_EQ(e.out, ToBytes("new content"));
}

TEST_F(ZipReaderTest, ForeignBytesInFrontShiftEveryOffset) {
    const Bytes data = SampleText(3000);
    const Bytes archive = Single("content.xml", data, 8).bytes;
    // Twelve bytes of 'J' in front: every offset the archive records is 12 less than where its
    // record really lies.
    const Extraction e = ExtractFirst(Concat(Bytes(12, 'J'), archive));
    ASSERT_EQ(e.open, ZipResult::Ok);
    EXPECT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.item.name, L"content.xml");
    EXPECT_EQ(e.extract, ZipResult::Ok);
    EXPECT_EQ(e.out, data);
}

// ---------------------------------------------------------------------------------------
// Items and indexes

TEST_F(ZipReaderTest, IndexOutsideTheDirectoryIsBadArgument) {
    // One foreign byte plus an end record with default fields opens as an archive with no items,
    // so index 0 is already outside.
    Bytes empty{'x'};
    AppendEndRecord(empty, {});
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(empty)), ZipResult::Ok);
    ZipItemInfo info;
    EXPECT_EQ(reader.GetItemInfo(0, info), ZipResult::BadArgument);
    EXPECT_EQ(reader.ExtractItem(0, Out()), ZipResult::BadArgument);
    // A refused index must not create the output file.
    EXPECT_FALSE(platform::Exists(Out()));

    // Another name: the reader still holds the first archive open, which Windows would not
    // let anyone replace.
    ASSERT_EQ(reader.Open(WriteArchive(OneStored(), L"one.zip")), ZipResult::Ok);
    // For OneStored both -1 and 1, the item count itself, lie outside.
    EXPECT_EQ(reader.GetItemInfo(1, info), ZipResult::BadArgument);
    EXPECT_EQ(reader.GetItemInfo(-1, info), ZipResult::BadArgument);
    EXPECT_EQ(reader.ExtractItem(-1, Out()), ZipResult::BadArgument);
    EXPECT_EQ(reader.ExtractItem(1, Out()), ZipResult::BadArgument);
}

TEST_F(ZipReaderTest, OperationsOnAClosedReaderReportClosed) {
    ZipReader reader;
    ZipItemInfo info;
    // Before any Open, both calls report Closed. After Open and Close, calls report Closed again,
    // and a second Close is allowed.
    EXPECT_EQ(reader.GetItemInfo(0, info), ZipResult::Closed);
    EXPECT_EQ(reader.ExtractItem(0, Out()), ZipResult::Closed);
    ASSERT_EQ(reader.Open(WriteArchive(OneStored())), ZipResult::Ok);
    reader.Close();
    reader.Close();
    EXPECT_EQ(reader.GetItemInfo(0, info), ZipResult::Closed);
}

TEST_F(ZipReaderTest, SecondDescriptionOfTheSameItemComesFromTheCache) {
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(OneStored())), ZipResult::Ok);
    ZipItemInfo first;
    ASSERT_EQ(reader.GetItemInfo(0, first), ZipResult::Ok);
    platform::fault::FailNthRead(1);  // any read of the archive would now fail
    ZipItemInfo second;
    EXPECT_EQ(reader.GetItemInfo(0, second), ZipResult::Ok);
    EXPECT_EQ(second.name, first.name);
    // 5 is the length of "hello", the data of OneStored, so the cached description is complete and
    // not just a name.
    EXPECT_EQ(second.uncompressedSize, 5u);
}

TEST_F(ZipReaderTest, ItemsAreReachedForwardAndBackward) {
    std::vector<Member> members;
    for (int i = 0; i < 3; ++i) {
        Member m;
        m.name = "part" + std::to_string(i) + ".xml";
        // Sizes 500, 600 and 700 with seeds 1 to 3 give each member data of its own. Member 1 is
        // stored, 0 and 2 are deflated, and 2 also uses a data descriptor; mode 0x81A4 keeps the
        // outputs writable.
        m.data = SampleText(500 + 100 * i, i + 1);
        m.method = i == 1 ? 0 : 8;
        m.useDescriptor = i == 2;
        m.externalAttributes = 0x81A40000;
        members.push_back(m);
    }
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(BuildArchive(members).bytes)), ZipResult::Ok);
    // The order runs backwards and repeats 2 and 1, so reaching an item must not depend on which
    // item was read before it.
    for (int index : {2, 0, 1, 2, 1}) {
        SCOPED_TRACE(index);
        ZipItemInfo info;
        ASSERT_EQ(reader.GetItemInfo(index, info), ZipResult::Ok);
        EXPECT_EQ(info.index, index);
        EXPECT_EQ(platform::WideToAnsi(info.name), members[index].name);
        const std::wstring out = Out(L"out" + std::to_wstring(index));
        // The output is removed first, so each round checks a file made in that round.
        Remove(out);
        ASSERT_EQ(reader.ExtractItem(index, out), ZipResult::Ok);
        EXPECT_EQ(ReadFileBytes(out), members[index].data);
    }
}

TEST_F(ZipReaderTest, ItemBehindAnUnreadableRecordCannotBeReached) {
    std::vector<Member> members(3);
    for (int i = 0; i < 3; ++i) {
        members[i].name = "m" + std::to_string(i);
        members[i].data = ToBytes("data " + std::to_string(i));
    }
    Archive a = BuildArchive(members);
    Set32(a.bytes, a.members[1].centralRecord, 0x12345678);  // record 1's signature

    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(a.bytes)), ZipResult::Ok);
    ZipItemInfo info;
    // Item 2 lies behind record 1 in the directory, so it cannot be reached and is Corrupt as
    // well. Item 0, in front of the damage, stays reachable.
    EXPECT_EQ(reader.GetItemInfo(2, info), ZipResult::Corrupt);
    EXPECT_EQ(reader.GetItemInfo(1, info), ZipResult::Corrupt);
    // Extracting an item that cannot be described gives WriteFailed.
    EXPECT_EQ(reader.ExtractItem(2, Out()), ZipResult::WriteFailed);
    EXPECT_FALSE(platform::Exists(Out()));  // nothing of another item written in its place
    // The reader stays usable for what it can reach.
    ASSERT_EQ(reader.GetItemInfo(0, info), ZipResult::Ok);
    EXPECT_EQ(info.name, L"m0");
    EXPECT_EQ(reader.ExtractItem(0, Out()), ZipResult::Ok);
    EXPECT_EQ(ReadFileBytes(Out()), ToBytes("data 0"));
}

// ---------------------------------------------------------------------------------------
// Records that disagree or cannot be read: no description, no output.

struct BadRecordCase {
    const char* what;
    // Each spoil damages member 0 of the one-member stored archive built in the test below, named
    // "abc.txt".
    void (*spoil)(Archive&);
};

std::ostream& operator<<(std::ostream& os, const BadRecordCase& c) {
    return os << c.what;
}

const BadRecordCase kBadRecordCases[] = {
    {"local method 8, central method 0",
     +[](Archive& a) { Set16(a.bytes, a.members[0].localHeader + local::kMethod, 8); }},
    {"method 12 in both records",
     +[](Archive& a) {
         // The two records agree here, so the Corrupt comes from the method value 12 itself.
         Set16(a.bytes, a.members[0].localHeader + local::kMethod, 12);
         Set16(a.bytes, a.members[0].centralRecord + central::kMethod, 12);
     }},
    {"local CRC differs",
     +[](Archive& a) { Set32(a.bytes, a.members[0].localHeader + local::kCrc, 1); }},
    {"local compressed size differs",
     +[](Archive& a) { Set32(a.bytes, a.members[0].localHeader + local::kCompressedSize, 1); }},
    {"local uncompressed size differs",
     +[](Archive& a) { Set32(a.bytes, a.members[0].localHeader + local::kUncompressedSize, 1); }},
    {"local name length differs",
     +[](Archive& a) { Set16(a.bytes, a.members[0].localHeader + local::kNameLength, 4); }},
    {"local signature overwritten",
     +[](Archive& a) { a.bytes[a.members[0].localHeader + 3] = 0x05; }},
    {"local header offset beyond the file",
     +[](Archive& a) {
         Set32(a.bytes, a.members[0].centralRecord + central::kLocalHeaderOffset, 100000);
     }},
    {"local header offset inside the end record",
     +[](Archive& a) {
         // The offset points 10 bytes into the end record: inside the file, but not at a local
         // header.
         Set32(a.bytes, a.members[0].centralRecord + central::kLocalHeaderOffset,
               static_cast<std::uint32_t>(a.endRecord + 10));
     }},
    {"central signature overwritten",
     +[](Archive& a) { a.bytes[a.members[0].centralRecord + 2] = 0x03; }},
    {"central name runs past the end of the file",
     +[](Archive& a) {
         // Both records now claim a 250-byte name, far more than the rest of this small file
         // holds.
         Set16(a.bytes, a.members[0].centralRecord + central::kNameLength, 250);
         Set16(a.bytes, a.members[0].localHeader + local::kNameLength, 250);
     }},
    {"central record cut by the end record",
     +[](Archive& a) {
         // The directory claims to be 10 bytes long, so its one record overlaps the end
         // record and runs past the end of the file.
         Set32(a.bytes, a.endRecord + endrec::kCentralSize, 10);
         Set32(a.bytes, a.endRecord + endrec::kCentralOffset,
               static_cast<std::uint32_t>(a.endRecord - 10));
     }},
};

class BadRecord : public ZipReaderTest, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(BadRecord, GivesNoDescriptionAndNoOutput) {
    Archive a = Single("abc.txt", ToBytes("some stored text"), 0);
    GetParam().spoil(a);
    const Extraction e = ExtractFirst(a.bytes);
    // In every case Open still succeeds; the fault shows only when this one item is described or
    // extracted.
    ASSERT_EQ(e.open, ZipResult::Ok);
    EXPECT_EQ(e.info, ZipResult::Corrupt);
    EXPECT_EQ(e.extract, ZipResult::WriteFailed);
    // No output file may exist afterwards.
    EXPECT_FALSE(e.out.has_value());
}

INSTANTIATE_TEST_SUITE_P(Archives, BadRecord, ::testing::ValuesIn(kBadRecordCases));

TEST_F(ZipReaderTest, LocalExtraFieldPastTheEndOfTheFileIsReadFailed) {
    Archive a = Single("abc.txt", Bytes{}, 0);
    // An extra length of 60000 runs far past the end of the file. This gives ReadFailed, not the
    // Corrupt of the disagreements above, and extraction still gives WriteFailed.
    Set16(a.bytes, a.members[0].localHeader + local::kExtraLength, 60000);
    const Extraction e = ExtractFirst(a.bytes);
    ASSERT_EQ(e.open, ZipResult::Ok);
    EXPECT_EQ(e.info, ZipResult::ReadFailed);
    EXPECT_EQ(e.extract, ZipResult::WriteFailed);
}

// ---------------------------------------------------------------------------------------
// Member data

struct DataFixture {
    // archive is the whole file, and expected is exactly what extracting its member 0 must
    // produce.
    Bytes archive;
    Bytes expected;
};

struct DataCase {
    const char* what;
    DataFixture (*make)();
};

std::ostream& operator<<(std::ostream& os, const DataCase& c) {
    return os << c.what;
}

const DataCase kDataCases[] = {
    {"deflated over several input chunks",
     +[] {
         // 600000 bytes of text, so even once compressed the data spans several input chunks.
         const Bytes data = SampleText(600000);
         return DataFixture{Single("big.xml", data, 8).bytes, data};
     }},
    {"stored over several input chunks",
     +[] {
         const Bytes data = SampleText(70000);
         return DataFixture{Single("big.txt", data, 0).bytes, data};
     }},
    {"empty deflated member",
     +[] {
         return DataFixture{Single("e", Bytes{}, 8).bytes, Bytes{}};
     }},
    {"empty stored member",
     +[] {
         return DataFixture{Single("e", Bytes{}, 0).bytes, Bytes{}};
     }},
    {"flag bit 3 with zero local CRC and sizes",
     +[] {
         Member m;
         m.name = "content.xml";
         m.data = SampleText(20000);
         m.useDescriptor = true;
         Archive a = BuildArchive({m});
         // With the descriptor flag the local header carries zeros where the sizes go, which this
         // checks, so extraction cannot take the sizes from there.
         EXPECT_EQ(Get32(a.bytes, a.members[0].localHeader + local::kCompressedSize), 0u);
         return DataFixture{a.bytes, m.data};
     }},
    {"central uncompressed size 0",
     +[] {
         Archive a = Single("z.xml", SampleText(5000), 8);
         Set32Both(a, local::kUncompressedSize, central::kUncompressedSize, 0);
         // Both records say 0 bytes, so the output is empty even though 5000 bytes of data follow
         // the header: the recorded uncompressed size caps what is written.
         return DataFixture{a.bytes, Bytes{}};
     }},
    {"data inflating to more than the central size",
     +[] {
         const Bytes data = SampleText(50000);
         Archive a = Single("cap.xml", data, 8);
         Set32Both(a, local::kUncompressedSize, central::kUncompressedSize, 20000);
         // The data inflates to 50000 bytes, but only the first 20000 are written.
         return DataFixture{a.bytes, Slice(data, 0, 20000)};
     }},
    {"stored data longer than the central size",
     +[] {
         Archive a = Single("s", ToBytes("0123456789"), 0);
         Set32Both(a, local::kUncompressedSize, central::kUncompressedSize, 4);
         // With a size of 4, "0123456789" gives "0123".
         return DataFixture{a.bytes, ToBytes("0123")};
     }},
    {"stored data shorter than the central size",
     +[] {
         Archive a = Single("s", ToBytes("0123456789"), 0);
         Set32Both(a, local::kUncompressedSize, central::kUncompressedSize, 50000);
         // A size of 50000 does not lengthen the output: the 10 stored bytes come out and the
         // result is still Ok.
         return DataFixture{a.bytes, ToBytes("0123456789")};
     }},
    {"a CRC that does not match",
     +[] {
         const Bytes data = SampleText(1000);
         Archive a = Single("crc.xml", data, 8);
         // Flipping the lowest CRC bit in both records still gives Ok and the full data, so
         // extraction does not reject data whose CRC differs.
         Set32Both(a, local::kCrc, central::kCrc, Crc32(data) ^ 0x1);
         return DataFixture{a.bytes, data};
     }},
    {"deflate data invalid from its first byte",
     +[] {
         Archive a = Single("bad.xml", SampleText(1000), 8);
         a.bytes[a.members[0].data] = 0xff;  // final block of the reserved type 3
         // Data that cannot be inflated at all gives an empty output file and Ok, not a failure.
         return DataFixture{a.bytes, Bytes{}};
     }},
};

class MemberData : public ZipReaderTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(MemberData, ExtractsExactly) {
    const DataFixture f = GetParam().make();
    const Extraction e = ExtractFirst(f.archive);
    ASSERT_EQ(e.open, ZipResult::Ok);
    EXPECT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.extract, ZipResult::Ok);
    ASSERT_TRUE(e.out.has_value());
    // The sizes are compared with EXPECT_EQ so a mismatch shows both lengths. The contents are
    // compared inside EXPECT_TRUE so a failure does not print vectors of up to 600000 bytes.
    EXPECT_EQ(e.out->size(), f.expected.size());
    EXPECT_TRUE(*e.out == f.expected);
}

INSTANTIATE_TEST_SUITE_P(Archives, MemberData, ::testing::ValuesIn(kDataCases));

TEST_F(ZipReaderTest, DeflateStreamCutInTheMiddleGivesWhatCouldBeInflated) {
    // Built the way the salvage builds a one-member archive around a member whose data
    // breaks off: the recorded compressed size is what is there, the other values are
    // those of the whole member.
    const Bytes data = SampleText(300000);
    const Bytes packed = RawDeflate(data);
    // The assertion keeps the half that is kept above 16384 bytes.
    ASSERT_GT(packed.size(), 2 * 16384u);
    const Bytes cut = Slice(packed, 0, packed.size() / 2);

    LocalHeader lh;
    lh.method = 8;
    // The CRC and uncompressed size are those of the whole data, but the compressed size is that
    // of the cut, so the reader reads only the bytes that are there.
    lh.crc = Crc32(data);
    lh.compressedSize = static_cast<std::uint32_t>(cut.size());
    lh.uncompressedSize = static_cast<std::uint32_t>(data.size());
    lh.name = "content.xml";
    Bytes b;
    AppendLocalHeader(b, lh);
    AppendData(b, cut);
    CentralRecord cr;
    cr.method = 8;
    cr.crc = lh.crc;
    cr.compressedSize = lh.compressedSize;
    cr.uncompressedSize = lh.uncompressedSize;
    cr.name = lh.name;
    EndRecord er;
    er.entriesThisDisk = er.totalEntries = 1;
    // The directory starts right after the local header and data, and its size is the length of
    // the one record; both are measured on b as it grows.
    er.centralOffset = static_cast<std::uint32_t>(b.size());
    AppendCentralRecord(b, cr);
    er.centralSize = static_cast<std::uint32_t>(b.size() - er.centralOffset);
    AppendEndRecord(b, er);

    const Extraction e = ExtractFirst(b);
    ASSERT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.extract, ZipResult::Ok);
    ASSERT_TRUE(e.out.has_value());
    // The output must be a prefix of data, longer than a quarter of it and shorter than the whole:
    // what inflates before the cut is kept and the result is still Ok.
    EXPECT_GT(e.out->size(), data.size() / 4);
    EXPECT_LT(e.out->size(), data.size());
    EXPECT_TRUE(std::equal(e.out->begin(), e.out->end(), data.begin()));
}

TEST_F(ZipReaderTest, MemberDataRunningPastTheEndOfTheFileIsWriteFailed) {
    Archive a = Single("s", ToBytes("0123456789"), 0);
    // Both sizes say 100000 while the file holds 10 data bytes. The description is still Ok, since
    // the two records agree, but extraction runs into the end of the file and gives WriteFailed.
    Set32Both(a, local::kCompressedSize, central::kCompressedSize, 100000);
    Set32Both(a, local::kUncompressedSize, central::kUncompressedSize, 100000);
    const Extraction e = ExtractFirst(a.bytes);
    EXPECT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.extract, ZipResult::WriteFailed);
}

TEST_F(ZipReaderTest, ShortSystemReadsChangeNothing) {
    const Bytes data = SampleText(100000);
    // Set before the archive is written and read. The output must still be identical, so short
    // reads from the system must not shorten or shift the data.
    platform::fault::ShortReads(7);
    const Extraction e = ExtractFirst(Single("content.xml", data, 8).bytes);
    EXPECT_EQ(e.extract, ZipResult::Ok);
    EXPECT_TRUE(e.out == data);
}

TEST_F(ZipReaderTest, FailedWriteIsWriteFailedAndLeavesThePartialFile) {
    const Bytes data = SampleText(100000);
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(Single("content.xml", data, 8).bytes)), ZipResult::Ok);
    ZipItemInfo info;
    ASSERT_EQ(reader.GetItemInfo(0, info), ZipResult::Ok);
    // The third write fails. After Reset, the output holds 2 × 16384 bytes, what was written
    // before the failure, and the file is left in place.
    platform::fault::FailNthWrite(3);
    EXPECT_EQ(reader.ExtractItem(0, Out()), ZipResult::WriteFailed);
    platform::fault::Reset();
    const auto out = ReadFileBytes(Out());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 2 * 16384u);
    // A failed read of the member data is a failure too.
    platform::fault::FailNthRead(2);  // the local header check, then the first data chunk
    // A failed read also gives WriteFailed, so the code does not show whether reading or writing
    // failed.
    EXPECT_EQ(reader.ExtractItem(0, Out(L"out2.bin")), ZipResult::WriteFailed);
}

// ---------------------------------------------------------------------------------------
// Attributes

struct AttributeCase {
    // external is taken from the central record. In every row the result has 0x80 set, and bit
    // 0x01 (read-only) is set exactly when the owner write bit 0x0080 of the upper half is clear
    // or the DOS bit 0x01 is set: 0x81A4 has the write bit and 0x8124 lacks it.
    std::uint32_t external;
    std::uint32_t expected;
};

std::ostream& operator<<(std::ostream& os, const AttributeCase& c) {
    return os << std::hex << "0x" << c.external << " -> 0x" << c.expected;
}

const AttributeCase kAttributeCases[] = {
    {0x00000000, 0x81},  // no write permission: read-only
    {0x81A40000, 0x80},  // regular file, rw-r--r--
    {0x81240000, 0x81},  // regular file, r--r--r--
    {0x00800001, 0x81},  // DOS read-only bit
    {0x00800020, 0xA0},  // archive
    {0x00800002, 0x82},  // hidden
    {0x00800004, 0x84},  // system
    {0x00000010, 0x91},  // DOS folder
    {0x41ED0000, 0x90},  // folder, rwxr-xr-x
};

class Attributes : public ZipReaderTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(Attributes, AreMappedAndGiveTheOutputsReadOnlyState) {
    const Extraction e = ExtractFirst(Single("f", ToBytes("x"), 0, GetParam().external).bytes);
    ASSERT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.item.attributes, GetParam().expected);
    EXPECT_EQ(e.extract, ZipResult::Ok);
    // Folder items make no output file, so only file items are checked on disk, where bit 0x01 of
    // the expected value must match the output's read-only state.
    if ((GetParam().expected & platform::kAttrFolder) == 0) {
        ASSERT_TRUE(platform::IsRegularFile(Out()));
        EXPECT_EQ(platform::IsReadOnly(Out()), (GetParam().expected & 1) != 0);
    }
}

INSTANTIATE_TEST_SUITE_P(External, Attributes, ::testing::ValuesIn(kAttributeCases));

TEST_F(ZipReaderTest, FolderItemIsMadeUnderTheCurrentDirectory) {
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"work")));
    ScopedCurrentDirectory work(dir_.Join(L"work"));
    // The folder is named by the item "Pictures/thumbs/" with folder mode 0x41ED, and is made
    // under the current directory, work.
    const Extraction e = ExtractFirst(Single("Pictures/thumbs/", Bytes{}, 0, 0x41ED0000).bytes);
    EXPECT_EQ(e.extract, ZipResult::Ok);
    EXPECT_TRUE(platform::IsFolder(dir_.Join(L"work/Pictures/thumbs")));
    EXPECT_FALSE(platform::Exists(Out()));  // the output path is not used

    // A folder item that steps up out of the current directory makes nothing.
    const Extraction up = ExtractFirst(Single("../escape/", Bytes{}, 0, 0x10).bytes);
    EXPECT_EQ(up.extract, ZipResult::Ok);
    EXPECT_FALSE(platform::Exists(dir_.Join(L"escape")));
}

// ---------------------------------------------------------------------------------------
// Times

constexpr std::uint16_t kDate2021_03_04 = (41 << 9) | (3 << 5) | 4;
// DOS time layout: hour from bit 11 up, minute in bits 5 to 10, seconds halved in bits 0 to 4, so
// 15 stands for 30 seconds.
constexpr std::uint16_t kTime10_20_30 = (10 << 11) | (20 << 5) | 15;
// The moment those two fields give, in seconds since 1970. The Dos cases expect this for every
// time not taken from the UT block.
constexpr std::int64_t kUnix2021_03_04_102030 = 1614853230;

// Dos expects the moment of the DOS fields, Given expects unix, and Now expects a time between
// readings taken just before and just after the extraction.
enum class When { Dos, Given, Now };

struct TimeExpect {
    When when = When::Dos;
    std::int64_t unix = 0;
};

struct TimeCase {
    const char* what;
    Bytes (*extra)();
    TimeExpect modification, access, creation;
};

std::ostream& operator<<(std::ostream& os, const TimeCase& c) {
    return os << c.what;
}

constexpr TimeExpect kDos{};
constexpr TimeExpect At(std::int64_t unix) {
    return {When::Given, unix};
}
constexpr TimeExpect kNow{When::Now, 0};

// As these cases have it, flag bit 1 gives the modification time, 2 the access time and 4 the
// creation time, and times follow only for the bits set, in that order: flags 6 carry access and
// creation and leave modification to the DOS fields.
const TimeCase kTimeCases[] = {
    {"no extra field", +[] { return Bytes{}; }, kDos, kDos, kDos},
    {"UT with flags 1", +[] { return ExtendedTimestamp(1, {1000000000}); }, At(1000000000), kDos,
     kDos},
    {"UT with flags 7",
     +[] {
         return ExtendedTimestamp(7, {1000000000, 1100000000, 900000000});
     },
     At(1000000000), At(1100000000), At(900000000)},
    {"UT with flags 6",
     +[] {
         return ExtendedTimestamp(6, {1100000000, 900000000});
     },
     kDos, At(1100000000), At(900000000)},
    {"UT after an unknown 200-byte block",
     +[] { return Concat(ExtraBlock(0x7777, Bytes(200, 0x55)), ExtendedTimestamp(1, {12345})); },
     At(12345), kDos, kDos},
    {"UT with flags 7 and room for one time only",
     +[] {
         Bytes b = ExtendedTimestamp(7, {1000000000, 1, 2});
         // Cutting 8 bytes leaves room for the first of the three times only, so access and
         // creation fall back to the DOS fields.
         b.resize(b.size() - 8);
         return b;
     },
     At(1000000000), kDos, kDos},
    {"an unknown block running past the field",
     +[] {
         Bytes b = ExtraBlock(0x7777, Bytes(4, 0));
         // The unknown block's length becomes 400, past the end of the field, so the UT block
         // after it is not reached and every time falls back to the DOS fields.
         Set16(b, 2, 400);
         return Concat(b, ExtendedTimestamp(1, {5}));
     },
     kDos, kDos, kDos},
    {"a time half a day before 1970", +[] { return ExtendedTimestamp(1, {-43200}); }, At(-43200),
     kDos, kDos},
    {"a time a day before 1970", +[] { return ExtendedTimestamp(1, {-86400}); }, kNow, kDos, kDos},
};

class Times : public ZipReaderTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(Times, ComeFromTheDosFieldsAndTheLocalTimestamp) {
    Member m;
    m.name = "t.xml";
    m.data = ToBytes("time");
    m.date = kDate2021_03_04;
    m.time = kTime10_20_30;
    m.localExtra = GetParam().extra();
    // before and after bracket the extraction for the Now cases.
    const platform::FileTime before = platform::CurrentSystemTime();
    const Extraction e = ExtractFirst(BuildArchive({m}).bytes);
    const platform::FileTime after = platform::CurrentSystemTime();
    ASSERT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.extract, ZipResult::Ok);

    auto check = [&](const TimeExpect& x, platform::FileTime got, const char* which) {
        SCOPED_TRACE(which);
        switch (x.when) {
            case When::Dos:
                EXPECT_EQ(got, Unix(kUnix2021_03_04_102030));
                break;
            case When::Given:
                EXPECT_EQ(got, Unix(x.unix));
                break;
            case When::Now:
                EXPECT_GE(got, before);
                EXPECT_LE(got, after);
                break;
        }
    };
    check(GetParam().modification, e.item.modificationTime, "modification");
    check(GetParam().access, e.item.accessTime, "access");
    check(GetParam().creation, e.item.creationTime, "creation");
}

INSTANTIATE_TEST_SUITE_P(LocalExtra, Times, ::testing::ValuesIn(kTimeCases));

TEST_F(ZipReaderTest, InvalidDosDateGivesTheStartOf1980) {
    Member m;
    m.name = "t.xml";
    m.date = (41 << 9) | (0 << 5) | 4;  // month 0
    m.time = kTime10_20_30;
    const Extraction e = ExtractFirst(BuildArchive({m}).bytes);
    ASSERT_EQ(e.info, ZipResult::Ok);
    // 315532800 seconds is the start of 1980, the result for both the modification and the access
    // time.
    EXPECT_EQ(e.item.modificationTime, Unix(315532800));
    EXPECT_EQ(e.item.accessTime, Unix(315532800));
}

TEST_F(ZipReaderTest, OutputFileCarriesTheItemTimes) {
    Member m;
    m.name = "t.xml";
    m.data = ToBytes("time");
    m.externalAttributes = 0x81A40000;
    // Flags 3 carry a modification and an access time. ExtractItem is called with no GetItemInfo
    // first, so extraction finds the times itself.
    m.localExtra = ExtendedTimestamp(3, {1000000000, 1100000000});
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(BuildArchive({m}).bytes)), ZipResult::Ok);
    ASSERT_EQ(reader.ExtractItem(0, Out()), ZipResult::Ok);
    platform::File out = platform::File::OpenRead(Out());
    platform::File::Info info;
    ASSERT_TRUE(out.GetInfo(info));
    EXPECT_EQ(info.lastWrite, Unix(1000000000));
    EXPECT_EQ(info.lastAccess, Unix(1100000000));
}

// ---------------------------------------------------------------------------------------
// Output paths

TEST_F(ZipReaderTest, AbsolutePathInAMissingFolderIsCannotOpen) {
    const Extraction e =
        ExtractFirst(OneStored(), L"missing" + std::wstring(1, platform::kSep) + L"a.txt");
    EXPECT_EQ(e.extract, ZipResult::CannotOpen);
    // Nothing is made under the current directory (the test's folder) either: on Windows an
    // absolute path begins with a drive, which is no folder to make there.
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir_.Path(), entries));
    // Only in.zip: neither the missing folder nor any part of the path was made.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"in.zip");
}

TEST_F(ZipReaderTest, RelativeFoldersAreMadeUnderTheCurrentDirectory) {
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(OneStored())), ZipResult::Ok);
    // sub, x and x/y do not exist beforehand; they are made under the current directory, the
    // test's folder.
    EXPECT_EQ(reader.ExtractItem(0, L"sub/a.txt"), ZipResult::Ok);
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"sub/a.txt")), ToBytes("hello"));
    EXPECT_EQ(reader.ExtractItem(0, L"x/y/b.txt"), ZipResult::Ok);
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"x/y/b.txt")), ToBytes("hello"));
}

TEST_F(ZipReaderTest, RelativePathsThatStepUpMakeNoFolder) {
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"work")));
    ASSERT_TRUE(platform::CreateFolder(dir_.Join(L"work/sub")));
    ScopedCurrentDirectory work(dir_.Join(L"work"));
    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(OneStored())), ZipResult::Ok);
    // The file goes where the path says.
    EXPECT_EQ(reader.ExtractItem(0, L"sub/../../up.txt"), ZipResult::Ok);
    // From work, "sub/../../" leads to the test's folder.
    EXPECT_EQ(ReadFileBytes(dir_.Join(L"up.txt")), ToBytes("hello"));
    // A folder that is missing is not made for such a path. Windows takes "x/.." out of a
    // path by its text before it looks for any folder, so there the file is written all the
    // same.
#ifdef _WIN32
    EXPECT_EQ(reader.ExtractItem(0, L"new/../../up2.txt"), ZipResult::Ok);
#else
    EXPECT_EQ(reader.ExtractItem(0, L"new/../../up2.txt"), ZipResult::CannotOpen);
#endif
    EXPECT_FALSE(platform::Exists(dir_.Join(L"work/new")));
}

TEST_F(ZipReaderTest, ExistingReadOnlyFileIsKeptAndWritableOneReplaced) {
    ASSERT_TRUE(WriteFileBytes(Out(L"ro.txt"), ToBytes("keep me")));
    ASSERT_TRUE(platform::SetReadOnly(Out(L"ro.txt")));
    ASSERT_TRUE(WriteFileBytes(Out(L"rw.txt"), ToBytes("a much longer old content")));

    ZipReader reader;
    ASSERT_EQ(reader.Open(WriteArchive(OneStored())), ZipResult::Ok);
    // An existing read-only output is not overwritten: the result is CannotOpen and the old
    // content stays.
    EXPECT_EQ(reader.ExtractItem(0, Out(L"ro.txt")), ZipResult::CannotOpen);
    EXPECT_EQ(ReadFileBytes(Out(L"ro.txt")), ToBytes("keep me"));
    EXPECT_EQ(reader.ExtractItem(0, Out(L"rw.txt")), ZipResult::Ok);
    // A writable output is replaced in full; nothing of its longer old content is left after
    // "hello".
    EXPECT_EQ(ReadFileBytes(Out(L"rw.txt")), ToBytes("hello"));
}

// ---------------------------------------------------------------------------------------
// Names

TEST_F(ZipReaderTest, NamesComeFromTheAnsiCodePageAndEndAtNul) {
    // Each of the bytes 0xE9 and 0x81 must become a single wide character, U+00E9 and U+0081.
    const Extraction e = ExtractFirst(Single("caf\xe9\x81.xml", ToBytes("n"), 0).bytes);
    ASSERT_EQ(e.info, ZipResult::Ok);
    EXPECT_EQ(e.item.name, L"caf\u00e9\u0081.xml");

    // The explicit length 3 keeps the NUL inside the stored name; the name read back ends at it.
    const Extraction nul = ExtractFirst(Single(std::string("a\0b", 3), ToBytes("n"), 0).bytes);
    ASSERT_EQ(nul.info, ZipResult::Ok);
    EXPECT_EQ(nul.item.name, L"a");
}

// 260 bytes is the longest name the salvage takes from a local header: a deflated member
// of that name must come out of its one-member archive.
TEST_F(ZipReaderTest, NameOf260BytesIsWholeAndLongerIsRefused) {
    const Extraction whole = ExtractFirst(Single(std::string(260, 'n'), ToBytes("n"), 0).bytes);
    ASSERT_EQ(whole.info, ZipResult::Ok);
    EXPECT_EQ(whole.item.name, std::wstring(260, L'n'));
    EXPECT_EQ(whole.extract, ZipResult::Ok);

    const Extraction refused =
        ExtractFirst(Single(std::string(261, 'n'), ToBytes("n"), 0).bytes, L"out2.bin");
    EXPECT_EQ(refused.info, ZipResult::Corrupt);
    EXPECT_EQ(refused.extract, ZipResult::WriteFailed);
    EXPECT_FALSE(refused.out.has_value());
}

TEST_F(ZipReaderTest, LongNameAfterAShortOneIsNotMixedWithIt) {
    Member shortName;
    shortName.name = "short.xml";
    Member longName;
    longName.name = std::string(300, 'L');
    ZipReader reader;
    // The second member's 300-byte name follows a 9-byte one. It must give Corrupt and no output,
    // not a name made of both.
    ASSERT_EQ(reader.Open(WriteArchive(BuildArchive({shortName, longName}).bytes)), ZipResult::Ok);
    ZipItemInfo info;
    ASSERT_EQ(reader.GetItemInfo(0, info), ZipResult::Ok);
    ZipItemInfo second;
    EXPECT_EQ(reader.GetItemInfo(1, second), ZipResult::Corrupt);
    EXPECT_EQ(reader.ExtractItem(1, Out()), ZipResult::WriteFailed);
    EXPECT_FALSE(platform::Exists(Out()));
}

// ---------------------------------------------------------------------------------------
// Damaged archives of every shape: no crash, no stray result codes.

Archive SmallDocument() {
    Member mimetype;
    mimetype.name = "mimetype";
    mimetype.data = ToBytes("application/vnd.oasis.opendocument.text");
    mimetype.method = 0;
    Member content;
    content.name = "content.xml";
    content.data = SampleText(400);
    content.useDescriptor = true;
    content.localExtra = ExtendedTimestamp(1, {1000000000});
    Member picture;
    picture.name = "Pictures/p.png";
    picture.data = SampleText(100, 3);
    picture.externalAttributes = 0x81A40000;
    return BuildArchive({mimetype, content, picture});
}

class Damaged : public ZipReaderTest {
protected:
    // Runs every operation on every item; checks that only sane codes come back and that
    // no output is longer than its item says.
    void ReadEverything(const Bytes& bytes, std::optional<ZipResult> expectedOpen = {}) {
        ZipReader reader;
        const ZipResult open = reader.Open(WriteArchive(bytes));
        ASSERT_TRUE(IsOneOf(open, {ZipResult::Ok, ZipResult::IoError, ZipResult::BadArchive}))
            << testsupport::ZipResultName(open);
        if (expectedOpen) {
            ASSERT_EQ(open, *expectedOpen);
        }
        if (open != ZipResult::Ok) {
            return;
        }
        // Indexes 0 to 3 cover the three items of SmallDocument and one index past the end, for
        // which BadArgument is among the allowed codes.
        for (int i = 0; i < 4; ++i) {
            ZipItemInfo info;
            const ZipResult r = reader.GetItemInfo(i, info);
            ASSERT_TRUE(IsOneOf(r, {ZipResult::Ok, ZipResult::Corrupt, ZipResult::ReadFailed,
                                    ZipResult::BadArgument}))
                << testsupport::ZipResultName(r);
            // Removed before each extraction, so a file left by an earlier item is not read back
            // as this one's.
            Remove(Out());
            const ZipResult x = reader.ExtractItem(i, Out());
            ASSERT_TRUE(IsOneOf(x, {ZipResult::Ok, ZipResult::WriteFailed, ZipResult::CannotOpen,
                                    ZipResult::BadArgument}))
                << testsupport::ZipResultName(x);
            if (r == ZipResult::Ok && x == ZipResult::Ok) {
                const auto out = ReadFileBytes(Out());
                if (out) {
                    // No output may be longer than the recorded uncompressed size, the cap seen in
                    // the MemberData cases.
                    EXPECT_LE(out->size(), info.uncompressedSize);
                }
            }
        }
    }
};

TEST_F(Damaged, ArchiveCutAtAnyLengthDoesNotOpen) {
    const Bytes whole = SmallDocument().bytes;
    // Every prefix, from empty up to one byte short, must give IoError, since the 22-byte end
    // record at the end is never whole.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        ZipReader reader;
        ASSERT_EQ(reader.Open(WriteArchive(Slice(whole, 0, n))), ZipResult::IoError) << n;
    }
}

TEST_F(Damaged, MemberDataCutAtAnyLengthBeforeAnIntactDirectory) {
    // The directory and end record survive, moved up behind whatever is left of the
    // members: every local header offset from the cut on points at the wrong bytes or
    // past the end of the file.
    const Archive a = SmallDocument();
    const Bytes tail = Slice(a.bytes, a.centralDirectory, a.bytes.size());
    for (std::size_t n = 0; n < a.centralDirectory; ++n) {
        SCOPED_TRACE(n);
        Bytes b = Concat(Slice(a.bytes, 0, n), tail);
        // The end record's directory offset is set to n, where the directory now starts, so Open
        // must succeed for every cut.
        Set32(b, b.size() - endrec::kFixedSize + endrec::kCentralOffset,
              static_cast<std::uint32_t>(n));
        ReadEverything(b, ZipResult::Ok);
    }
}

TEST_F(Damaged, AnySingleByteOverwritten) {
    const Bytes whole = SmallDocument().bytes;
    for (std::size_t pos = 0; pos < whole.size(); ++pos) {
        // Each position is set once to 0x00 and once to 0xFF. No particular result is expected,
        // only codes from the allowed sets.
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xff}}) {
            SCOPED_TRACE(testing::Message() << "byte " << pos << " = " << int(v));
            Bytes b = whole;
            b[pos] = v;
            ReadEverything(b);
        }
    }
}

}  // namespace
