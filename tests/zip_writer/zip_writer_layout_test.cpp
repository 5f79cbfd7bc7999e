// The bytes ZipWriter writes, checked field by field on small archives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "tests/zip_writer/writer_test_util.h"
#include "zip/zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Get16;
using testsupport::Get32;
using testsupport::ToBytes;
using writertest::FindRecords;
using writertest::WriteArchive;
using zip::ZipResult;
using zip::ZipWriter;

namespace c = testsupport::central;
namespace e = testsupport::endrec;
namespace l = testsupport::local;

// Copies n bytes starting at pos into a string, so names and extra-field ids compare as text; the
// caller keeps pos + n within b, since nothing here checks the range.
std::string Slice(const Bytes& b, std::size_t pos, std::size_t n) {
    return std::string(b.begin() + pos, b.begin() + pos + n);
}

// The local header at the start of the archive of an empty stored member (or a folder entry)
// named `name`: no flags, no method, no CRC-32 and no sizes, the extended timestamp after the
// name.
void ExpectEmptyStoredLocalHeader(const Bytes& a, const std::string& name) {
    // Every offset here counts from byte 0, so the helper checks only the archive's first member;
    // both callers pass an archive whose first entry is empty and stored.
    EXPECT_EQ(Get16(a, l::kFlags), 0) << "local flags";
    EXPECT_EQ(Get16(a, l::kMethod), 0) << "local method";
    EXPECT_EQ(Get32(a, l::kCrc), 0u) << "local CRC-32";
    EXPECT_EQ(Get32(a, l::kCompressedSize), 0u) << "local compressed size";
    EXPECT_EQ(Get32(a, l::kUncompressedSize), 0u) << "local uncompressed size";
    EXPECT_EQ(Get16(a, l::kNameLength), name.size()) << "local name length";
    // 17 is the 4-byte id and size of the extended timestamp ("UT") plus its 13 data bytes: one
    // flag byte and three 4-byte times.
    EXPECT_EQ(Get16(a, l::kExtraLength), 17) << "local extra length";
    // The name starts right after the 30-byte fixed part of the local header.
    EXPECT_EQ(Slice(a, 30, name.size()), name) << "local name";
}

// dir_ is declared before archive_, so it is built first and archive_'s initializer can join a
// path inside it; each test gets a folder of its own.
class ZipWriterLayout : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
    std::wstring archive_ = dir_.Join(L"out.zip");
};

TEST_F(ZipWriterLayout, ArchiveWithoutMembersIsTheEndRecordAlone) {
    const Bytes a = WriteArchive(dir_, archive_, {});
    // 22 bytes is the end record with an empty comment: no local headers and no central records at
    // all.
    ASSERT_EQ(a.size(), 22u);
    EXPECT_EQ(Get32(a, 0), testsupport::kEndRecordSig) << "signature";
    EXPECT_EQ(Get16(a, e::kThisDisk), 0) << "number of this disk";
    EXPECT_EQ(Get16(a, e::kCentralDisk), 0) << "disk of the central directory";
    EXPECT_EQ(Get16(a, e::kEntriesThisDisk), 0) << "entries on this disk";
    EXPECT_EQ(Get16(a, e::kTotalEntries), 0) << "total entries";
    EXPECT_EQ(Get32(a, e::kCentralSize), 0u) << "central directory size";
    EXPECT_EQ(Get32(a, e::kCentralOffset), 0u) << "central directory offset";
    EXPECT_EQ(Get16(a, e::kCommentLength), 0) << "comment length";
}

TEST_F(ZipWriterLayout, EmptyStoredMemberHasEveryFieldInPlace) {
    const std::string name = "empty.zip";
    const std::size_t n = name.size();
    const Bytes a = WriteArchive(dir_, archive_, {{L"empty.zip", {}}});
    // With n = 9: local header 30 + 9 + 17 = 56 with no data after it, central record 46 + 9 + 9 =
    // 64, end record 22, so 142 bytes in all; the ".zip" suffix keeps the member stored.
    ASSERT_EQ(a.size(), 30 + n + 17 + 46 + n + 9 + 22);

    // Local header at 0.
    EXPECT_EQ(Get32(a, 0), testsupport::kLocalHeaderSig) << "local signature";
    EXPECT_EQ(Get16(a, l::kVersion), 20) << "local version needed";
    ExpectEmptyStoredLocalHeader(a, name);
    // ut is where the local extra field starts, right after the name.
    const std::size_t ut = 30 + n;
    EXPECT_EQ(Slice(a, ut, 2), "UT") << "local extra id";
    EXPECT_EQ(Get16(a, ut + 2), 13) << "local extra data size";
    // Flag 0x07 announces modification, access and creation times, which fill the 13 data bytes.
    EXPECT_EQ(a[ut + 4], 0x07) << "local extra flags";

    // Central record right after the member.
    const std::size_t cd = 47 + n;
    // cd = 47 + n is 30 + n + 17: no data lies between the empty member's header and its central
    // record.
    EXPECT_EQ(Get32(a, cd), testsupport::kCentralRecordSig) << "central signature";
    EXPECT_EQ(Get16(a, cd + c::kFlags), 0) << "central flags";
    EXPECT_EQ(Get16(a, cd + c::kMethod), 0) << "central method";
    EXPECT_EQ(Get32(a, cd + c::kCrc), 0u) << "central CRC-32";
    EXPECT_EQ(Get32(a, cd + c::kCompressedSize), 0u) << "central compressed size";
    EXPECT_EQ(Get32(a, cd + c::kUncompressedSize), 0u) << "central uncompressed size";
    EXPECT_EQ(Get16(a, cd + c::kNameLength), n) << "central name length";
    EXPECT_EQ(Get32(a, cd + c::kLocalHeaderOffset), 0u) << "local header offset";
    EXPECT_EQ(Slice(a, cd + 46, n), name) << "central name";

    // The central record ends in a 9-byte extra: the id and size, one flag byte and the
    // modification time.
    const std::size_t end = cd + 46 + n + 9;
    EXPECT_EQ(Get32(a, end), testsupport::kEndRecordSig) << "end signature";
    EXPECT_EQ(Get16(a, end + e::kEntriesThisDisk), 1) << "entries on this disk";
    EXPECT_EQ(Get16(a, end + e::kTotalEntries), 1) << "total entries";
    EXPECT_EQ(Get32(a, end + e::kCentralSize), 46 + n + 9) << "central directory size";
    EXPECT_EQ(Get32(a, end + e::kCentralOffset), cd) << "central directory offset";
}

TEST_F(ZipWriterLayout, DeflatedMemberHasEveryFieldInPlace) {
    const Bytes content = writertest::ProseBytes(5000);
    const Bytes a = WriteArchive(dir_, archive_, {{L"content.xml", content}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    const std::size_t lh = records.members[0].local;
    const std::size_t cd = records.members[0].central;
    const std::size_t n = 11;
    const std::uint32_t crc = testsupport::Crc32(content);
    // The only member's header sits at offset 0, so lh-relative and absolute offsets coincide.
    ASSERT_EQ(lh, 0u);

    EXPECT_EQ(Get16(a, lh + l::kVersion), 20) << "local version needed";
    // With method 8, flag bits 1 and 2 give the deflate option, and 0x0002 sets bit 1 alone; bit 3
    // is clear, so the CRC and sizes must stand in the local header and no data descriptor follows
    // the data.
    EXPECT_EQ(Get16(a, lh + l::kFlags), 0x0002) << "local flags";
    EXPECT_EQ(Get16(a, lh + l::kMethod), 8) << "local method";
    EXPECT_EQ(Get32(a, lh + l::kCrc), crc) << "local CRC-32";
    const std::uint32_t packed = Get32(a, lh + l::kCompressedSize);
    // ProseBytes deflates well, so 5000 bytes must shrink; the exact size is left to the deflater
    // and read back as packed.
    EXPECT_LT(packed, content.size()) << "local compressed size";
    EXPECT_EQ(Get32(a, lh + l::kUncompressedSize), content.size()) << "local uncompressed size";
    EXPECT_EQ(Get16(a, lh + l::kNameLength), n) << "local name length";
    EXPECT_EQ(Get16(a, lh + l::kExtraLength), 17) << "local extra length";
    EXPECT_EQ(Slice(a, lh + 30 + n, 2), "UT") << "local extra id";
    EXPECT_EQ(Get16(a, lh + 30 + n + 2), 13) << "local extra data size";
    EXPECT_EQ(a[lh + 30 + n + 4], 0x07) << "local extra flags";

    // 30 + 11 + 17 + packed: the central directory starts right after the only member's data, with
    // no descriptor or padding between.
    EXPECT_EQ(cd, 30 + n + 17 + packed) << "central directory follows the data";
    EXPECT_EQ(a[cd + c::kVersionMadeBy], 0x17) << "version made by, low byte";
    EXPECT_EQ(a[cd + c::kVersionMadeBy + 1], 0x0B) << "version made by, high byte";
    EXPECT_EQ(Get16(a, cd + c::kVersionNeeded), 20) << "central version needed";
    EXPECT_EQ(Get16(a, cd + c::kFlags), 0x0002) << "central flags";
    EXPECT_EQ(Get16(a, cd + c::kMethod), 8) << "central method";
    EXPECT_EQ(Get16(a, cd + c::kTime), Get16(a, lh + l::kTime)) << "central DOS time";
    EXPECT_EQ(Get16(a, cd + c::kDate), Get16(a, lh + l::kDate)) << "central DOS date";
    EXPECT_EQ(Get32(a, cd + c::kCrc), crc) << "central CRC-32";
    EXPECT_EQ(Get32(a, cd + c::kCompressedSize), packed) << "central compressed size";
    EXPECT_EQ(Get32(a, cd + c::kUncompressedSize), content.size()) << "central uncompressed size";
    EXPECT_EQ(Get16(a, cd + c::kNameLength), n) << "central name length";
    // 9 rather than 17: the central copy of the extended timestamp keeps the 0x07 flag but holds
    // only the modification time, so its data size is 5.
    EXPECT_EQ(Get16(a, cd + c::kExtraLength), 9) << "central extra length";
    EXPECT_EQ(Get16(a, cd + c::kCommentLength), 0) << "central comment length";
    EXPECT_EQ(Get16(a, cd + c::kDiskStart), 0) << "disk number start";
    EXPECT_EQ(Get16(a, cd + c::kInternalAttributes), 0) << "internal attributes";
    EXPECT_EQ(Get32(a, cd + c::kLocalHeaderOffset), 0u) << "local header offset";
    EXPECT_EQ(Slice(a, cd + 46 + n, 2), "UT") << "central extra id";
    EXPECT_EQ(Get16(a, cd + 46 + n + 2), 5) << "central extra data size";
    EXPECT_EQ(a[cd + 46 + n + 4], 0x07) << "central extra flags";
    // The modification time sits 5 bytes into either extra field, after the id, the size and the
    // flag byte; both copies must agree.
    EXPECT_EQ(Get32(a, cd + 46 + n + 5), Get32(a, lh + 30 + n + 5)) << "central modification time";
}

TEST_F(ZipWriterLayout, NameIsStoredInWindows1252WithSlashes) {
    // é and € exist in Windows-1252 (0xE9, 0x80); the CJK character does not and
    // becomes '?'.
    const Bytes a =
        WriteArchive(dir_, archive_, {{L"Pictures\\caf\u00e9\u20ac\\\u4e2d.png", ToBytes("x")}});
    // Byte count: "Pictures/" 9, "caf" 3, the two Windows-1252 bytes, "/", "?" and ".png" 4 make
    // 20 bytes, with every backslash turned into '/'.
    const std::string expected = "Pictures/caf\xE9\x80/?.png";
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    // The first member's local name lies at offset 30; the central name comes from FindRecords.
    EXPECT_EQ(Get16(a, l::kNameLength), expected.size()) << "local name length";
    EXPECT_EQ(Slice(a, 30, expected.size()), expected) << "local name";
    EXPECT_EQ(records.members[0].name, expected) << "central name";
}

TEST_F(ZipWriterLayout, NameOf259BytesIsKeptWhole) {
    std::wstring name(258, L'n');
    // 258 + 1 = 259 bytes once converted, since the CJK character becomes a single '?'; the
    // lifecycle tests refuse a 260-byte name, so 259 is the longest accepted.
    name += L'\u4e2d';  // one byte once converted
    const Bytes a = WriteArchive(dir_, archive_, {{name, ToBytes("x")}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    EXPECT_EQ(records.members[0].name, std::string(258, 'n') + "?");
}

// ---------------------------------------------------------------------------------------
// Stored or deflated, by the suffix after the last '.' of the whole name.

struct SuffixCase {
    const wchar_t* name;
    // 0 for stored, 8 for deflated.
    std::uint16_t method;
};

// gtest prints a failing case's parameter through this; the wide name is turned into the
// platform's narrow form first.
std::ostream& operator<<(std::ostream& os, const SuffixCase& s) {
    return os << platform::ToNative(s.name) << " -> method " << s.method;
}

// Inherits the fixture's temp folder and archive path, so each name case writes its own out.zip.
class ZipWriterSuffix : public ZipWriterLayout, public ::testing::WithParamInterface<SuffixCase> {};

TEST_P(ZipWriterSuffix, ChoosesTheMethod) {
    // 3000 bytes of prose would shrink under deflate, so a stored result comes from the suffix
    // rule alone.
    const Bytes content = writertest::ProseBytes(3000);
    const Bytes a = WriteArchive(dir_, archive_, {{GetParam().name, content}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    const std::uint16_t method = GetParam().method;
    // Only deflated members carry bit 1 of the flags; stored ones carry no flag bits here.
    const std::uint16_t flags = method == 8 ? 0x0002 : 0x0000;
    EXPECT_EQ(Get16(a, l::kMethod), method) << "local method";
    EXPECT_EQ(Get16(a, records.members[0].central + c::kMethod), method) << "central method";
    EXPECT_EQ(Get16(a, l::kFlags), flags) << "local flags";
    EXPECT_EQ(Get16(a, records.members[0].central + c::kFlags), flags) << "central flags";
    // A stored member's data must be the source bytes verbatim, starting where FindRecords placed
    // them.
    if (method == 0) {
        EXPECT_EQ(Bytes(a.begin() + records.members[0].data,
                        a.begin() + records.members[0].data + content.size()),
                  content)
            << "stored data";
    }
}

// The cases set the rule: the suffix after the last '.' is matched regardless of case ("a.Z",
// "Dir\\a.TgZ") and must equal a listed suffix exactly ("a.zipx", "a.zip.txt" deflate); a name
// with no '.' ("zip"), an empty suffix ("a.") or a '.' only in a folder part, after either slash
// ("dir.gz/file"), deflates; ".zip", with nothing before the dot, is stored.
const SuffixCase kSuffixCases[] = {
    {L"a.Z", 0},   {L"a.z", 0},        {L"a.zip", 0},       {L"a.ZIP", 0},        {L".zip", 0},
    {L"a.zoo", 0}, {L"a.arc", 0},      {L"a.lzh", 0},       {L"a.arj", 0},        {L"a.gz", 0},
    {L"a.tgz", 0}, {L"Dir\\a.TgZ", 0}, {L"a.zip.txt", 8},   {L"a.zipx", 8},       {L"a.tar", 8},
    {L"zip", 8},   {L"mimetyp", 8},    {L"dir.gz/file", 8}, {L"dir.gz\\file", 8}, {L"a.", 8},
};

INSTANTIATE_TEST_SUITE_P(Names, ZipWriterSuffix, ::testing::ValuesIn(kSuffixCases));

// ---------------------------------------------------------------------------------------

TEST_F(ZipWriterLayout, ExternalAttributesFollowTheReadOnlyBit) {
    const std::wstring writable = writertest::WriteSource(dir_, L"w", ToBytes("w"));
    const std::wstring readOnly = writertest::WriteSource(dir_, L"r", ToBytes("r"));
    // Only the second source is made read-only; the first keeps its default permissions.
    ASSERT_TRUE(platform::SetReadOnly(readOnly));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    // Adding the writable source first makes it members[0] in central-directory order.
    ASSERT_EQ(writer.AddFile(L"writable", writable), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"read-only", readOnly), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    const Bytes a = writertest::ReadArchive(archive_);
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 2u);
    // A plain file carries the archive bit (0x20); the mode is a regular file, owner read
    // and write, never owner execute.
    EXPECT_EQ(Get32(a, records.members[0].central + c::kExternalAttributes), 0x81800020u)
        << "external attributes, writable";
    // Read-only gives mode 0100400 (0x8100), owner write dropped, and adds the DOS read-only bit
    // 0x01 to 0x20.
    EXPECT_EQ(Get32(a, records.members[1].central + c::kExternalAttributes), 0x81000021u)
        << "external attributes, read-only";
}

TEST_F(ZipWriterLayout, ThreeMembersAddUpInTheEndRecord) {
    const std::vector<writertest::SourceMember> members = {
        {L"mimetype", ToBytes("application/vnd.oasis.opendocument.text")},
        {L"Pictures\\a.png", writertest::NoiseBytes(20000)},
        {L"Basic\\b.zip", writertest::ProseBytes(1000)},
    };
    const Bytes a = WriteArchive(dir_, archive_, members);
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 3u);
    const std::size_t end = records.end;
    EXPECT_EQ(Get16(a, end + e::kEntriesThisDisk), 3) << "entries on this disk";
    EXPECT_EQ(Get16(a, end + e::kTotalEntries), 3) << "total entries";

    std::size_t names = 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& m = records.members[i];
        const std::size_t n = Get16(a, m.central + c::kNameLength);
        EXPECT_EQ(m.local, offset) << "local header offset of member " << i;
        // CRC, compressed size and uncompressed size are three adjacent 32-bit fields, at 0, 4 and
        // 8 from the CRC, in both the local and the central layout.
        for (const std::size_t field : {std::size_t{0}, std::size_t{4}, std::size_t{8}}) {
            EXPECT_EQ(Get32(a, m.local + l::kCrc + field), Get32(a, m.central + c::kCrc + field))
                << "local and central CRC and sizes of member " << i;
        }
        names += n;
        // The mimetype member, first, carries no extra field.
        offset += 30 + n + (i == 0 ? 0 : 17) + Get32(a, m.central + c::kCompressedSize);
    }
    // Three central records of 46 bytes plus a 9-byte extra for the two members after mimetype: 46
    // * 3 + 9 * 2 = 156 = 46 + 2 * 55, plus the names' 8 + 14 + 11 = 33 bytes.
    EXPECT_EQ(Get32(a, end + e::kCentralSize), 46 + 2 * 55 + names) << "central directory size";
    EXPECT_EQ(Get32(a, end + e::kCentralOffset), offset) << "central directory offset";
}

// The package's type member goes first, stored, without extra field, so that its type
// stands at a fixed place in the file's first bytes; elsewhere it is a member like any other.
TEST_F(ZipWriterLayout, MimetypeFirstIsStoredWithoutExtraField) {
    const std::string type = "application/vnd.oasis.opendocument.text";
    const Bytes a = WriteArchive(dir_, archive_,
                                 {{L"mimetype", ToBytes(type)},
                                  {L"content.xml", writertest::ProseBytes(3000)},
                                  {L"Object 1\\mimetype", ToBytes(type)}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 3u);
    const std::size_t cd = records.members[0].central;
    EXPECT_EQ(Get32(a, 0), testsupport::kLocalHeaderSig) << "local signature";
    EXPECT_EQ(Get16(a, l::kFlags), 0) << "local flags";
    EXPECT_EQ(Get16(a, l::kMethod), 0) << "local method";
    EXPECT_EQ(Get32(a, l::kCrc), testsupport::Crc32(ToBytes(type))) << "local CRC-32";
    EXPECT_EQ(Get32(a, l::kCompressedSize), type.size()) << "local compressed size";
    EXPECT_EQ(Get32(a, l::kUncompressedSize), type.size()) << "local uncompressed size";
    EXPECT_EQ(Get16(a, l::kNameLength), 8) << "local name length";
    EXPECT_EQ(Get16(a, l::kExtraLength), 0) << "local extra length";
    EXPECT_EQ(Slice(a, 30, 8), "mimetype") << "local name";
    // The type starts at 30 + 8 = 38, uncompressed, so it can be read straight from the file's
    // first bytes.
    EXPECT_EQ(Slice(a, 38, type.size()), type) << "type right after the name";
    // 38 + 39 = 77: the type's 39 bytes and nothing else come before the second local header.
    EXPECT_EQ(records.members[1].local, 38 + type.size()) << "next member";
    EXPECT_EQ(Get16(a, cd + c::kFlags), 0) << "central flags";
    EXPECT_EQ(Get16(a, cd + c::kMethod), 0) << "central method";
    EXPECT_EQ(Get16(a, cd + c::kExtraLength), 0) << "central extra length";
    // 46 + 8 with no 9-byte extra: the first mimetype's central record drops the timestamp too.
    EXPECT_EQ(records.members[1].central, cd + 46 + 8) << "next central record";
    // The other members keep their extended timestamps; a later "mimetype" is deflated.
    EXPECT_EQ(Get16(a, records.members[1].local + l::kExtraLength), 17) << "content extra";
    // "Object 1/mimetype" has no '.', so the suffix rule deflates it; the special form goes to the
    // leading mimetype member only.
    EXPECT_EQ(Get16(a, records.members[2].local + l::kMethod), 8) << "sub-folder mimetype";
    EXPECT_EQ(Get16(a, records.members[2].local + l::kExtraLength), 17) << "its extra";
}

// Flag bit 11 (UTF-8) for names whose bytes are UTF-8 beyond ASCII, as the original had them:
// the stored bytes are the Windows-1252 form of the wide name.
struct NameFlagCase {
    const wchar_t* name;
    // Every name ends in ".zip", so the member is stored and bit 1 stays clear; only bit 11
    // (0x0800) can vary.
    std::uint16_t flags;  // of a stored member
};

class ZipWriterNameFlag : public ZipWriterLayout,
                          public ::testing::WithParamInterface<NameFlagCase> {};

TEST_P(ZipWriterNameFlag, MarksUtf8Names) {
    const Bytes a = WriteArchive(dir_, archive_, {{GetParam().name, ToBytes("x")}});
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    EXPECT_EQ(Get16(a, l::kFlags), GetParam().flags) << "local flags";
    EXPECT_EQ(Get16(a, records.members[0].central + c::kFlags), GetParam().flags)
        << "central flags";
}

// Each wide character maps to the Windows-1252 byte in the hex note, e.g. U+201A to 0x82; a
// well-formed multi-byte UTF-8 sequence sets bit 11, while a cut-short lead byte, an overlong
// form, a surrogate, a lone 0xE9 or pure ASCII leaves it clear.
const NameFlagCase kNameFlagCases[] = {
    {L"Pictures/plain.zip", 0x0000},
    {L"Pictures/caf\u00C3\u00A9.zip", 0x0800},  // C3 A9: U+00E9
    {L"\u00E2\u201A\u00AC.zip", 0x0800},        // E2 82 AC: U+20AC
    {L"\u00F0\u0178\u02DC\u20AC.zip", 0x0800},  // F0 9F 98 80: U+1F600
    {L"Pictures/caf\u00E9.zip", 0x0000},        // E9 alone: Windows-1252
    {L"\u00C3.zip", 0x0000},                    // a lead byte cut short
    {L"\u00C0\u00AF.zip", 0x0000},              // C0 AF: an overlong '/'
    {L"\u00ED\u00A0\u20AC.zip", 0x0000},        // ED A0 80: a surrogate
};

INSTANTIATE_TEST_SUITE_P(Names, ZipWriterNameFlag, ::testing::ValuesIn(kNameFlagCases));

TEST_F(ZipWriterLayout, StoredFileIsNeverDeflated) {
    const Bytes content = writertest::ProseBytes(3000);
    const std::wstring source = writertest::WriteSource(dir_, L"part", content);
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    // AddStoredFile stores whatever the name: AddFile deflates "content.xml", as the
    // deflated-member test shows.
    ASSERT_EQ(writer.AddStoredFile(L"content.xml", source), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    const Bytes a = writertest::ReadArchive(archive_);
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    EXPECT_EQ(Get16(a, l::kMethod), 0) << "local method";
    EXPECT_EQ(Get16(a, l::kFlags), 0) << "local flags";
    EXPECT_EQ(Get16(a, records.members[0].central + c::kMethod), 0) << "central method";
    // The casts give the iterator offsets a signed type.
    EXPECT_EQ(Bytes(a.begin() + static_cast<long>(records.members[0].data),
                    a.begin() + static_cast<long>(records.members[0].data + content.size())),
              content)
        << "data as it was";
}

TEST_F(ZipWriterLayout, FolderEntryIsAnEmptyStoredMemberWithASlash) {
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    // Backslashes become slashes and a trailing '/' is appended; "Object 1/", already ending in
    // '/', gets no second one.
    ASSERT_EQ(writer.AddFolder(L"Configurations2\\toolbar"), ZipResult::Ok);
    ASSERT_EQ(writer.AddFolder(L"Object 1/"), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    const Bytes a = writertest::ReadArchive(archive_);
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 2u);
    const std::string name = "Configurations2/toolbar/";
    const std::size_t n = name.size();
    const std::size_t cd = records.members[0].central;
    // The folder's local header matches an empty stored member's, at offset 0 with n = 24 name
    // bytes.
    ExpectEmptyStoredLocalHeader(a, name);
    // 30 + 24 + 17 = 71: no data follows a folder's header.
    EXPECT_EQ(records.members[1].local, 30 + n + 17) << "next member";
    EXPECT_EQ(records.members[0].name, name) << "central name";
    EXPECT_EQ(Get16(a, cd + c::kMethod), 0) << "central method";
    EXPECT_EQ(Get32(a, cd + c::kCompressedSize), 0u) << "central compressed size";
    // 0x4180 is the Unix mode 040600 (directory, owner read and write); 0x10 is the DOS directory
    // bit, with no archive bit this time.
    EXPECT_EQ(Get32(a, cd + c::kExternalAttributes), 0x41800010u) << "external attributes";
    EXPECT_EQ(records.members[1].name, "Object 1/") << "second name";
    // unzip may be missing where the tests run, and then only the byte checks apply.
    if (writertest::UnzipAvailable()) {
        EXPECT_TRUE(writertest::UnzipTestPasses(archive_));
    }
}

// ---------------------------------------------------------------------------------------
// Times. The tests run in a fixed zone three hours east of UTC without daylight saving, so
// that turning UTC into local time and back shows.

#ifndef _WIN32
// TZ moves the POSIX clock only: on Windows the local time comes from the system's time zone.
struct TimeCase {
    const char* what;
    // Set as both the last-write and the last-access time of the source.
    std::int64_t lastWrite;  // UTC, seconds since 1970
    // dosDate and dosTime are expected in both the local and the central header.
    std::uint16_t dosDate;
    std::uint16_t dosTime;
    // Expected for the local modification time, the local access time and the central modification
    // time.
    std::uint32_t extended;  // modification time of the extended timestamp
};

std::ostream& operator<<(std::ostream& os, const TimeCase& t) {
    return os << t.what;
}

class ZipWriterTimes : public ZipWriterLayout, public ::testing::WithParamInterface<TimeCase> {
protected:
    void SetUp() override {
        // getenv returns null when TZ is unset; nothing is saved then, and TearDown removes the
        // variable again.
        if (const char* tz = std::getenv("TZ")) {
            savedTz_ = tz;
        }
        // POSIX reads "ORD-3" as a zone named ORD three hours ahead of UTC, the minus sign meaning
        // east; the third argument overwrites any value already set.
        setenv("TZ", "ORD-3", 1);
        // tzset makes the C library reread TZ, so local-time conversions follow the new zone.
        tzset();
    }
    // Restores the saved TZ, or unsets it if there was none, then calls tzset again so later tests
    // run in the zone they started with.
    void TearDown() override {
        if (savedTz_) {
            setenv("TZ", savedTz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

TEST_P(ZipWriterTimes, LocalTimeInDosAndExtendedForm) {
    const TimeCase& t = GetParam();
    const std::wstring source = writertest::WriteSource(dir_, L"source", ToBytes("x"));
    // Both times of the source get lastWrite, so the access time in the extended field must match
    // the same expected value.
    ASSERT_TRUE(writertest::SetFileTimes(source, t.lastWrite));
    ZipWriter writer;
    ASSERT_EQ(writer.Create(archive_), ZipResult::Ok);
    ASSERT_EQ(writer.AddFile(L"a", source), ZipResult::Ok);
    ASSERT_EQ(writer.Close(), ZipResult::Ok);
    const Bytes a = writertest::ReadArchive(archive_);
    const auto records = FindRecords(a);
    ASSERT_EQ(records.members.size(), 1u);
    const std::size_t cd = records.members[0].central;
    EXPECT_EQ(Get16(a, l::kDate), t.dosDate) << "local DOS date";
    EXPECT_EQ(Get16(a, l::kTime), t.dosTime) << "local DOS time";
    EXPECT_EQ(Get16(a, cd + c::kDate), t.dosDate) << "central DOS date";
    EXPECT_EQ(Get16(a, cd + c::kTime), t.dosTime) << "central DOS time";
    // The name "a" is one byte: the local extra starts at 31, the modification time 5 bytes into
    // it at 36 and the access time at 40.
    EXPECT_EQ(Get32(a, 30 + 1 + 5), t.extended) << "local modification time";
    EXPECT_EQ(Get32(a, 30 + 1 + 9), t.extended) << "local access time";
    // The central extra starts at cd + 46 + 1 and holds only the modification time, at offset 5.
    EXPECT_EQ(Get32(a, cd + 46 + 1 + 5), t.extended) << "central modification time";
}

// Packs year - 1980 into bits 9-15, the month into 5-8 and the day into 0-4: Dos(2021, 3, 4) = 41
// << 9 | 3 << 5 | 4 = 21092.
constexpr std::uint16_t Dos(int y, int mo, int d) {
    return static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d);
}
// Hours go in bits 11-15, minutes in 5-10 and seconds halved in 0-4, so an odd second drops one:
// DosT(8, 6, 8) = 8 << 11 | 6 << 5 | 4 = 16580.
constexpr std::uint16_t DosT(int h, int mi, int s) {
    return static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2));
}

// The DOS fields hold local time clamped to 1980-01-01 00:00 through 2107-12-31 23:59:58; the
// extended field holds UTC seconds while the local date lies within 1970 to 2037, and otherwise 1
// January 1970 or 31 December 2037 at the same local time of day. "2038 locally" shows the local
// date decides: 2145913200 is still 2037 in UTC, yet it is moved.
const TimeCase kTimeCases[] = {
    // 2021-03-04 05:06:08 UTC is 08:06:08 local.
    {"2021", 1614834368, Dos(2021, 3, 4), DosT(8, 6, 8), 1614834368},
    // 1979-12-31 22:00 UTC is already 1980 locally.
    {"1980 locally", 315525600, Dos(1980, 1, 1), DosT(1, 0, 0), 315525600},
    // Before DOS dates: the first DOS date; the extended time is exact.
    {"1975", 168592090, Dos(1980, 1, 1), DosT(0, 0, 0), 168592090},
    // Before 1970: 1 January 1970 at the same local time of day (07:05:06 = 04:05:06 UTC).
    {"1965", -154900494, Dos(1980, 1, 1), DosT(0, 0, 0), 14706},
    // After 2037: 31 December 2037 at the same local time of day (15:34:56 = 12:34:56 UTC).
    {"2050", 2538909296, Dos(2050, 6, 15), DosT(15, 34, 56), 2145875696},
    // 2037-12-31 23:00 UTC is 2038-01-01 02:00 locally: 2037-12-31 02:00 local.
    {"2038 locally", 2145913200, Dos(2038, 1, 1), DosT(2, 0, 0), 2145826800},
    // After DOS dates: the last DOS date and time.
    {"2110", 4418075046, Dos(2107, 12, 31), DosT(23, 59, 58), 2145841446},
};

// Built only off Windows, where setting TZ moves the local clock.
INSTANTIATE_TEST_SUITE_P(LastWrite, ZipWriterTimes, ::testing::ValuesIn(kTimeCases));
#endif

}  // namespace
