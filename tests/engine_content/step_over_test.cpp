// Stepping over one damaged spot in an otherwise sound content part, and where that must not
// be done: a part damaged beyond its fault, bytes decoded after stream damage, structure the
// document cannot have. Checked on a content part as an office program writes it.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/xml_repair.h"
#include "platform/platform.h"
#include "tests/engine_pipeline/pipeline_fixture.h"
#include "tests/engine_pipeline/sample_document.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace {

using engine::XmlCut;
using engine::XmlPartOptions;
using engine::XmlPartResult;
using engine::XmlPartState;

const std::string kReplacement = "\xEF\xBF\xBD";

// One block of the body: a paragraph, a heading, a list, a paragraph with a footnote.
std::string Block(int i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
        case 0:
            return "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">Heading " +
                   n + "</text:h>";
        case 1:
            return "<text:p text:style-name=\"P1\">Paragraph " + n +
                   " has <text:span text:style-name=\"T1\">some bold</text:span> words.</text:p>";
        case 2:
            return "<text:p text:style-name=\"Standard\">Paragraph " + n +
                   " is plain text with caf\xC3\xA9 &amp; cr\xC3\xA8me.</text:p>";
        case 3:
            return "<text:list text:style-name=\"L1\"><text:list-item><text:p "
                   "text:style-name=\"P2\">Paragraph " +
                   n + " in a list</text:p></text:list-item></text:list>";
        default:
            return "<text:p text:style-name=\"Standard\">Paragraph " + n +
                   " with a note<text:note text:id=\"ftn" + n +
                   "\" text:note-class=\"footnote\"><text:note-citation>" + n +
                   "</text:note-citation><text:note-body><text:p "
                   "text:style-name=\"Footnote\">Note " +
                   n + "</text:p></text:note-body></text:note> after it.</text:p>";
    }
}

const std::string kTop =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
    "<office:automatic-styles><style:style style:name=\"P1\" style:family=\"paragraph\">"
    "<style:text-properties style:font-name=\"Serif\"/></style:style>"
    "</office:automatic-styles><office:body><office:text>"
    "<text:sequence-decls><text:sequence-decl text:display-outline-level=\"0\" "
    "text:name=\"Illustration\"/></text:sequence-decls>";
const std::string kBottom = "</office:text></office:body></office:document-content>";

constexpr int kBlocks = 200;
constexpr int kHit = 22;  // the block the damage is put in: a plain paragraph

std::string Content(int blocks = kBlocks) {
    std::string text = kTop;
    for (int i = 0; i < blocks; ++i) {
        text += Block(i);
    }
    return text + kBottom;
}

// Where block i begins in Content().
std::size_t BlockStart(int i) {
    std::size_t at = kTop.size();
    for (int k = 0; k < i; ++k) {
        at += Block(k).size();
    }
    return at;
}

// The text of every element directly inside office:text but the sequence declarations, in
// order; nullopt when the part is not well-formed.
std::optional<std::vector<std::string>> Blocks(const std::string& xml) {
    struct State {
        int depth = 0;
        int textDepth = -1;
        std::vector<std::string> blocks;
        bool inBlock = false;
    } state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto& st = *static_cast<State*>(data);
            ++st.depth;
            if (std::string(name) == "office:text") {
                st.textDepth = st.depth;
            } else if (st.depth == st.textDepth + 1 && std::string(name) != "text:sequence-decls") {
                st.blocks.emplace_back();
                st.inBlock = true;
            }
        },
        [](void* data, const XML_Char*) {
            auto& st = *static_cast<State*>(data);
            if (st.depth == st.textDepth + 1) {
                st.inBlock = false;
            }
            --st.depth;
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& st = *static_cast<State*>(data);
        if (st.inBlock) {
            st.blocks.back().append(text, static_cast<std::size_t>(length));
        }
    });
    const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) {
        return std::nullopt;
    }
    return state.blocks;
}

class StepOverTest : public ::testing::Test {
protected:
    XmlPartResult Rewrite(const std::string& input, const XmlPartOptions& options = {}) {
        EXPECT_TRUE(testsupport::WriteFileBytes(source_, {input.begin(), input.end()}));
        return engine::RewriteXmlPart(source_, target_, options);
    }
    std::string Target() const {
        const auto bytes = testsupport::ReadFileBytes(target_);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<no target>");
    }

    testsupport::TempDir root_;
    std::wstring source_ = root_.Join(L"content1.xml");
    std::wstring target_ = root_.Join(L"content.xml");
};

// Compares the blocks of a repaired part with the original's: how many of the blocks after
// the damaged one came back word for word, and that the rest is the original's in order
// with at most one block that differs (the damaged one, where it stood).
struct Comparison {
    int keptAfter = 0;
    int after = 0;
    int foreign = 0;
    bool inOrder = true;
};

Comparison Compare(const std::vector<std::string>& original, const std::vector<std::string>& got,
                   int hit) {
    Comparison c;
    std::size_t next = 0;
    std::vector<bool> found(original.size(), false);
    for (const std::string& block : got) {
        const auto it =
            std::find(original.begin() + static_cast<long>(next), original.end(), block);
        if (it == original.end()) {
            ++c.foreign;
            // A block that is not the original's may only stand where the damage was.
            c.inOrder = c.inOrder && next >= static_cast<std::size_t>(std::max(hit - 1, 0)) &&
                        next <= static_cast<std::size_t>(hit + 1);
            continue;
        }
        next = static_cast<std::size_t>(it - original.begin()) + 1;
        found[next - 1] = true;
    }
    for (std::size_t i = static_cast<std::size_t>(hit) + 1; i < original.size(); ++i) {
        ++c.after;
        c.keptAfter += found[i] ? 1 : 0;
    }
    return c;
}

struct FaultCase {
    std::string label;
    std::function<std::string(const std::string&)> damage;
};

// The offset of `what` inside block kHit (searched from the block's start).
std::size_t InHit(const std::string& content, const std::string& what, std::size_t from = 0) {
    const std::size_t at = content.find(what, BlockStart(kHit) + from);
    EXPECT_LT(at, BlockStart(kHit + 1)) << what;
    return at;
}

std::string Replaced(std::string text, std::size_t at, std::size_t length,
                     const std::string& with) {
    return text.replace(at, length, with);
}

std::string Flipped(std::string text, std::size_t at) {
    text[at] = static_cast<char>(text[at] ^ 0x01);  // '<' -> '=', '>' -> '?', '"' -> '#'
    return text;
}

// Sixteen bytes of noise, as an overwritten stretch leaves them.
std::string Noise(unsigned seed) {
    std::string bytes;
    testsupport::Lcg32 random(seed);
    for (int i = 0; i < 16; ++i) {
        bytes += static_cast<char>((random.Next() >> 16) & 0xFF);
    }
    return bytes;
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases = {
        {"InvalidUtf8Byte",
         [](const std::string& c) { return Replaced(c, InHit(c, "is plain") + 3, 1, "\xFF"); }},
        {"ControlCharacter",
         [](const std::string& c) { return Replaced(c, InHit(c, "is plain") + 3, 1, "\x01"); }},
        {"FlippedLessThan", [](const std::string& c) { return Flipped(c, BlockStart(kHit)); }},
        {"FlippedGreaterThan",
         [](const std::string& c) { return Flipped(c, InHit(c, "\">Paragraph") + 1); }},
        {"FlippedQuote", [](const std::string& c) { return Flipped(c, InHit(c, "\">Paragraph")); }},
        {"FlippedLessThanOfAnEndTag",
         [](const std::string& c) { return Flipped(c, InHit(c, "</text:p>")); }},
        {"TagCutInTheMiddleBeforeItsText",
         [](const std::string& c) {
             const std::size_t at = InHit(c, "style-name");
             return Replaced(c, at, c.find('>', at) + 1 - at, "");
         }},
        {"TagCutInTheMiddleBeforeTheNextBlock",
         [](const std::string& c) {
             const std::size_t at = InHit(c, "style-name");
             return Replaced(c, at, BlockStart(kHit + 1) - at, "");
         }},
        {"UndefinedEntity",
         [](const std::string& c) { return Replaced(c, InHit(c, "plain"), 0, "&nbsp;"); }},
        {"MismatchedEndTag",
         [](const std::string& c) { return Flipped(c, InHit(c, "</text:p>") + 7); }},
    };
    // Sixteen overwritten bytes in the text, over a tag, over the end of one block and the
    // start of the next.
    const struct {
        const char* label;
        const char* anchor;
        int shift;
    } spots[] = {{"InText", "is plain", 0},
                 {"OverAStartTag", "<text:p", -5},
                 {"OverAnEndTag", "</text:p>", -8},
                 {"IntoTheNextBlock", "</text:p>", 3}};
    for (const auto& spot : spots) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            cases.push_back({std::string("Garbage16") + spot.label + std::to_string(seed),
                             [spot, seed](const std::string& c) {
                                 const std::size_t at = static_cast<std::size_t>(
                                     static_cast<long>(InHit(c, spot.anchor)) + spot.shift);
                                 return Replaced(c, at, 16, Noise(seed));
                             }});
        }
    }
    return cases;
}

class StepOverFaultTest : public StepOverTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StepOverFaultTest, KeepsTheBlocksAfterTheFaultAndInventsNothing) {
    const std::string original = Content();
    const auto originalBlocks = Blocks(original);
    ASSERT_TRUE(originalBlocks.has_value());
    ASSERT_EQ(originalBlocks->size(), static_cast<std::size_t>(kBlocks));
    const std::string damaged = GetParam().damage(original);
    ASSERT_FALSE(Blocks(damaged).has_value()) << "the damage must break the part";

    const XmlPartResult result = Rewrite(damaged);
    EXPECT_EQ(result.state, XmlPartState::Repaired);
    EXPECT_EQ(result.cut, XmlCut::None);
    ASSERT_FALSE(result.repairedAt.empty());
    EXPECT_LE(result.repairedAt.size(), 2u);
    EXPECT_GE(result.repairedAt.front(), static_cast<std::int64_t>(BlockStart(kHit) - 16));
    EXPECT_LT(result.repairedAt.front(), static_cast<std::int64_t>(BlockStart(kHit + 2)));
    EXPECT_GE(result.firstFault, result.repairedAt.front());
    EXPECT_EQ(result.keptBytes, result.totalBytes);

    const auto got = Blocks(Target());
    ASSERT_TRUE(got.has_value()) << "not well-formed";
    const Comparison c = Compare(*originalBlocks, *got, kHit);
    EXPECT_GE(c.keptAfter * 10, c.after * 9) << c.keptAfter << " of " << c.after;
    EXPECT_LE(c.foreign, 1);
    EXPECT_TRUE(c.inOrder);
    // Everything before the damaged block is there, word for word.
    for (int i = 0; i < kHit - 1; ++i) {
        EXPECT_EQ((*got)[static_cast<std::size_t>(i)],
                  (*originalBlocks)[static_cast<std::size_t>(i)]);
    }
    // The check alone tells the same.
    const XmlPartResult checked = engine::CheckXmlPart(source_);
    EXPECT_EQ(checked.state, XmlPartState::Repaired);
    EXPECT_EQ(checked.repairedAt, result.repairedAt);
}

INSTANTIATE_TEST_SUITE_P(Faults, StepOverFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return info.param.label; });

// Faults whose repair is exact: the part comes back as it was written, but for the
// replacement character where an invalid one stood.
TEST_F(StepOverTest, SmallFaultsComeBackExactly) {
    const std::string original = Content(40);
    const struct {
        const char* label;
        std::string damaged;
        std::string expected;
    } cases[] = {
        {"FirstLessThanFlipped", Flipped(original, 0), original},
        {"InvalidByte", Replaced(original, original.find("Paragraph 7 ") + 3, 1, "\xFF"),
         Replaced(original, original.find("Paragraph 7 ") + 3, 1, kReplacement)},
        {"RunOfInvalidBytes",
         Replaced(original, original.find("Paragraph 7 ") + 3, 3, std::string("\x01\x00\xFE", 3)),
         Replaced(original, original.find("Paragraph 7 ") + 3, 3, kReplacement)},
        {"FlippedGreaterThan", Flipped(original, original.find(">Paragraph 12")), original},
        {"FlippedLessThan",
         Flipped(original, original.find("<text:p text:style-name=\"Standard\">Paragraph 12")),
         original},
        {"MismatchedEndTag",
         Flipped(original, original.find("</text:p>", original.find("Paragraph 12")) + 7),
         original},
        {"LostEndTag",
         Replaced(original, original.find("</text:p>", original.find("Paragraph 12")), 9, ""),
         original},
        {"UndefinedEntity", Replaced(original, original.find("Paragraph 12"), 0, "&nbsp;"),
         original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const XmlPartResult result = Rewrite(c.damaged);
        EXPECT_EQ(result.state, XmlPartState::Repaired);
        EXPECT_EQ(result.repairedAt.size(), 1u);
        EXPECT_TRUE(Target() == c.expected) << Target();
    }
}

// Damage that the rest of the part does not outlive: cut where the damage begins, as a part
// cut short is, with nothing made up.
TEST_F(StepOverTest, PartDamagedBeyondAFaultIsCut) {
    const std::string original = Content(60);
    const auto originalBlocks = Blocks(original);
    const std::size_t at = original.find("Heading 30") + 4;
    std::string garbage;
    for (unsigned seed = 7; garbage.size() < 20000; ++seed) {
        garbage += Noise(seed);
    }
    const struct {
        const char* label;
        std::string damaged;
    } cases[] = {
        {"GarbageToTheEnd", original.substr(0, at) + garbage},
        {"CutShort", original.substr(0, at)},
        {"FaultThenCut", Replaced(original.substr(0, at), at - 2, 1, "\xFF")},
        {"ZerosToTheEnd", original.substr(0, at) + std::string(20000, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const XmlPartResult result = Rewrite(c.damaged);
        EXPECT_EQ(result.state, XmlPartState::Completed);
        EXPECT_EQ(result.cut, XmlCut::Broken);
        // (noise may begin with bytes that are text like any other)
        EXPECT_LE(result.keptBytes, static_cast<std::int64_t>(at) + 16);
        EXPECT_GT(result.keptBytes, static_cast<std::int64_t>(BlockStart(30)));
        const auto got = Blocks(Target());
        ASSERT_TRUE(got.has_value());
        // The blocks before the damaged one, word for word, and nothing after it.
        ASSERT_EQ(got->size(), 31u);
        for (std::size_t i = 0; i < 30; ++i) {
            EXPECT_EQ((*got)[i], (*originalBlocks)[i]);
        }
        EXPECT_EQ(Target().substr(0, BlockStart(30)), original.substr(0, BlockStart(30)));
    }
}

// ---------------------------------------------------------------------------------------
// Bytes decoded after stream damage are never stepped over or kept.

TEST_F(StepOverTest, NothingFromTheUntrustedOffsetOnIsKept) {
    const std::string original = Content(60);
    const auto originalBlocks = Blocks(original);
    const std::int64_t damage = static_cast<std::int64_t>(original.find("Paragraph 42") + 4);

    // A sound part: cut at the last sound point before the offset.
    XmlPartResult result = Rewrite(original, {.untrustedFrom = damage});
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.cut, XmlCut::Untrusted);
    EXPECT_LE(result.keptBytes, damage);
    EXPECT_GE(result.keptBytes, static_cast<std::int64_t>(BlockStart(42)));
    auto got = Blocks(Target());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 43u);
    EXPECT_TRUE(std::equal(got->begin(), got->begin() + 42, originalBlocks->begin()));
    EXPECT_EQ(Target().substr(0, static_cast<std::size_t>(result.keptBytes)),
              original.substr(0, static_cast<std::size_t>(result.keptBytes)));

    // A fault before the offset is no fault in sound surroundings: the part is cut there.
    const std::size_t fault = original.find("Paragraph 12") + 4;
    const std::string faulty = Replaced(original, fault, 1, "\xFF");
    result = Rewrite(faulty, {.untrustedFrom = damage});
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.cut, XmlCut::Broken);
    EXPECT_TRUE(result.repairedAt.empty());
    EXPECT_EQ(result.firstFault, static_cast<std::int64_t>(fault));
    EXPECT_LE(result.keptBytes, static_cast<std::int64_t>(fault));
    got = Blocks(Target());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 13u);

    // The damage not located: the same, from the first fault on; a part that holds no sign
    // of damage stays whole.
    result = Rewrite(faulty, {.untrustedFrom = engine::kDamageNotLocated});
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_TRUE(result.repairedAt.empty());
    EXPECT_LE(result.keptBytes, static_cast<std::int64_t>(fault));
    result = Rewrite(original, {.untrustedFrom = engine::kDamageNotLocated});
    EXPECT_EQ(result.state, XmlPartState::WellFormed);
    EXPECT_TRUE(Target() == original);

    // Trusted, the same fault is stepped over.
    result = Rewrite(faulty);
    EXPECT_EQ(result.state, XmlPartState::Repaired);
    EXPECT_EQ(result.repairedAt, std::vector<std::int64_t>{static_cast<std::int64_t>(fault)});
}

// Garbage that a damaged deflate stream decoded into copies earlier text and nests without
// end, reuses ids, puts notes inside notes: in a part that is not trusted, the part is cut
// where that structure begins; in a trusted one it only counts against stepping over.
struct StructureCase {
    const char* label;
    std::string garbage;  // put after block 30, before the rest
};

std::vector<StructureCase> StructureCases() {
    std::string deep;
    for (int i = 0; i < 900; ++i) {
        deep +=
            "<text:p text:style-name=\"P1\">Paragraph 31 has <text:span text:style-name=\"T1\">";
    }
    return {
        {"DeepNesting", deep},
        {"ReusedNoteId",
         "<text:p text:style-name=\"Standard\">Paragraph 4 with a note<text:note "
         "text:id=\"ftn4\" text:note-class=\"footnote\"><text:note-citation>4"
         "</text:note-citation><text:note-body><text:p>Note 4</text:p></text:note-body>"
         "</text:note></text:p>"},
        {"NoteInANote",
         "<text:p>x<text:note text:id=\"new1\"><text:note-body><text:p>y<text:note "
         "text:id=\"new2\"><text:note-body><text:p>z</text:p></text:note-body></text:note>"
         "</text:p></text:note-body></text:note></text:p>"},
        {"ParagraphInASpan", "<text:p>x<text:span><text:p>y</text:p></text:span></text:p>"},
        {"TextAmongParagraphs", "Paragraph 31 has "},
    };
}

class StructureTest : public StepOverTest, public ::testing::WithParamInterface<StructureCase> {};

TEST_P(StructureTest, UntrustedPartIsCutWhereTheStructureBegins) {
    const std::string original = Content(60);
    const auto originalBlocks = Blocks(original);
    const std::size_t at = BlockStart(31);
    const std::string damaged = original.substr(0, at) + GetParam().garbage;
    const XmlPartResult result = Rewrite(damaged, {.untrustedFrom = engine::kDamageNotLocated});
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.cut, XmlCut::Structure);
    EXPECT_GE(result.firstStructureFault, static_cast<std::int64_t>(at));
    EXPECT_LE(result.keptBytes, result.firstStructureFault);
    const std::string target = Target();
    const auto got = Blocks(target);
    ASSERT_TRUE(got.has_value());
    ASSERT_GE(got->size(), 31u);
    EXPECT_LE(got->size(), 32u);
    EXPECT_TRUE(std::equal(got->begin(), got->begin() + 31, originalBlocks->begin()));
    // Nothing of the garbage's structure is kept.
    EXPECT_EQ(target.find("\"ftn4\"", at), std::string::npos);
    EXPECT_EQ(target.find("new2"), std::string::npos);
    EXPECT_LT(target.size(), at + 200);
}

TEST_P(StructureTest, IsNotKeptAfterAStepOverEither) {
    const std::string original = Content(60);
    const std::size_t at = BlockStart(31);
    // A bad byte in front of the garbage: what follows it is no sound continuation.
    const std::string damaged =
        original.substr(0, at) + "\xFF" + GetParam().garbage + original.substr(at);
    const XmlPartResult result = Rewrite(damaged);
    const std::string target = Target();
    EXPECT_TRUE(Blocks(target).has_value());
    EXPECT_EQ(target.find("\"ftn4\"", at), std::string::npos);
    EXPECT_EQ(target.find("new2"), std::string::npos);
    EXPECT_EQ(target.find("Paragraph 31 has <text:span text:style-name=\"T1\"><text:p"),
              std::string::npos);
    // Trusted, the structure is found but not acted upon where no fault is.
    const XmlPartResult sound = Rewrite(original.substr(0, at) + GetParam().garbage);
    EXPECT_GE(sound.firstStructureFault, static_cast<std::int64_t>(at));
}

INSTANTIATE_TEST_SUITE_P(Structure, StructureTest, ::testing::ValuesIn(StructureCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Bounded work.

// Nesting beyond any document's stops the part: the parser's memory grows with every level.
TEST_F(StepOverTest, NestingBombIsCutAtTheBound) {
    std::string bomb = "<a>";
    for (int i = 0; i < 300000; ++i) {
        bomb += "<b>";
    }
    const XmlPartResult result = Rewrite(bomb);
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.cut, XmlCut::TooDeep);
    EXPECT_EQ(result.keptBytes, 3 * 1024);
    EXPECT_TRUE(Blocks(Target()).has_value());
    // It stopped reading at the bound.
    EXPECT_LE(result.workBytes, 2 * 65536);
}

// A token larger than any document's stops the part; one just below the bound is read in
// time linear in its size, though the parser scans an unfinished token anew on every feed.
TEST_F(StepOverTest, HugeTokensAreReadInLinearTimeAndCutPastTheBound) {
    const std::string head = Content(5).substr(0, BlockStart(3));
    for (const std::size_t size : {std::size_t{12} << 20, std::size_t{40} << 20}) {
        SCOPED_TRACE(size);
        std::string part = head + "<text:p text:style-name=\"";
        part.append(size, 'a');
        part += "\">Big</text:p>" + Content(5).substr(BlockStart(3));
        const XmlPartResult result = Rewrite(part);
        const std::int64_t length = static_cast<std::int64_t>(part.size());
        if (size < (std::size_t{16} << 20)) {
            EXPECT_EQ(result.state, XmlPartState::WellFormed);
            EXPECT_LE(result.workBytes, 4 * length);
        } else {
            EXPECT_EQ(result.state, XmlPartState::Completed);
            EXPECT_EQ(result.cut, XmlCut::TokenTooLarge);
            EXPECT_EQ(result.keptBytes, static_cast<std::int64_t>(head.size()));
            EXPECT_LE(result.workBytes, 4 * (std::int64_t{16} << 20));
        }
        EXPECT_LE(result.parsersStarted, 1);
    }
}

// Many damaged spots: each is stepped over while the trials stay in proportion to the part;
// past the bound on spots the part is cut.
TEST_F(StepOverTest, ManyFaultsCostWorkInProportionToThePart) {
    std::string part = Content(2000);
    int hits = 0;
    for (std::size_t at = part.find("is plain"); at != std::string::npos;
         at = part.find("is plain", at + 1)) {
        part[at + 3] = '\x01';
        ++hits;
    }
    ASSERT_GT(hits, 256);
    const XmlPartResult result = Rewrite(part);
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.repairedAt.size(), 256u);
    EXPECT_TRUE(Blocks(Target()).has_value());
    const std::int64_t length = static_cast<std::int64_t>(part.size());
    EXPECT_LE(result.workBytes, 4 * length + (8 << 20));
    EXPECT_LE(result.parsersStarted, 257 * 40);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Through the engine: a fault in sound surroundings (a stored part with a bad byte, a
// deflated part whose stream checked out) is stepped over; one that a damaged stream
// decoded into is where the part ends.

namespace {

class EngineStepOverTest : public pipelinetest::PipelineTest {
protected:
    // A document whose content part is `written` as packed, with the checksum of `recorded`.
    std::wstring Document(const std::string& written, const std::string& recorded,
                          std::uint16_t method) {
        using testsupport::ToBytes;
        std::vector<testsupport::Member> members = {
            sampledoc::MakeMember("mimetype", ToBytes("application/vnd.oasis.opendocument.text"),
                                  0),
            sampledoc::MakeMember("content.xml", ToBytes(written), method),
            sampledoc::MakeMember("styles.xml", ToBytes("<office:document-styles/>"), 8),
            sampledoc::MakeMember(
                "META-INF/manifest.xml",
                ToBytes("<manifest:manifest><manifest:file-entry manifest:full-path=\"/\"/>"
                        "<manifest:file-entry manifest:full-path=\"content.xml\"/>"
                        "<manifest:file-entry manifest:full-path=\"styles.xml\"/>"
                        "</manifest:manifest>"),
                8),
        };
        testsupport::Archive archive = testsupport::BuildArchive(members);
        const std::uint32_t crc = testsupport::Crc32(ToBytes(recorded));
        const testsupport::MemberLayout& content = archive.members[1];
        if (content.descriptor) {
            testsupport::Set32(archive.bytes, *content.descriptor + 4, crc);
        } else {
            testsupport::Set32(archive.bytes, content.localHeader + testsupport::local::kCrc, crc);
        }
        testsupport::Set32(archive.bytes, content.centralRecord + testsupport::central::kCrc, crc);
        const std::wstring path = In(L"damaged.odt");
        EXPECT_TRUE(testsupport::WriteFileBytes(path, archive.bytes));
        return path;
    }

    struct Outcome {
        std::wstring losses;
        std::optional<std::vector<std::string>> blocks;
    };
    Outcome Run(const std::wstring& path) {
        Outcome outcome;
        for (const std::wstring& line : Repair(path)) {
            if (line.rfind(L"Recovered with losses : ", 0) == 0) {
                outcome.losses = line;
            }
        }
        const auto entries = sampledoc::ReadEntries(dest_ + L"REC_damaged.odt");
        EXPECT_TRUE(entries.has_value());
        for (const auto& e : entries.value_or(std::vector<sampledoc::Entry>{})) {
            if (e.name == "content.xml") {
                outcome.blocks = Blocks(std::string(e.data.begin(), e.data.end()));
            }
        }
        return outcome;
    }
};

TEST_F(EngineStepOverTest, FaultInSoundSurroundingsIsSteppedOverAndTold) {
    const std::string original = Content();
    const std::size_t at = InHit(original, "is plain") + 3;
    const std::string damaged = Replaced(original, at, 1, "\xFF");
    const std::wstring percent = std::to_wstring(at * 100 / original.size()) + L"%";
    const auto originalBlocks = Blocks(original);

    // Stored, the byte hit after the document was written: its checksum fails.
    Outcome stored = Run(Document(damaged, original, 0));
    EXPECT_EQ(stored.losses,
              L"Recovered with losses : content.xml: 1 damaged spot repaired at " + percent);
    ASSERT_TRUE(stored.blocks.has_value());
    ASSERT_EQ(stored.blocks->size(), originalBlocks->size());
    EXPECT_EQ((*stored.blocks)[kHit],
              Replaced((*originalBlocks)[kHit], (*originalBlocks)[kHit].find("is plain") + 3, 1,
                       kReplacement));

    // Deflated, the fault written by the program that made the document: the stream checks
    // out, so the fault is the document's own.
    platform::DeleteFile(dest_ + L"REC_damaged.odt");
    Outcome sound = Run(Document(damaged, damaged, 8));
    EXPECT_EQ(sound.losses,
              L"Recovered with losses : content.xml: 1 damaged spot repaired at " + percent);
    ASSERT_TRUE(sound.blocks.has_value());
    EXPECT_EQ(sound.blocks->size(), originalBlocks->size());
}

TEST_F(EngineStepOverTest, FaultAfterStreamDamageEndsThePart) {
    const std::string original = Content();
    const std::size_t at = InHit(original, "is plain") + 3;
    // What a damaged stream decoded into: its checksum fails, and the part breaks there.
    const Outcome outcome = Run(Document(Replaced(original, at, 1, "\xFF"), original, 8));
    EXPECT_EQ(outcome.losses, L"Recovered with losses : content.xml cut at " +
                                  std::to_wstring(at * 100 / original.size()) + L"%");
    ASSERT_TRUE(outcome.blocks.has_value());
    EXPECT_EQ(outcome.blocks->size(), static_cast<std::size_t>(kHit + 1));
}

}  // namespace
