// Members whose data is whole but holds bytes that look like a signature, or whose central
// record was hit while their own descriptor survived: the records that the data bears out
// are believed, and the member comes back whole.
#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/platform.h"
#include "tests/engine_recovery/recovery_support.h"

namespace recoverytest {
namespace {

using salvagetest::SalvageTest;
using testsupport::BuildArchive;
using testsupport::Member;

// Bytes of every value but 'P', so that zlib cannot compress them and keeps them as they
// are in stored blocks, and so that no signature occurs in them by chance.
Bytes Incompressible(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
        if (b == 'P') {
            b = 'Q';
        }
    }
    return out;
}

// Puts a signature into the data. A local header signature comes with a whole, plausible
// member behind it, as when an archive is stored inside the document.
Bytes WithSignatureAt(Bytes data, std::size_t at, std::uint8_t third, std::uint8_t fourth) {
    Bytes planted = {'P', 'K', third, fourth};
    if (third == 3) {
        planted.clear();
        const Bytes hello = testsupport::ToBytes("hello");
        testsupport::AppendLocalHeader(
            planted, {.crc = static_cast<std::uint32_t>(crc32(0, hello.data(), 5)),
                      .compressedSize = 5,
                      .uncompressedSize = 5,
                      .name = "inner.txt"});
        planted.insert(planted.end(), hello.begin(), hello.end());
    }
    std::copy(planted.begin(), planted.end(), data.begin() + static_cast<long>(at));
    return data;
}

struct SignatureCase {
    const char* label;
    std::uint16_t method;
    bool useDescriptor;
    std::uint8_t third, fourth;  // the signature inside the data
    bool directorySurvives;
};

std::ostream& operator<<(std::ostream& out, const SignatureCase& c) {
    return out << c.label;
}

class SignatureInsideTest : public SalvageTest,
                            public ::testing::WithParamInterface<SignatureCase> {};

// A picture of half a megabyte holds such bytes about once in ten thousand documents; a
// document full of pictures far more often. Whatever the member's records are, the member is
// taken whole and the next member still follows.
TEST_P(SignatureInsideTest, MemberIsTakenWholeAndItsNeighboursToo) {
    const auto& c = GetParam();
    const Bytes picture = WithSignatureAt(Incompressible(200000, 7), 70000, c.third, c.fourth);
    std::vector<Member> members = WriterMembers();
    members.insert(members.begin() + 3, Member{.name = "Pictures/photo.jpg",
                                               .data = picture,
                                               .method = c.method,
                                               .useDescriptor = c.useDescriptor});
    const auto archive = BuildArchive(members);
    const auto& layout = archive.members[3];
    const Bytes signature = {'P', 'K', c.third, c.fourth};
    const auto data = archive.bytes.begin() + static_cast<long>(layout.data);
    ASSERT_NE(std::search(data, data + static_cast<long>(layout.dataSize), signature.begin(),
                          signature.end()),
              data + static_cast<long>(layout.dataSize))
        << "the signature must lie inside the member's stored data";

    const Bytes damaged =
        c.directorySurvives
            ? archive.bytes
            : Bytes(archive.bytes.begin(),
                    archive.bytes.begin() + static_cast<long>(archive.centralDirectory));
    auto& engine = Open(damaged);
    engine.ExtractFileContent();

    std::vector<std::string> names;
    for (const Member& m : members) {
        if (m.name.back() != '/') {
            EXPECT_EQ(WorkspaceFile(platform::FromNative(m.name)), m.data) << m.name;
            names.push_back(m.name);
        }
    }
    // The bytes inside the picture that look like a header make no member of their own.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(salvagetest::FilesBelow(Workspace()), names);
    EXPECT_EQ(Losses(engine), L"");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SignatureInsideTest,
    ::testing::Values(
        SignatureCase{"StoredHeaderSignatureDirectoryLost", 0, false, 3, 4, false},
        SignatureCase{"StoredDescriptorSignatureDirectoryLost", 0, false, 7, 8, false},
        SignatureCase{"StoredHeaderSignatureDirectoryKept", 0, false, 3, 4, true},
        SignatureCase{"DeflatedWithDescriptorHeaderSignatureDirectoryLost", 8, true, 3, 4, false},
        SignatureCase{"DeflatedWithDescriptorDescriptorSignature", 8, true, 7, 8, false},
        SignatureCase{"DeflatedWithDescriptorDirectoryKept", 8, true, 3, 4, true},
        SignatureCase{"DeflatedStatingSizes", 8, false, 3, 4, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A bit flipped in the compressed size that the surviving directory records for content.xml
// does not cut the member short: its own descriptor, which the data bears out, wins.
TEST_F(SalvageTest, DamagedCentralSizeDoesNotCutAMemberWhoseDescriptorSurvives) {
    const auto members = WriterMembers();
    auto archive = BuildArchive(members);
    const auto& content = archive.members[5];
    const std::size_t field = content.centralRecord + testsupport::central::kCompressedSize;
    const std::uint32_t size = testsupport::Get32(archive.bytes, field);
    const std::uint32_t flipped = size ^ std::bit_floor(size);  // its highest bit cleared
    testsupport::Set32(archive.bytes, field, flipped);

    auto& engine = Open(archive.bytes);
    engine.ExtractFileContent();
    EXPECT_EQ(WorkspaceFile(L"content.xml"), members[5].data);
    EXPECT_EQ(Losses(engine), L"");
}

}  // namespace
}  // namespace recoverytest
