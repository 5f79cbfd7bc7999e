// The rules zlib's encoder keeps: every stream zlib writes at levels 6 to 9 keeps them (in
// one call or fed in pieces, with or without flush points), and each rule catches what breaks
// it and nothing else.
#include "deflate/encoder_rules.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

#include "deflate/damage.h"
#include "deflate/inflater.h"
#include "tests/deflate_recovery/fixtures.h"

namespace deflatetest {
namespace {

using flate::Rule;

// zlib fed in pieces of `piece` bytes, with `flush` after each piece but the last.
Bytes DeflateFlushed(const Bytes& data, int level, std::size_t piece, int flush) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&zs, data.size()) + 4096);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    for (std::size_t at = 0; at < data.size() || at == 0; at += piece) {
        const std::size_t take = std::min(piece, data.size() - at);
        zs.next_in = const_cast<Bytef*>(data.data() + at);
        zs.avail_in = static_cast<uInt>(take);
        const bool last = at + take >= data.size();
        EXPECT_NE(deflate(&zs, last ? Z_FINISH : flush), Z_STREAM_ERROR);
        if (last) {
            break;
        }
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct ZlibCase {
    const char* name;
    int level;
    std::size_t piece;
    int flush;
};

std::ostream& operator<<(std::ostream& os, const ZlibCase& c) {
    return os << c.name;
}

const ZlibCase kZlibCases[] = {
    {"level6", 6, SIZE_MAX, Z_NO_FLUSH},          {"level7", 7, SIZE_MAX, Z_NO_FLUSH},
    {"level8", 8, SIZE_MAX, Z_NO_FLUSH},          {"level9", 9, SIZE_MAX, Z_NO_FLUSH},
    {"level6_pieces", 6, 1000, Z_NO_FLUSH},       {"level6_sync_flush", 6, 4096, Z_SYNC_FLUSH},
    {"level6_full_flush", 6, 4096, Z_FULL_FLUSH}, {"level8_sync_flush", 8, 777, Z_SYNC_FLUSH},
};

class ZlibStreams : public testing::TestWithParam<ZlibCase> {};

TEST_P(ZlibStreams, KeepEveryRule) {
    const ZlibCase& c = GetParam();
    const Bytes report = ReadTestFile(TestDataPath("report.odt"));
    Bytes runs;
    for (int i = 0; i < 2000; ++i) {
        runs.insert(runs.end(), static_cast<std::size_t>(i % 97), static_cast<std::uint8_t>(i % 7));
    }
    const Bytes samples[] = {WriterContent(500, 3), ArchiveMember(report, "styles.xml"),
                             ArchiveMember(report, "settings.xml"), report, runs};
    for (const Bytes& data : samples) {
        const Bytes packed = DeflateFlushed(data, c.level, c.piece, c.flush);
        EXPECT_EQ(flate::RulesKeptBy(packed.data(), packed.size()), flate::kAllRules)
            << data.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(All, ZlibStreams, testing::ValuesIn(kZlibCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderRules, LearnsWhatAFasterLevelBreaks) {
    // zlib's fastest levels neither defer matches nor drop far matches of length 3.
    const Bytes packed = Deflate(WriterContent(500, 3), 1);
    const unsigned kept = flate::RulesKeptBy(packed.data(), packed.size());
    EXPECT_NE(kept, flate::kAllRules);
    EXPECT_EQ(kept & static_cast<unsigned>(Rule::FarDistance),
              static_cast<unsigned>(Rule::FarDistance));
}

// One symbol fed to a checker: a literal (the byte at pos) or a match.
struct Step {
    std::size_t pos;
    unsigned length = 1;  // 1: a literal
    unsigned distance = 0;
    bool flushBefore = false;
};

struct RuleCase {
    const char* name;
    std::string out;
    std::vector<Step> steps;
    Rule expected;                     // the break the last step shows, or None
    std::size_t unknownAt = SIZE_MAX;  // a byte marked unknown
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) {
    return os << c.name;
}

std::vector<Step> Literals(std::size_t from, std::size_t to) {
    std::vector<Step> steps;
    for (std::size_t i = from; i < to; ++i) {
        steps.push_back({i});
    }
    return steps;
}

std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<RuleCase> RuleCases() {
    const std::string text(33000, 'q');
    return {
        {"far_distance", text, {{32600, 4, 32507}}, Rule::FarDistance},
        {"distance_within_the_window", text, {{32600, 4, 32506}}, Rule::None},
        {"far_match_of_three", text, {{5000, 3, 4097}}, Rule::FarShortMatch},
        {"near_match_of_three", text, {{5000, 3, 4096}}, Rule::None},
        // "xyzab" then "xyz" copied from it, then "a": the copy could have gone on.
        {"match_not_maximal", "xyzabxyza", Join(Literals(0, 5), {{5, 3, 5}, {8}}),
         Rule::NotMaximal},
        {"maximal_match", "xyzabxyzq", Join(Literals(0, 5), {{5, 3, 5}, {8}}), Rule::None},
        {"flush_ends_a_match", "xyzabxyza", Join(Literals(0, 5), {{5, 3, 5}, {8, 1, 0, true}}),
         Rule::None},
        {"unknown_byte_checks_nothing", "xyzabxyza", Join(Literals(0, 5), {{5, 3, 5}, {8}}),
         Rule::None, 8},
        // "-abcX-abcd" then "abc" copied from the first, while the nearer "abcd" offered four.
        {"nearer_longer", "-abcX-abcdabcd", Join(Literals(0, 10), {{10, 3, 9}, {13}}),
         Rule::NearerLonger},
        {"nearest_is_no_longer", "-abcd-abcXabcdq", Join(Literals(0, 10), {{10, 4, 9}, {14}}),
         Rule::None},
        // zlib never matches the first byte of a stream: "wxyz" was not on offer there.
        {"first_byte_not_an_occurrence", "wxyz-wxyz", Join(Literals(0, 6), {{6, 3, 5}}),
         Rule::None},
        // A literal "w" where "wxyz" was on offer, and the run ends in a match of three.
        {"literal_where_a_match_was", "-wxyz-wxyz", Join(Literals(0, 7), {{7, 3, 5}}),
         Rule::LiteralRun},
        {"literal_before_a_longer_match", "-wxyz-wxyzw", Join(Literals(0, 6), {{6, 5, 5}}),
         Rule::None},
    };
}

class EncoderRuleCases : public testing::TestWithParam<RuleCase> {};

TEST_P(EncoderRuleCases, BreakOnlyWhereTheyShould) {
    const RuleCase& c = GetParam();
    const Bytes out(c.out.begin(), c.out.end());
    Bytes known(out.size(), 1);
    if (c.unknownAt < known.size()) {
        known[c.unknownAt] = 0;
    }
    const std::uint8_t* k = c.unknownAt < known.size() ? known.data() : nullptr;
    flate::RuleChecker checker;
    Rule broken = Rule::None;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        if (s.flushBefore) {
            checker.Flush(s.pos);
        }
        const bool ok = s.length == 1 ? checker.Literal(out.data(), k, s.pos)
                                      : checker.Match(out.data(), k, s.pos, s.length, s.distance);
        if (!ok) {
            EXPECT_EQ(i + 1, c.steps.size()) << "broke early";
            broken = checker.Broken();
            break;
        }
    }
    EXPECT_EQ(broken, c.expected) << flate::RuleName(broken);
}

INSTANTIATE_TEST_SUITE_P(All, EncoderRuleCases, testing::ValuesIn(RuleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Garbage in decoded XML shows as bytes XML cannot have where they stand; the member's own
// text never does. '#' marks an unknown byte; ^ where the first fault is expected.
TEST(XmlFault, FindsTheFirstByteXmlCannotHave) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t fault;  // std::string::npos: none
    };
    const std::size_t none = std::string::npos;
    const Case cases[] = {
        {"sound",
         "<?xml version=\"1.0\"?><a b=\"1 &amp; 2\" c='x'><t:p>A &#233; &lt; z</t:p><e/></a>",
         none},
        {"sound_utf8", "<p>caf\xc3\xa9 \xe2\x80\x94 ok</p>", none},
        {"bad_entity", "<p>a &9x; b</p>", 6},
        {"entity_unended", "<p>a &amp b</p>", 9},
        {"bad_tag_start", "<p>a < b</p>", 6},
        {"junk_after_value", "<p a=\"1\"x>", 8},
        {"lt_in_value", "<p a=\"<\">", 6},
        {"end_tag_junk", "<p></p q>", 7},
        {"control_char", "<p>a\x01</p>", 4},
        {"lone_continuation", "<p>a\x80</p>", 4},
        {"cut_character",
         "<p>\xc3"
         "a</p>",
         4},
        // After an unknown byte the reader cannot tell text from a tag until the next '<'.
        {"unsure_then_tag", "#a b=\"c\" d<p x>", 14},
        {"unsure_entity", "#x &zz y", 6},
        {"unsure_continuation", "#\xa9 text", none},
    };
    for (const Case& c : cases) {
        flate::Output out;
        for (const char ch : c.text) {
            const bool unknown = ch == '#';
            out.bytes.push_back(unknown ? 0 : static_cast<std::uint8_t>(ch));
            out.known.push_back(unknown ? 0 : 1);
        }
        const std::size_t found = flate::FirstXmlFault(out, 0);
        EXPECT_EQ(found == SIZE_MAX ? none : found, c.fault) << c.name;
    }
    // A whole document's content as written is sound.
    flate::Output content;
    content.bytes = WriterSample().data;
    EXPECT_TRUE(flate::IsXml(content));
    EXPECT_EQ(flate::FirstXmlFault(content, 0), SIZE_MAX);
}

}  // namespace
}  // namespace deflatetest
