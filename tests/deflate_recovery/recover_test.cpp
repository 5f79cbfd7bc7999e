// Recovery of damaged members as the engine will ask for it: what comes back for each kind of
// damage, and that nothing comes back false (every byte marked known equals the member's
// true data where the recovery places it).
#include "deflate/recover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "deflate/crc32_math.h"
#include "deflate/damage.h"
#include "deflate/encoder_rules.h"
#include "deflate/resync.h"
#include "tests/deflate_recovery/fixtures.h"

namespace deflatetest {
namespace {

using flate::Outcome;

flate::MemberFacts FactsOf(const Sample& s, bool recorded = true) {
    flate::MemberFacts f;
    if (recorded) {
        f.crc32 = s.crc;
        f.size = s.data.size();
        f.compressedSize = s.packed.size();
    }
    return f;
}

// Time is not what these tests check: the budget only has to outlast a busy machine.
flate::Recovery Recover(const Bytes& bytes, const flate::MemberFacts& facts,
                        const flate::RecoverOptions& options = {}) {
    flate::Budget budget(std::chrono::seconds(60));
    return flate::RecoverMember(bytes, facts, options, budget);
}

void ExpectNothingFalse(const flate::Recovery& rec, const Bytes& data) {
    const Comparison c = Compare(rec, data);
    EXPECT_TRUE(c.placed);
    EXPECT_EQ(c.falseBytes, 0u);
}

// Offset of the first byte the damaged stream decodes wrong.
std::size_t FirstWrongByte(const Bytes& damaged, const Bytes& data) {
    const flate::Trace t = flate::DecodeTrace(damaged, std::uint64_t{1} << 28);
    std::size_t i = 0;
    while (i < data.size() && i < t.out.bytes.size() && data[i] == t.out.bytes[i]) {
        ++i;
    }
    return i;
}

std::uint64_t SecondBlockHeader(const Sample& s) {
    const flate::Trace t = flate::DecodeTrace(s.packed, std::uint64_t{1} << 28);
    EXPECT_GE(t.blocks.size(), 3u);
    return t.blocks.size() > 1 ? t.blocks[1].headerBit : 0;
}

TEST(RecoverMember, LeavesASoundMemberAsItIs) {
    for (const Sample* s : {&WriterSample(), &WriterSampleLevel8(), &ReportSample()}) {
        for (const bool recorded : {true, false}) {
            const flate::Recovery rec = Recover(s->packed, FactsOf(*s, recorded));
            EXPECT_EQ(rec.outcome, Outcome::Intact) << s->name;
            EXPECT_EQ(rec.data, s->data) << s->name;
            EXPECT_TRUE(rec.known.empty());
            EXPECT_TRUE(rec.gaps.empty());
            EXPECT_TRUE(rec.flippedBits.empty());
            EXPECT_EQ(rec.crcVerified, recorded);
        }
    }
}

// --- Overwritten and cut data ---

struct Damage {
    const char* name;
    enum class Kind { Random, Zero, Cut, BlockHeader, NearEnd } kind;
    double at;          // share of the compressed data where the damage starts
    std::size_t bytes;  // how many bytes it covers
    bool recorded;      // the CRC-32 and sizes are known
    double knownAfter;  // share of the text after the damage that comes back known, at least
};

std::ostream& operator<<(std::ostream& os, const Damage& d) {
    return os << d.name;
}

const Damage kDamages[] = {
    {"two_bytes_middle", Damage::Kind::Random, 0.5, 2, true, 0.3},
    {"sixteen_bytes_early", Damage::Kind::Random, 0.1, 16, true, 0.3},
    {"sixteen_bytes_middle", Damage::Kind::Random, 0.5, 16, true, 0.3},
    {"sixteen_bytes_late", Damage::Kind::Random, 0.85, 16, true, 0.3},
    {"sixteen_bytes_unrecorded", Damage::Kind::Random, 0.5, 16, false, 0.3},
    {"quarter_kilobyte", Damage::Kind::Random, 0.4, 256, true, 0.3},
    // A gap wider than the window: copies from before it stay unknown, and with them much
    // markup that copies from such copies.
    {"four_kilobytes", Damage::Kind::Random, 0.3, 4096, true, 0.05},
    {"zeroed_four_kilobytes", Damage::Kind::Zero, 0.6, 4096, true, 0.03},
    // The second of three blocks loses its code tables: the third block comes back, but
    // nearly all its bytes copy (through other copies) from before it and stay unknown.
    {"block_header", Damage::Kind::BlockHeader, 0, 8, true, 0.003},
    {"near_the_end", Damage::Kind::NearEnd, 0, 16, true, 0},
    {"cut_short", Damage::Kind::Cut, 0.6, 0, true, 0},
};

class Overwritten : public testing::TestWithParam<Damage> {};

TEST_P(Overwritten, KeepsNothingFalseAndRecoversWhatFollows) {
    const Damage& d = GetParam();
    const Sample& s = WriterSample();
    Bytes damaged = s.packed;
    std::size_t at = static_cast<std::size_t>(d.at * static_cast<double>(s.packed.size()));
    Random rnd(static_cast<std::uint64_t>(at) * 31 + d.bytes);
    switch (d.kind) {
        case Damage::Kind::Cut:
            damaged.resize(at);
            break;
        case Damage::Kind::BlockHeader:
            at = static_cast<std::size_t>(SecondBlockHeader(s) / 8);
            [[fallthrough]];
        case Damage::Kind::NearEnd:
            if (d.kind == Damage::Kind::NearEnd) {
                at = s.packed.size() - 40;
            }
            [[fallthrough]];
        case Damage::Kind::Random:
            for (std::size_t k = 0; k < d.bytes; ++k) {
                damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
            }
            break;
        case Damage::Kind::Zero:
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), d.bytes, 0);
            break;
    }
    const std::size_t wrong = FirstWrongByte(damaged, s.data);

    flate::RecoverOptions options;
    options.maxFlips = 0;  // the flip search has its own tests; it cannot undo these
    const flate::Recovery rec = Recover(damaged, FactsOf(s, d.recorded), options);

    EXPECT_EQ(rec.outcome, Outcome::Partial);
    ExpectNothingFalse(rec, s.data);
    ASSERT_TRUE(rec.damageOffset.has_value());
    EXPECT_LE(*rec.damageOffset, wrong);
    // The text before the damage comes back, less a margin (wider when the signs of damage
    // after it are sparse, as after damage in a block's code tables).
    EXPECT_GT(*rec.damageOffset + 16384, d.kind == Damage::Kind::BlockHeader ? wrong / 2 : wrong);
    ASSERT_FALSE(rec.gaps.empty());
    EXPECT_EQ(rec.gaps.front().at, *rec.damageOffset);
    if (d.kind == Damage::Kind::Cut) {
        EXPECT_EQ(rec.firstSign, flate::SignKind::InputEnd);
        EXPECT_EQ(rec.data.size(), wrong);  // everything the cut stream holds
        return;
    }
    EXPECT_LT(rec.expectedSize - rec.lostBytes, s.data.size());
    if (d.knownAfter > 0) {
        const Comparison c = Compare(rec, s.data);
        EXPECT_GT(static_cast<double>(c.knownAfter),
                  d.knownAfter * static_cast<double>(s.data.size() - wrong))
            << c.knownAfter;
        ASSERT_TRUE(rec.resyncBit.has_value());
        EXPECT_GT(*rec.resyncBit, at * 8);
        if (d.recorded) {
            EXPECT_TRUE(rec.gaps.front().length.has_value());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Overwritten, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Packed data with `bytes` bytes from `at` on overwritten by random ones drawn from `seed`
// (`at` when not given).
Bytes Overwritten(const Bytes& packed, std::size_t at, std::size_t bytes,
                  std::optional<std::uint64_t> seed = std::nullopt) {
    Bytes damaged = packed;
    Random rnd(seed.value_or(at));
    for (std::size_t k = 0; k < bytes; ++k) {
        damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
    }
    return damaged;
}

// The sample's data with 16 bytes overwritten at `where`, a share of its length.
Bytes SixteenBytesOverwritten(const Sample& s, double where) {
    return Overwritten(s.packed,
                       static_cast<std::size_t>(where * static_cast<double>(s.packed.size())), 16);
}

// The aim on LibreOffice-like text: with 16 bytes overwritten in the middle, nine paragraphs
// in ten after the damage come back with their text exact apart from bytes marked unknown.
TEST(RecoverMember, SixteenBytesInTheMiddleLoseFewParagraphs) {
    for (const Sample* s : {&WriterSample(), &WriterSampleLevel8()}) {
        for (const double where : {0.35, 0.45, 0.55, 0.65}) {
            const Bytes damaged = SixteenBytesOverwritten(*s, where);
            const flate::Recovery rec = Recover(damaged, FactsOf(*s));
            ExpectNothingFalse(rec, s->data);
            const ParagraphScore score =
                ScoreParagraphs(rec, s->data, FirstWrongByte(damaged, s->data));
            ASSERT_GT(score.after, 0u);
            EXPECT_GE(score.back * 10, score.after * 9)
                << s->name << " at " << where << ": " << score.back << " of " << score.after;
            EXPECT_GE(score.knownShare, 0.3) << s->name << " at " << where;
        }
    }
}

// Bytes copied from the gap are unknown; decoded again over the gap's unvouched bits (the
// output a while before the damage showed, and the bits dropped after the sync point) they
// get likely values. Only unknown bytes get one, and at many places of damage every one is
// right: the sign came up to a few hundred bits after the damage's first bit here, and the
// bits decoded in between must give none.
TEST(RecoverMember, UnknownBytesCopiedFromTheGapGetLikelyValues) {
    std::size_t likely = 0, right = 0, unknownBefore = 0;
    for (const Sample* s : {&WriterSample(), &WriterSampleLevel8()}) {
        for (int percent = 30; percent <= 70; percent += 4) {
            const double where = percent / 100.0;
            const Bytes damaged = SixteenBytesOverwritten(*s, where);
            const flate::Recovery rec = Recover(damaged, FactsOf(*s));
            ASSERT_FALSE(rec.gaps.empty());
            unknownBefore += rec.unknownBytes;
            if (rec.likely.empty()) {
                continue;
            }
            ASSERT_EQ(rec.likelyFrom, rec.gaps.front().at) << s->name << " at " << where;
            ASSERT_TRUE(rec.gaps.front().length.has_value());
            ASSERT_LE(rec.likelyFrom + rec.likely.size(), rec.data.size());
            const std::size_t shift = static_cast<std::size_t>(*rec.gaps.front().length);
            for (std::size_t i = 0; i < rec.likely.size(); ++i) {
                if (rec.likely[i] == 0) {
                    continue;
                }
                const std::size_t d = static_cast<std::size_t>(rec.likelyFrom) + i;
                ASSERT_FALSE(rec.known.empty());
                ASSERT_EQ(rec.known[d], 0) << "a likely value for a known byte at " << d;
                ++likely;
                right += rec.likely[i] == s->data[d + shift] ? 1 : 0;
            }
        }
    }
    EXPECT_GE(likely * 2, unknownBefore) << likely << " of " << unknownBefore;
    EXPECT_EQ(right, likely) << unknownBefore;
}

// Every unknown byte after a gap of settled length is told where in the gap it was copied
// from, through copies of copies: bytes of one origin were one byte in the member, and few
// origins stand for many unknown bytes.
TEST(RecoverMember, UnknownBytesOfOneOriginAreEqual) {
    for (const Sample* s : {&WriterSample(), &WriterSampleLevel8()}) {
        for (const double where : {0.35, 0.55}) {
            const Bytes damaged = SixteenBytesOverwritten(*s, where);
            const flate::Recovery rec = Recover(damaged, FactsOf(*s));
            ASSERT_FALSE(rec.gaps.empty());
            ASSERT_TRUE(rec.gaps.front().length.has_value());
            ASSERT_FALSE(rec.origin.empty()) << s->name << " at " << where;
            ASSERT_EQ(rec.originFrom, rec.gaps.front().at);
            ASSERT_LE(rec.originFrom + rec.origin.size(), rec.data.size());
            const std::size_t shift = static_cast<std::size_t>(*rec.gaps.front().length);
            std::map<std::uint32_t, std::uint8_t> value;
            std::size_t unknown = 0;
            for (std::size_t i = 0; i < rec.origin.size(); ++i) {
                const std::size_t d = static_cast<std::size_t>(rec.originFrom) + i;
                const bool known = rec.known.empty() || rec.known[d] != 0;
                ASSERT_EQ(known, rec.origin[i] == flate::kNoOrigin) << "at " << d;
                if (known) {
                    continue;
                }
                ASSERT_LT(rec.origin[i], shift) << "an origin outside the gap at " << d;
                ++unknown;
                const std::uint8_t original = s->data[d + shift];
                const auto [it, first] = value.emplace(rec.origin[i], original);
                ASSERT_EQ(it->second, original)
                    << s->name << " at " << where << ": two values of origin " << rec.origin[i];
            }
            ASSERT_GT(unknown, 0u);
            EXPECT_LT(value.size() * 4, unknown) << s->name << " at " << where;
        }
    }
}

// Overwritten runs of every length at several places, in a long member and in one shorter than
// the window: no byte comes back false, and a floor on the share of the text after the damage
// that comes back known (the floors sit below what comes back today, to catch a fall).
struct OverwriteRun {
    std::size_t bytes;
    double knownAfterLong;   // writer_level6, at least, on average over the places
    double knownAfterShort;  // writer_small
};

class OverwrittenRun : public testing::TestWithParam<OverwriteRun> {};

TEST_P(OverwrittenRun, ComesBackWithNothingFalse) {
    const OverwriteRun& run = GetParam();
    for (const Sample* s : {&WriterSample(), &SmallWriterSample()}) {
        double share = 0;
        int places = 0;
        for (const double where : {0.3, 0.45, 0.6, 0.75}) {
            Bytes damaged = s->packed;
            const auto at = static_cast<std::size_t>(where * static_cast<double>(damaged.size()));
            Random rnd(at * 7 + run.bytes);
            for (std::size_t k = 0; k < run.bytes && at + k < damaged.size(); ++k) {
                damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
            }
            const std::size_t wrong = FirstWrongByte(damaged, s->data);
            flate::RecoverOptions options;
            options.maxFlips = 0;
            const flate::Recovery rec = Recover(damaged, FactsOf(*s), options);
            ++places;
            if (rec.outcome == Outcome::Unverified) {
                continue;  // nothing vouched for
            }
            ASSERT_EQ(rec.outcome, Outcome::Partial) << s->name << " at " << where;
            const Comparison c = Compare(rec, s->data);
            EXPECT_TRUE(c.placed) << s->name << " at " << where;
            EXPECT_EQ(c.falseBytes, 0u) << s->name << " at " << where;
            ASSERT_TRUE(rec.damageOffset.has_value());
            EXPECT_LE(*rec.damageOffset, wrong) << s->name << " at " << where;
            share +=
                static_cast<double>(c.knownAfter) / static_cast<double>(s->data.size() - wrong);
        }
        const double floor = s == &WriterSample() ? run.knownAfterLong : run.knownAfterShort;
        EXPECT_GE(share / places, floor) << s->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, OverwrittenRun,
                         testing::Values(OverwriteRun{2, 0.7, 0.18}, OverwriteRun{16, 0.7, 0.18},
                                         OverwriteRun{64, 0.7, 0.18}, OverwriteRun{512, 0.6, 0.05},
                                         OverwriteRun{4096, 0.04, 0}),
                         [](const auto& info) {
                             return std::to_string(info.param.bytes) + "_bytes";
                         });

// A few overwritten bytes: decoding falls back into step within a few hundred bits of the
// damage, and the recovery takes up the text soon after it. What it drops after the point
// where decoding fell back into step grows with how long the search for that point ran
// through damage; a fixed 2 Kibit, whatever the damage, lost a paragraph or two of a small
// document every time.
TEST(RecoverMember, ResumesSoonAfterAFewOverwrittenBytes) {
    std::uint64_t past = 0;
    int cases = 0;
    for (const Sample* s : {&WriterSample(), &SmallWriterSample()}) {
        for (const std::size_t bytes : {2, 16, 64}) {
            for (const double where : {0.3, 0.45, 0.6, 0.75}) {
                Bytes damaged = s->packed;
                const auto at =
                    static_cast<std::size_t>(where * static_cast<double>(damaged.size()));
                Random rnd(at * 7 + bytes);
                for (std::size_t k = 0; k < bytes; ++k) {
                    damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
                }
                flate::RecoverOptions options;
                options.maxFlips = 0;
                const flate::Recovery rec = Recover(damaged, FactsOf(*s), options);
                ExpectNothingFalse(rec, s->data);
                ASSERT_TRUE(rec.resyncBit.has_value()) << s->name << " at " << where;
                const std::uint64_t end = (at + bytes) * 8;
                ASSERT_GT(*rec.resyncBit, end) << s->name << " at " << where;
                past += *rec.resyncBit - end;
                ++cases;
            }
        }
    }
    EXPECT_LT(past / static_cast<std::uint64_t>(cases), 1792u);
}

// A small member is one block, its last: the search for the point where decoding is in step
// again runs there, close to the data's end. Three faults lost what followed the damage, or
// all of the member. Decodes that met an end code before the data's end were taken to be in
// step (only the true one ends there), so the search ran on for hundreds of bits more and
// often past the end. Garbage that decoded an end code early, breaking nothing, was taken to
// doubt the block from its header on: with one block, nothing was kept. And the margin before
// the first sign followed the spacing of the signs after it, sparse where little follows: up
// to 6,087 bytes before the damage were dropped, 719 on average (now at most 826, 305).
TEST(RecoverMember, ResumesInTheLastBlockOfASmallMember) {
    int lastFifth = 0;
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        Sample s;
        s.data = WriterContent(8, seed);
        s.packed = Deflate(s.data);
        s.crc = Crc32(s.data);
        for (int percent = 50; percent <= 90; percent += 2) {
            const auto at = s.packed.size() * static_cast<std::size_t>(percent) / 100;
            const Bytes damaged = Overwritten(s.packed, at, 16);
            flate::RecoverOptions options;
            options.maxFlips = 0;
            const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
            if (rec.outcome == Outcome::Unverified) {
                continue;  // garbage decoded to the recorded size without a sign (one copy)
            }
            ExpectNothingFalse(rec, s.data);
            ASSERT_TRUE(rec.damageOffset.has_value());
            const std::size_t wrong = FirstWrongByte(damaged, s.data);
            ASSERT_LE(*rec.damageOffset, wrong);
            EXPECT_LT(wrong - *rec.damageOffset, 1024u) << "seed " << seed << " at " << percent;
            if (percent > 76) {
                // A few hundred bits of data are left after the damage.
                lastFifth += rec.resyncBit.has_value() ? 1 : 0;
                continue;
            }
            ASSERT_TRUE(rec.resyncBit.has_value()) << "seed " << seed << " at " << percent << "%";
            EXPECT_GT(*rec.resyncBit, (at + 16) * 8);
        }
    }
    // 46 of the 56 (39 when decodes that ended early counted as in step).
    EXPECT_GE(lastFifth, 44);
}

// From anywhere in a last block's clean data, the point found is a symbol boundary of the
// true decode: decodes that end early are dropped, never the true one.
TEST(FindSyncWithTables, FindsASymbolBoundaryAnywhereInTheLastBlock) {
    const Bytes packed = Deflate(WriterContent(8, 3));
    const flate::Trace t = flate::DecodeTrace(packed, std::uint64_t{1} << 28);
    ASSERT_EQ(t.blocks.size(), 1u);
    ASSERT_TRUE(t.blocks[0].final);
    for (std::uint64_t from = t.blocks[0].dataBit; from + 1024 < packed.size() * 8; from += 61) {
        flate::Budget budget(std::chrono::seconds(60));
        const auto p = flate::FindSyncWithTables(packed, t.blocks[0].tables, true, from,
                                                 flate::ResyncOptions{}, budget);
        ASSERT_TRUE(p.has_value()) << from;
        EXPECT_TRUE(std::any_of(t.symbols.begin(), t.symbols.end(), [&](const flate::Symbol& x) {
            return x.bit == p->at.bit;
        })) << from;
    }
}

// Real documents damaged as the recovery bench damages them (its draws, in its order: 16
// overwritten bytes, 4 KiB in a member of more than 16 KiB, then 512): nothing may come back
// false. One content.xml breaks early on a rule its other members keep, so that break is the
// first sign, long before the damage, and in some copies the damage shows no sign of its own.
// In the others, a point where decoding seemed in step again was found halfway into 512
// overwritten bytes, and the bits dropped after it ended before the damage did.
struct RealDamage {
    const char* document;
    int trials;
    bool breaksASiblingsRule;
};

std::ostream& operator<<(std::ostream& os, const RealDamage& d) {
    return os << d.document;
}

// A corpus document's content.xml, and the encoder habits its other deflated members show:
// all of them, or (`onlyBefore`) those stored before content.xml.
std::pair<Sample, flate::EncoderHabits> RealContent(const std::string& path, bool onlyBefore) {
    Sample s;
    flate::EncoderHabits habits;
    for (const PackedMember& m : ArchiveMembers(ReadTestFile(path))) {
        if (m.method != 8) {
            continue;
        }
        if (m.name == "content.xml") {
            s.packed = m.packed;
            s.data = ZlibInflate(m.packed);
            s.crc = m.crc;
            if (onlyBefore) {
                break;
            }
        } else {
            habits.Add(m.packed.data(), m.packed.size());
        }
    }
    return {s, habits};
}

class RealMember : public testing::TestWithParam<RealDamage> {};

TEST_P(RealMember, KeepsNothingFalseWhereTheBenchDamagesIt) {
    const RealDamage& param = GetParam();
    const std::string path = std::string(ORDWYN_CORPUS_DIR) + "/" + param.document;
    if (!std::ifstream(path)) {
        GTEST_SKIP() << "the shared corpus is not beside the checkout";
    }
    const auto [s, habits] = RealContent(path, false);
    ASSERT_FALSE(s.packed.empty());
    const unsigned rules = habits.Rules();
    EXPECT_EQ((flate::RulesKeptBy(s.packed.data(), s.packed.size()) & rules) != rules,
              param.breaksASiblingsRule);
    Random rnd(s.packed.size());
    const std::uint64_t bits = s.packed.size() * 8;
    std::vector<std::size_t> runs = {16, 512};
    if (s.packed.size() > 16384) {
        runs.insert(runs.begin() + 1, 4096);
    }
    for (int trial = 0; trial < param.trials; ++trial) {
        // The flips the bench makes first move the random source on.
        rnd.Below(bits);
        rnd.Below(bits);
        rnd.Below(bits);
        for (const std::size_t run : runs) {
            Bytes damaged = s.packed;
            const std::size_t at = s.packed.size() / 4 + rnd.Below(s.packed.size() / 2);
            for (std::size_t k = 0; k < run && at + k < damaged.size(); ++k) {
                damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
            }
            flate::RecoverOptions options;
            options.rules = rules;
            const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
            SCOPED_TRACE(testing::Message() << run << " bytes at " << at);
            ExpectNothingFalse(rec, s.data);
        }
    }
}

// Microsoft Word's writer breaks the far rule for short matches in its content part, and the
// parts before it there are too small to break it: learnt from those alone, the rule made the
// content part's first far short match look like damage, at 3% of the part wherever the
// damage lay. Only the rules the parts were long enough to break are learnt from them now.
TEST(RecoverMember, KeepsThePartBeforeTheDamageWhenTheSmallMembersBeforeItShowNoFarRule) {
    const std::string path = std::string(ORDWYN_CORPUS_DIR) + "/msw15_feature_images.odt";
    if (!std::ifstream(path)) {
        GTEST_SKIP() << "the shared corpus is not beside the checkout";
    }
    // Learnt from the members the salvage has met when it reaches content.xml.
    const auto [s, before] = RealContent(path, true);
    ASSERT_FALSE(s.packed.empty());
    flate::RecoverOptions options;
    options.rules = before.Rules();
    for (const int percent : {30, 50, 70}) {
        Bytes damaged = s.packed;
        const std::size_t at = s.packed.size() * static_cast<std::size_t>(percent) / 100;
        for (std::size_t k = 0; k < 16; ++k) {
            damaged[at + k] = static_cast<std::uint8_t>(k * 73 + 11 + at);
        }
        const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
        SCOPED_TRACE(testing::Message() << "16 bytes at " << percent << "%");
        ASSERT_TRUE(rec.damageOffset.has_value());
        EXPECT_GE(*rec.damageOffset * 2, FirstWrongByte(damaged, s.data));
        ExpectNothingFalse(rec, s.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealMember,
                         testing::Values(RealDamage{"neo22_tika_oo2.odt", 10, true},
                                         RealDamage{"lo36_pastedBitmap.odt", 4, false},
                                         RealDamage{"lo74mac_planes.odt", 4, false},
                                         RealDamage{"ooo31_api_for_odfpy.odt", 4, false},
                                         RealDamage{"msw15_feature_images.odt", 4, false},
                                         RealDamage{"msw14_svgTitle.odt", 4, false}),
                         [](const auto& info) {
                             std::string name = info.param.document;
                             name = name.substr(0, name.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

// Garbage decodes over an unknown window for thousands of bits now and then without breaking
// a rule or the XML, so the search can settle on a point early in a long stretch of damage.
// The fragment's first bytes then hold garbage, and nothing checks them where they copy next
// to nothing from the text before the gap: each of these copies came back with such bytes
// marked known (from 1,161 to 9,548 of them), and copies of them further on.
TEST(RecoverMember, KeepsNothingFalseAfterAPointFoundEarlyInLongDamage) {
    struct Case {
        std::size_t at;
        std::size_t run;
        std::uint64_t seed;
    };
    const Case cases[] = {{20071, 512, 5}, {20071, 512, 6}, {20071, 512, 15}, {18000, 2048, 3}};
    const std::string path = std::string(ORDWYN_CORPUS_DIR) + "/odfdom_out_tableOps.odt";
    if (!std::ifstream(path)) {
        GTEST_SKIP() << "the shared corpus is not beside the checkout";
    }
    const auto [s, habits] = RealContent(path, false);
    ASSERT_FALSE(s.packed.empty());
    for (const Case& c : cases) {
        const Bytes damaged = Overwritten(s.packed, c.at, c.run, c.seed * 7919);
        flate::RecoverOptions options;
        options.rules = habits.Rules();
        const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
        SCOPED_TRACE(testing::Message() << c.run << " bytes at " << c.at << ", seed " << c.seed);
        ExpectNothingFalse(rec, s.data);
        // Text after the damage still comes back: about 166 KB of it, as before.
        EXPECT_GT(Compare(rec, s.data).knownAfter, s.data.size() / 20);
    }
}

// An encoder that keeps only the far-distance rules (as some writers do) gives damage no rule
// to break: the damaged stream decodes to its end at the wrong length with no sign on the way.
// Where its damage lies is then unknown, and nothing after the damage may come back as known.
TEST(RecoverMember, KeepsNothingFalseUnderRulesThatDamageSeldomBreaks) {
    const Sample& s = WriterSample();
    flate::RecoverOptions options;
    options.rules = static_cast<unsigned>(flate::Rule::FarDistance) |
                    static_cast<unsigned>(flate::Rule::FarShortMatch);
    options.maxFlips = 0;
    int silent = 0;
    for (const double where : {0.2, 0.35, 0.5, 0.65, 0.8}) {
        Bytes damaged = s.packed;
        const auto at = static_cast<std::size_t>(where * static_cast<double>(damaged.size()));
        Random rnd(at + 7);
        for (std::size_t k = 0; k < 16; ++k) {
            damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
        }
        const flate::Trace plain = flate::DecodeTrace(damaged, std::uint64_t{1} << 28);
        silent += plain.run.stop == flate::Stop::End;
        const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
        if (rec.outcome == Outcome::Unverified) {
            EXPECT_FALSE(rec.crcVerified) << where;
            continue;
        }
        EXPECT_EQ(rec.outcome, Outcome::Partial) << where;
        const Comparison c = Compare(rec, s.data);
        EXPECT_EQ(c.falseBytes, 0u) << where;
        ASSERT_TRUE(rec.damageOffset.has_value());
        EXPECT_LE(*rec.damageOffset, FirstWrongByte(damaged, s.data)) << where;
    }
    EXPECT_GT(silent, 0);  // the case this is about: a decode to the end with no sign
}

TEST(RecoverMember, TrustsNothingAfterTheCallersOffset) {
    // An XML error the caller found, in a member whose records say nothing.
    const Sample& s = WriterSample();
    flate::RecoverOptions options;
    options.damageAt = s.data.size() / 2;
    const flate::Recovery rec = Recover(s.packed, FactsOf(s, false), options);
    EXPECT_EQ(rec.outcome, Outcome::Partial);
    EXPECT_EQ(rec.firstSign, flate::SignKind::CallerOffset);
    ASSERT_TRUE(rec.damageOffset.has_value());
    EXPECT_LT(*rec.damageOffset, s.data.size() / 2);
    ExpectNothingFalse(rec, s.data);

    // With a CRC-32 that confirms the member, the member is sound whatever the caller saw.
    const flate::Recovery confirmed = Recover(s.packed, FactsOf(s), options);
    EXPECT_EQ(confirmed.outcome, Outcome::Intact);
}

TEST(RecoverMember, StopsAtTheBudget) {
    Random rnd(9);
    Bytes junk(20000);
    for (auto& b : junk) {
        b = static_cast<std::uint8_t>(rnd.Next());
    }
    flate::MemberFacts facts;
    facts.crc32 = 0x12345678;
    facts.size = 60000;
    flate::Budget spent(std::chrono::milliseconds(0));
    const flate::Recovery rec = flate::RecoverMember(junk, facts, {}, spent);
    EXPECT_TRUE(rec.budgetSpent);
    EXPECT_NE(rec.outcome, Outcome::Repaired);
    EXPECT_TRUE(rec.flippedBits.empty());
}

// --- Flipped bits ---

// Bits spread over a stream, the same every run.
std::vector<std::uint64_t> SomeBits(const Bytes& packed, int count, std::uint64_t seed) {
    Random rnd(seed);
    std::vector<std::uint64_t> bits;
    for (int i = 0; i < count; ++i) {
        bits.push_back(rnd.Below(packed.size() * 8));
    }
    return bits;
}

TEST(RecoverMember, UndoesAnySingleFlipInDeflatedData) {
    struct Case {
        const Sample* sample;
        std::vector<std::uint64_t> bits;
    };
    const Case cases[] = {
        {&WriterSample(), SomeBits(WriterSample().packed, 10, 1)},
        {&WriterSampleLevel8(), SomeBits(WriterSampleLevel8().packed, 6, 2)},
        {&ReportSample(), SomeBits(ReportSample().packed, 8, 3)},
        // The first bit, a bit of the second block's header, the last byte.
        {&WriterSample(),
         {0, SecondBlockHeader(WriterSample()) + 20, WriterSample().packed.size() * 8 - 5}},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t bit : c.bits) {
            Bytes damaged = c.sample->packed;
            FlipBit(damaged, bit);
            const flate::Recovery rec = Recover(damaged, FactsOf(*c.sample));
            EXPECT_EQ(rec.outcome, Outcome::Repaired) << c.sample->name << " bit " << bit;
            EXPECT_TRUE(rec.data == c.sample->data) << c.sample->name << " bit " << bit;
            EXPECT_EQ(rec.flippedBits, std::vector<std::uint64_t>{bit});
            EXPECT_TRUE(rec.crcVerified);
        }
    }
}

TEST(RecoverMember, UndoesSeveralFlipsOrKeepsNothingFalse) {
    const Sample& s = WriterSample();
    struct Case {
        const char* name;
        std::vector<std::uint64_t> bits;
        bool repairable;
    };
    const Case cases[] = {
        // Flips that each throw the decoder out of step, far apart.
        {"two", {86829, 486196}, true},
        {"three", {86829, 250002, 486196}, true},
        // One of them leaves the decode in step and only changes bytes: found from the
        // CRC-32 once the others are undone.
        {"two_one_silent", {121551, 486196}, true},
        // Two such flips: the CRC-32 cannot name two places at once.
        {"two_silent", {201877, 43779}, false},
    };
    for (const Case& c : cases) {
        Bytes damaged = s.packed;
        for (const std::uint64_t bit : c.bits) {
            FlipBit(damaged, bit);
        }
        flate::Budget budget(std::chrono::seconds(c.repairable ? 60 : 2));
        const flate::Recovery rec = flate::RecoverMember(damaged, FactsOf(s), {}, budget);
        if (c.repairable) {
            EXPECT_EQ(rec.outcome, Outcome::Repaired) << c.name;
            EXPECT_TRUE(rec.data == s.data) << c.name;
            std::vector<std::uint64_t> bits = c.bits;
            std::sort(bits.begin(), bits.end());
            EXPECT_EQ(rec.flippedBits, bits) << c.name;
        } else {
            // Nothing is claimed whole. A flip that changes a byte and nothing else shows no
            // sign before the damage is located: such bytes are the only ones that may be
            // wrong in what comes back, exactly as the plain decode has them.
            EXPECT_NE(rec.outcome, Outcome::Repaired) << c.name;
            EXPECT_FALSE(rec.crcVerified);
            const flate::Trace plain = flate::DecodeTrace(damaged, std::uint64_t{1} << 28);
            const Comparison cmp = Compare(rec, s.data);
            for (const std::int64_t at : cmp.falseAt) {
                ASSERT_GE(at, 0);
                const auto p = static_cast<std::size_t>(at);
                EXPECT_NE(plain.out.bytes.at(p), s.data[p]) << "invented byte at " << p;
            }
        }
    }
}

TEST(RecoverMember, UndoesOneFlipInStoredData) {
    const Bytes picture = ArchiveMember(ReadTestFile(TestDataPath("pictures.odt")),
                                        "Pictures/10000000000000780000006038318AF109C0580E.png");
    ASSERT_GT(picture.size(), 1000u);
    flate::MemberFacts facts;
    facts.deflated = false;
    facts.crc32 = Crc32(picture);
    facts.size = picture.size();
    facts.compressedSize = picture.size();
    for (const std::uint64_t bit :
         {std::uint64_t{0}, picture.size() * 4 + 3, picture.size() * 8 - 1}) {
        Bytes damaged = picture;
        FlipBit(damaged, bit);
        const flate::Recovery rec = Recover(damaged, facts);
        EXPECT_EQ(rec.outcome, Outcome::Repaired) << bit;
        EXPECT_TRUE(rec.data == picture) << bit;
        EXPECT_EQ(rec.flippedBits, std::vector<std::uint64_t>{bit});
    }
    // Two flips: the CRC-32 names no single bit; the bytes stay as found, unvouched.
    Bytes twice = picture;
    FlipBit(twice, 100);
    FlipBit(twice, 5000);
    const flate::Recovery rec = Recover(twice, facts);
    EXPECT_EQ(rec.outcome, Outcome::Unverified);
    EXPECT_TRUE(rec.data == twice);
    EXPECT_FALSE(rec.crcVerified);
    // Cut short: the beginning, and the rest missing.
    const Bytes cut(picture.begin(), picture.begin() + 1000);
    const flate::Recovery shortRec = Recover(cut, facts);
    EXPECT_EQ(shortRec.outcome, Outcome::Partial);
    EXPECT_TRUE(shortRec.data == cut);
    ASSERT_EQ(shortRec.gaps.size(), 1u);
    EXPECT_EQ(shortRec.gaps[0].length, picture.size() - 1000);
}

// Damage long enough that its gap is longer than the window: the text after it is placed by
// the recorded size, and every byte lands where it belongs.
TEST(RecoverMember, PlacesTextAfterAGapLongerThanTheWindow) {
    const Sample& s = WriterSample();
    const Bytes damaged = Overwritten(s.packed, s.packed.size() / 5, 12288);
    flate::RecoverOptions options;
    options.maxFlips = 0;
    const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
    ExpectNothingFalse(rec, s.data);
    ASSERT_FALSE(rec.gaps.empty());
    ASSERT_TRUE(rec.gaps.front().length.has_value());
    EXPECT_GT(*rec.gaps.front().length, 32768u);
    // Most of what follows copies, through other copies, from the gap and stays unknown.
    EXPECT_GT(Compare(rec, s.data).knownAfter,
              (s.data.size() - FirstWrongByte(damaged, s.data)) / 40);
}

// A member whose text holds an XML fault of its own, far after the damage: the text recovered
// after the damage is cut before that fault, and so does not run to the member's end. Placed
// by the recorded size as if it did, its gap took in the text cut off, and every byte after
// it came back at a wrong place.
TEST(RecoverMember, PlacesNoFragmentCutBeforeTheEndByTheRecordedSize) {
    Sample s;
    s.data = WriterSample().data;
    auto text = std::search(s.data.begin() + static_cast<std::ptrdiff_t>(s.data.size() * 7 / 10),
                            s.data.end(), std::begin("\">T"), std::end("\">T") - 1);
    ASSERT_NE(text, s.data.end());
    text[2] = '<';  // a tag that cannot begin with a space: "< ext"
    text[3] = ' ';
    s.packed = Deflate(s.data);
    s.crc = flate::crc::Crc32(s.data);
    for (const std::size_t bytes : {16, 12288}) {
        Bytes damaged = s.packed;
        const std::size_t at = damaged.size() / 5;
        Random rnd(at + bytes);
        for (std::size_t k = 0; k < bytes; ++k) {
            damaged[at + k] = static_cast<std::uint8_t>(rnd.Next());
        }
        flate::RecoverOptions options;
        options.maxFlips = 0;
        const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
        SCOPED_TRACE(testing::Message() << bytes << " bytes overwritten");
        ExpectNothingFalse(rec, s.data);
        EXPECT_GT(Compare(rec, s.data).knownAfter, 0u);
    }
}

// Text recovered after one stretch of damage meets another: damage can decode in step with
// the true stream, at shifted places, for thousands of bits before it breaks a rule, and
// nothing it decoded into may stay.
TEST(RecoverMember, KeepsNothingFalseBeforeASecondStretchOfDamage) {
    const Sample& s = WriterSample();
    for (const double second : {0.6, 0.7, 0.8}) {
        Bytes damaged = s.packed;
        const std::size_t first = damaged.size() / 5;
        const auto later = static_cast<std::size_t>(second * static_cast<double>(damaged.size()));
        Random rnd(later);
        for (std::size_t k = 0; k < 12288; ++k) {
            damaged[first + k] = static_cast<std::uint8_t>(rnd.Next());
        }
        for (std::size_t k = 0; k < 16; ++k) {
            damaged[later + k] = static_cast<std::uint8_t>(rnd.Next());
        }
        flate::RecoverOptions options;
        options.maxFlips = 0;
        const flate::Recovery rec = Recover(damaged, FactsOf(s), options);
        const Comparison c = Compare(rec, s.data);
        EXPECT_EQ(c.falseBytes, 0u) << "second stretch at " << second;
        EXPECT_GT(c.knownAfter, 0u) << "second stretch at " << second;
    }
}

}  // namespace
}  // namespace deflatetest
