// Extraction on real documents written by LibreOffice, damaged here in several ways. Every
// member whose bytes survived the damage must come back byte-identical to the original's.
#include <algorithm>

#include "platform/platform.h"
#include "tests/engine_salvage/salvage_test_support.h"

namespace salvagetest {
namespace {

enum class Damage { Intact, DirectoryLost, Cut, GarbageInFront };

struct FixtureCase {
    const char* fixture;
    Damage damage;
    // Cut: the fraction of the members' bytes (everything before the directory) kept.
    // GarbageInFront: the number of bytes put in front.
    double amount;
    std::string label;
};

class RealDocumentTest : public SalvageTest, public ::testing::WithParamInterface<FixtureCase> {};

// Bytes that hold no signature.
Bytes Garbage(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 31 + 7) % 0x4F);
    }
    return out;
}

TEST_P(RealDocumentTest, MembersBeforeTheDamageComeBackByteIdentical) {
    const auto& c = GetParam();
    const Bytes original = ReadTestData(c.fixture);
    const OriginalArchive archive = ReadOriginal(original);
    ASSERT_GT(archive.members.size(), 10u);

    // `cut` is where the original's bytes end in the damaged copy.
    std::size_t cut = original.size();
    Bytes damaged;
    switch (c.damage) {
        case Damage::Intact:
            break;
        case Damage::DirectoryLost:
            cut = archive.centralDirectory;
            break;
        case Damage::Cut:
            cut =
                static_cast<std::size_t>(static_cast<double>(archive.centralDirectory) * c.amount);
            break;
        case Damage::GarbageInFront:
            damaged = Garbage(static_cast<std::size_t>(c.amount));
            break;
    }
    damaged.insert(damaged.end(), original.begin(), original.begin() + cut);

    auto& engine = Open(damaged);
    EXPECT_TRUE(engine.ExtractFileContent());

    int survivors = 0;
    for (const auto& m : archive.members) {
        if (m.name.back() == '/') {
            if (c.damage != Damage::Cut) {
                EXPECT_TRUE(platform::IsFolder(Workspace() + platform::FromNative(m.name)))
                    << m.name;
            }
            continue;
        }
        // A member written with a descriptor needs the descriptor too; the data of one
        // without ends where the next signature is found (it needs five bytes of it).
        const bool hasDescriptor = (m.flags & 0x0008) != 0;
        const std::size_t needed = hasDescriptor ? m.dataEnd + 16 : m.dataEnd + 5;
        const auto extracted = WorkspaceFile(platform::FromNative(m.name));
        if (needed <= cut) {
            ++survivors;
            EXPECT_EQ(extracted, m.content) << m.name;
        } else if (extracted) {
            // A cut member gives the part of its data that is there, never anything else.
            EXPECT_LE(extracted->size(), m.content.size()) << m.name;
            const std::size_t n = std::min(extracted->size(), m.content.size());
            EXPECT_TRUE(std::equal(extracted->begin(), extracted->begin() + n, m.content.begin()))
                << m.name;
        }
    }
    if (c.damage != Damage::Cut) {
        EXPECT_EQ(survivors, std::count_if(archive.members.begin(), archive.members.end(),
                                           [](const auto& m) { return m.name.back() != '/'; }));
    }
}

std::vector<FixtureCase> Cases() {
    std::vector<FixtureCase> cases;
    for (const char* fixture : {"letter.odt", "report.odt", "pictures.odt"}) {
        std::string base = fixture;
        base = base.substr(0, base.find('.'));
        cases.push_back({fixture, Damage::Intact, 0, base + "_Intact"});
        cases.push_back({fixture, Damage::DirectoryLost, 0, base + "_DirectoryLost"});
        for (double at : {0.1, 0.35, 0.5, 0.72, 0.9, 0.97}) {
            cases.push_back({fixture, Damage::Cut, at,
                             base + "_CutAt" + std::to_string(static_cast<int>(at * 100))});
        }
        for (double garbage : {1000.0, 70001.0}) {
            cases.push_back({fixture, Damage::GarbageInFront, garbage,
                             base + "_Garbage" + std::to_string(static_cast<int>(garbage))});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealDocumentTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace salvagetest
