// Files sent through a text-mode transfer: the evidence, the undo in pieces, and members
// that come back whole whether the transfer added a CR before every LF or only before LFs
// that had none.
#include "deflate/text_mode.h"

#include <gtest/gtest.h>

#include <ostream>

#include "deflate/recover.h"
#include "tests/deflate_recovery/fixtures.h"

namespace deflatetest {
namespace {

// FTP's ASCII mode: a CR before every LF.
Bytes EveryLf(const Bytes& in) {
    Bytes out;
    for (const std::uint8_t b : in) {
        if (b == 0x0A) {
            out.push_back(0x0D);
        }
        out.push_back(b);
    }
    return out;
}

// unix2dos: a CR before every LF that has none.
Bytes LoneLf(const Bytes& in) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 0x0A && (i == 0 || in[i - 1] != 0x0D)) {
            out.push_back(0x0D);
        }
        out.push_back(in[i]);
    }
    return out;
}

std::size_t CrLfPairs(const Bytes& b) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < b.size(); ++i) {
        n += b[i] == 0x0A && b[i - 1] == 0x0D;
    }
    return n;
}

// A deflated member whose compressed bytes hold a genuine CR LF pair or two.
const Sample& SampleWithCrLf() {
    static const Sample s = [] {
        for (std::uint32_t seed = 1;; ++seed) {
            Sample c;
            c.name = "writer_with_crlf";
            c.data = WriterContent(300, seed);
            c.packed = Deflate(c.data, 6);
            c.crc = Crc32(c.data);
            const std::size_t pairs = CrLfPairs(c.packed);
            if (pairs >= 1 && pairs <= 3) {
                return c;
            }
        }
    }();
    return s;
}

const Sample& StoredPicture() {
    static const Sample s = [] {
        Sample c;
        c.name = "stored_png";
        c.data = ArchiveMember(ReadTestFile(TestDataPath("pictures.odt")),
                               "Pictures/10000000000000780000006038318AF109C0580E.png");
        c.packed = c.data;
        c.crc = Crc32(c.data);
        return c;
    }();
    return s;
}

TEST(TextMode, CountsLineEndsWhateverThePieces) {
    const Bytes file = ReadTestFile(TestDataPath("report.odt"));
    const Bytes converted = EveryLf(file);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
        flate::LineEndCounter whole, inPieces;
        whole.Feed(converted);
        for (std::size_t at = 0; at < converted.size(); at += piece) {
            inPieces.Feed(std::span(converted).subspan(at, std::min(piece, converted.size() - at)));
        }
        EXPECT_EQ(inPieces.Counts().lf, whole.Counts().lf);
        EXPECT_EQ(inPieces.Counts().crlf, whole.Counts().crlf);
        EXPECT_EQ(inPieces.Counts().loneLf, 0u);
        EXPECT_TRUE(flate::LooksTextModeConverted(inPieces.Counts()));
    }
    flate::LineEndCounter original;
    original.Feed(file);
    EXPECT_GT(original.Counts().loneLf, 0u);
    EXPECT_FALSE(flate::LooksTextModeConverted(original.Counts()));
    // Too few LF bytes to tell.
    flate::LineEndCounter few;
    few.Feed(ToBytes("a\r\nb\r\n"));
    EXPECT_FALSE(flate::LooksTextModeConverted(few.Counts()));
}

TEST(TextMode, TakesOutTheAddedCrsWhateverThePieces) {
    // CR LF, CR CR LF, a lone CR, a CR at the very end.
    const Bytes original = ToBytes("a\nb\r\nc\rd\n\ne\r");
    const Bytes converted = EveryLf(original);
    EXPECT_EQ(flate::RemoveCrBeforeLf(converted), original);
    for (std::size_t piece = 1; piece <= converted.size(); ++piece) {
        flate::CrLfRemover remover;
        Bytes out;
        for (std::size_t at = 0; at < converted.size(); at += piece) {
            remover.Feed(std::span(converted).subspan(at, std::min(piece, converted.size() - at)),
                         out);
        }
        remover.Finish(out);
        EXPECT_EQ(out, original) << "pieces of " << piece;
        EXPECT_EQ(remover.Removed(), 4u);
    }
}

TEST(TextMode, TellsAnExcessCrLfPairsExplain) {
    const Bytes data = ToBytes("xx\r\nyy\r\nzz\r\n");  // 12 bytes, 3 pairs
    EXPECT_TRUE(flate::FitCrLfExcess(data, 9).fits);   // every pair got its CR
    EXPECT_EQ(flate::FitCrLfExcess(data, 9).genuine, 0u);
    EXPECT_EQ(flate::FitCrLfExcess(data, 10).genuine, 1u);
    EXPECT_FALSE(flate::FitCrLfExcess(data, 8).fits);                   // more excess than pairs
    EXPECT_FALSE(flate::FitCrLfExcess(data, 12).fits);                  // no excess
    EXPECT_FALSE(flate::FitCrLfExcess(ToBytes("xx\nyy\r\n"), 6).fits);  // a lone LF
}

struct Transfer {
    const char* name;
    const Sample& (*sample)();
    Bytes (*convert)(const Bytes&);
    bool undoneByCaller;  // the caller took out the CR before every LF of the file first
};

std::ostream& operator<<(std::ostream& os, const Transfer& t) {
    return os << t.name;
}

const Transfer kTransfers[] = {
    {"deflated_every_lf", &SampleWithCrLf, &EveryLf, false},
    {"deflated_lone_lf", &SampleWithCrLf, &LoneLf, false},
    {"deflated_lone_lf_undone_by_caller", &SampleWithCrLf, &LoneLf, true},
    {"deflated_without_pairs", &ReportSample, &LoneLf, false},
    {"stored_every_lf", &StoredPicture, &EveryLf, false},
    {"stored_lone_lf", &StoredPicture, &LoneLf, false},
    {"stored_lone_lf_undone_by_caller", &StoredPicture, &LoneLf, true},
};

class TextModeMembers : public testing::TestWithParam<Transfer> {};

TEST_P(TextModeMembers, ComeBackWhole) {
    const Transfer& t = GetParam();
    const Sample& s = t.sample();
    const bool deflated = s.packed != s.data;
    Bytes found = t.convert(s.packed);
    ASSERT_GT(found.size(), s.packed.size());
    flate::MemberFacts facts;
    facts.deflated = deflated;
    facts.crc32 = s.crc;
    facts.size = s.data.size();
    facts.compressedSize = s.packed.size();
    if (t.undoneByCaller) {
        found = flate::RemoveCrBeforeLf(found);
        facts.textModeUndone = true;
    }
    flate::Budget budget(std::chrono::seconds(60));
    const flate::Recovery rec = flate::RecoverMember(found, facts, {}, budget);
    EXPECT_EQ(rec.outcome, flate::Outcome::Repaired);
    EXPECT_TRUE(rec.data == s.data);
    EXPECT_TRUE(rec.crcVerified);
    EXPECT_EQ(rec.textModeUndone, !t.undoneByCaller);
    // The pairs the transfer left alone lost their CR with the others and were put back.
    const std::size_t genuine = t.convert == &LoneLf ? CrLfPairs(s.packed) : 0;
    EXPECT_EQ(rec.crsRestored, genuine);
}

INSTANTIATE_TEST_SUITE_P(All, TextModeMembers, testing::ValuesIn(kTransfers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deflatetest
