// What of a stretch recovered after damage goes back into the content part: whole
// paragraphs only, unknown bytes shown as U+FFFD, tags that lost bytes mended from what is
// known of them, and never anything that is not well-formed in the part.
#include "engine/recovered_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "tests/engine_content/well_formed.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kRoot =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">";
const std::string kU = "\xEF\xBF\xBD";

// A stretch written with '#' for each byte that could not be known.
engine::RecoveredStretch Stretch(const std::string& text) {
    engine::RecoveredStretch s;
    s.bytes = text;
    s.known.assign(text.size(), 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '#') {
            s.bytes[i] = '\0';
            s.known[i] = 0;
        }
    }
    return s;
}

struct Case {
    const char* name;
    std::string stretch;
    std::string expected;
};

class WholeParagraphs : public ::testing::TestWithParam<Case> {};

TEST_P(WholeParagraphs, KeepsWhatIsSoundAndShowsWhatIsNot) {
    EXPECT_EQ(engine::WholeParagraphs(Stretch(GetParam().stretch), kRoot), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, WholeParagraphs,
    ::testing::Values(
        Case{"PartialMarkupAtTheEdgesDropped",
             "ing text.</text:p><text:p text:style-name=\"P1\">Whole <text:span>one</text:span>."
             "</text:p><text:h text:outline-level=\"1\">Head</text:h><text:p>cut at the e",
             "<text:p text:style-name=\"P1\">Whole <text:span>one</text:span>.</text:p>"
             "<text:h text:outline-level=\"1\">Head</text:h>"},
        Case{"UnknownRunsShownOnce", "<text:p>ab###cd#e</text:p>",
             "<text:p>ab" + kU + "cd" + kU + "e</text:p>"},
        Case{"StartTagThatLostBytesKeepsItsName",
             "<text:p text:style-name=\"P#\">x <text:span a=\"#\">y</text:span></text:p>",
             "<text:p>x <text:span>y</text:span></text:p>"},
        Case{"EndTagThatLostBytesClosesWhatIsOpen", "<text:p>x<text:span>y</te##:span></text:p>",
             "<text:p>x<text:span>y</text:span></text:p>"},
        Case{"EndLostBeforeTheNextParagraph", "<text:p>one ######<text:p>two</text:p>",
             "<text:p>one " + kU + "</text:p><text:p>two</text:p>"},
        Case{"SpanEndLostInsideTheParagraph",
             "<text:p><text:span>a####<text:span>b</text:span></text:p>",
             "<text:p><text:span>a" + kU + "</text:span><text:span>b</text:span></text:p>"},
        Case{"TagTailAfterUnknownBytesIsNotText", "<text:p>a####e-name=\"P1\">b</text:p>",
             "<text:p>a" + kU + "b</text:p>"},
        Case{"UnboundPrefixLeftOut", "<text:p><foo:x/>a</text:p><text:p>b</text:p>",
             "<text:p>b</text:p>"},
        Case{"BytesThatAreNotTextReplaced",
             "<text:p>a\xC3(b\x01"
             "c</text:p>",
             "<text:p>a" + kU + "(b" + kU + "c</text:p>"},
        Case{"NoEndInTheStretch", "<text:p>never <text:span>ends", ""},
        // Text after a gap copies its markup from before it: the delimiters between
        // paragraphs and the '>' of a start tag are often unknown, the names known.
        Case{"DelimitersLostInCopiesPutBack",
             "x##text:p##text:p#text:#######=\"Standard\"#Dear Me####s### the P###sh C###cil,"
             "##text:p##text:h#text:outline-level=\"2\"#Method##text:h##text:p#text:style-n",
             "<text:p>Dear Me" + kU + "s" + kU + " the P" + kU + "sh C" + kU +
                 "cil,</text:p><text:h text:outline-level=\"2\">Method</text:h>"},
        Case{"AttributeAfterTheFirstGoesOnTheTag",
             "a##text:p##text:p#text:style-name=\"P1\"#text:class-names=\"c\"#Four"
             "##text:p##text:p#",
             "<text:p>Four</text:p>"},
        Case{"TagThatLostItsDelimitersIsNoText",
             "a##text:p##text:p#text:a=\"b\"#One #text:span text:style-name=\"T1\"#two"
             "##text:p##text:p#text:a=\"b\"#Three##text:p##text:p#text:a=\"b\"#More info: here"
             "##text:p##text:p#",
             "<text:p text:a=\"b\">Three</text:p><text:p text:a=\"b\">More info: here</text:p>"},
        // A tag whose '<' and '>' were lost inside a paragraph that kept its own reads as
        // text. Text that names an element between known bytes is the document's, so is text
        // after a tag whose name was lost, and a tag's tail after unknown bytes is no text.
        Case{"RestOfATagIsNoText",
             "<text:p>Staatsb##text:p##t#t#-##</text:p><text:p>Name##/text:s</text:p>"
             "<text:p>The text:p element# and fo:x</text:p><text:p>a##text:style-name=\"P1\">b"
             "</text:p><text:p>See <####>text:p</text:span>.</text:p>",
             "<text:p>The text:p element" + kU + " and fo:x</text:p><text:p>a" + kU +
                 "b</text:p><text:p>See " + kU + "text:p" + kU + ".</text:p>"},
        // Unknown bytes that hid a note's end or start: a note inside a note, or a note's
        // citation or body outside one, leaves the paragraph out (a paragraph of a note's
        // body that is whole on its own still comes back).
        Case{
            "NoteThatLostItsStartOrEndLeavesTheParagraphOut",
            "<text:p>a<text:note><text:note-body><text:p>x####<text:note><text:note-citation>2"
            "</text:note-citation><text:note-body><text:p>y</text:p></text:note-body></text:note>"
            "</text:p></text:note-body></text:note></text:p><text:p>b####<text:note-citation>3"
            "</text:note-citation><text:note-body><text:p>z</text:p></text:note-body>####</text:p>",
            "<text:p>x" + kU +
                "<text:note><text:note-citation>2</text:note-citation><text:note-body><text:p>y"
                "</text:p></text:note-body></text:note></text:p><text:p>z</text:p>"},
        // Unknown bytes that may hide a paragraph's end and the next one's start (17 of
        // them, or the tails of two tags, or a paragraph's name in the tail of one): what
        // comes before them ends a paragraph, what comes after them up to an end tag begins
        // one, and known bytes between two such runs (they may be the attributes of tags
        // lost there) are left out. Eight unknown bytes and the tail of one other tag hide
        // no paragraph's end.
        Case{"LongUnknownRunsMayEndAParagraph",
             "<text:h text:outline-level=\"1\">Head####################ing</text:h>"
             "<text:p>a####################2d57####################b</text:p>"
             "<text:p><text:span>ab####################cd</text:span> e</text:p>"
             "<text:p>####################x</text:p>"
             "<text:p>c##n>##x=\"1\">d</text:p><text:p>e###text:p text:style-name=\"P9\">f"
             "</text:p><text:p>g########e-name=\"P9\">h</text:p>",
             "<text:h text:outline-level=\"1\">Head" + kU + "</text:h><text:h>" + kU +
                 "ing</text:h><text:p>a" + kU + "</text:p><text:p>" + kU +
                 "b</text:p><text:p><text:span>ab" + kU + "</text:span></text:p><text:p>" + kU +
                 "cd" + kU + " e</text:p><text:p>" + kU + "x</text:p><text:p>c" + kU +
                 "</text:p><text:p>" + kU + "d</text:p><text:p>e" + kU + "</text:p><text:p>" + kU +
                 "f</text:p><text:p>g" + kU + "h</text:p>"},
        // A paragraph's start tag whose attributes were lost: text after unknown bytes
        // that may have ended a paragraph is no paragraph when it runs into it, and the
        // paragraph comes back without its attributes.
        Case{"ParagraphStartAfterALongUnknownRun",
             "<text:p>a####################25cd###<text:p####################>Two</text:p>",
             "<text:p>a" + kU + "</text:p><text:p>Two</text:p>"},
        // The boundary's bytes all unknown but the '>' that ends the next start tag.
        Case{"BoundaryWithItsLastByteKnown", "<text:p>one################>two</text:p>",
             "<text:p>one" + kU + "</text:p><text:p>" + kU + "two</text:p>"},
        Case{"LongUnknownRunInANoteLeavesItsParagraphOut",
             "<text:p>x<text:note><text:note-body><text:p>y####################z</text:p>"
             "</text:note-body></text:note> w</text:p>",
             "<text:p>y" + kU + "</text:p><text:p>" + kU + "z</text:p>"},
        // Known bytes between unknown ones ahead of a tag's known tail lie in that tag too:
        // its '<' is one of the unknown bytes, as text holds no '>'.
        // Where the '>' of a start tag whose delimiters were lost cannot be told, it is not
        // guessed: after a quote that opens a value, after the quote of an empty paragraph
        // ("/>" may follow), after the quote of an element inside the paragraph, or before
        // a name whose '=' may be unknown.
        Case{"StartTagEndNotGuessed",
             "a##text:p##text:p text:style-name=\"#####Actor\">Chorus##text:p##text:p"
             " text:style-name=\"P2\"##text:p##text:p text:style-name=\"P2\"###Si##text:p##text:p"
             " text:style-name=\"Body\"##########text:bookmark text:name=\"n1\"##The b##text:p"
             "##text:p text:style-name=\"X\"#text:visited-#####-name=\"Y\">Z##text:p##text:p",
             ""},
        // A paragraph's or heading's name whose prefix was lost: no other element of a
        // document has a name of that shape.
        Case{"ParagraphNameWhosePrefixWasLost",
             "<#####p text:style-name=\"P1\">One</#####p><te##:h>Two</te##:h><#####s>x</#####s>"
             "<####:a>y</####:a>",
             "<text:p text:style-name=\"P1\">One</text:p><text:h>Two</text:h>"},
        Case{"PiecesOfATagBetweenUnknownBytesAreNoText",
             "<text:p>Dear #tex#:span text:style-name=\"T1\">Sir</text:span> X</text:p>"
             "<text:p>a#t#xt:s/>b</text:p>",
             "<text:p>Dear " + kU + "Sir" + kU + " X</text:p><text:p>a" + kU + "b</text:p>"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Unknown bytes copied from one byte of the gap are that byte wherever they stand: the
// delimiters that the shape around some of them tells hold for the others too.
TEST(WholeParagraphs, BytesOfOneOriginAreReadAlike) {
    engine::RecoveredStretch s = Stretch("<text:p>A##text:p##text:p>B##text:p></office:text>");
    EXPECT_EQ(engine::WholeParagraphs(s, kRoot), "<text:p>A</text:p><text:p>B" + kU + "</text:p>");
    const std::uint32_t origins[] = {7, 8, 3, 4, 7, 8};
    s.origin.assign(s.bytes.size(), UINT32_MAX);
    std::size_t next = 0;
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
        if (s.known[i] == 0) {
            s.origin[i] = origins[next++];
        }
    }
    EXPECT_EQ(engine::WholeParagraphs(s, kRoot), "<text:p>A</text:p><text:p>B</text:p>");
    // The name told by its shape is put back in the copies of its bytes too.
    engine::RecoveredStretch t = Stretch("<#####p>One</#####p><#####span>x</#####span>");
    t.origin.assign(t.bytes.size(), UINT32_MAX);
    for (std::size_t i = 0, k = 0; i < t.bytes.size(); ++i) {
        if (t.known[i] == 0) {
            t.origin[i] = static_cast<std::uint32_t>(k++ % 5);
        }
    }
    EXPECT_EQ(engine::WholeParagraphs(t, kRoot), "<text:p>One</text:p>");
}

// Likely values of unknown bytes (decoded from unvouched bits) tell a tag's delimiters and
// name; a tag whose attributes they would complete loses its attributes, and in text the
// bytes stay unknown, whatever their likely value. A likely '<' inside a tag whose own '<'
// stayed unknown opens no tag there: the known bytes before it would show as text.
TEST(WholeParagraphs, LikelyValuesTellTheMarkupNeverTheText) {
    struct {
        std::string truth;
        // k: known; L: unknown, with the likely value below (its true value where that is
        // a space); U: unknown, none likely.
        std::string state;
        std::string likely;
        std::string expected;
    } cases[] = {
        {"ng.</text:p><text:p text:style-name=\"P1\">Dear Sir X,</text:p><text:p>Yes no</text:p>",
         "kkkLkkkkkkkLLkkkkkkkkkkkkkkkkkkkkkkkkkLkLkkkkkLLLLLkLkkkkkkkkkkkkkkkkkkkkUUkkkkkkkkk", "",
         "<text:p>Dear " + kU + ",</text:p><text:p>Yes " + kU + "</text:p>"},
        {"<text:p>Dear <text:span text:style-name=\"T1\">Sir</text:span> X</text:p>",
         "kkkkkkkkkkkkkUkkkkLkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk",
         "                  <", "<text:p>Dear " + kU + "Sir" + kU + " X</text:p>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.truth);
        ASSERT_EQ(c.state.size(), c.truth.size());
        engine::RecoveredStretch s;
        s.bytes = c.truth;
        s.known.assign(c.truth.size(), 1);
        s.likely.assign(c.truth.size(), 0);
        for (std::size_t i = 0; i < c.truth.size(); ++i) {
            if (c.state[i] != 'k') {
                s.bytes[i] = '\0';
                s.known[i] = 0;
            }
            if (c.state[i] == 'L') {
                const char given = i < c.likely.size() ? c.likely[i] : ' ';
                s.likely[i] = static_cast<std::uint8_t>(given == ' ' ? c.truth[i] : given);
            }
        }
        EXPECT_EQ(engine::WholeParagraphs(s, kRoot), c.expected);
    }
}

// A paragraph of many pieces between unknown runs: each piece is looked at once, not the
// rest of the paragraph again from each (a minute for 1.4 MB before).
TEST(WholeParagraphs, PiecesAfterUnknownRunsStayLinear) {
    std::string text = "<text:p>";
    for (int i = 0; i < 80000; ++i) {
        text += "a#################";  // one known byte, then enough unknown ones to end it
    }
    text += "</text:p>";
    const auto begin = std::chrono::steady_clock::now();
    const std::string found = engine::WholeParagraphs(Stretch(text), kRoot);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(found, "<text:p>a" + kU + "</text:p>");
}

// Paragraphs nested in holders, none of them ending before a comment: the search from each
// start runs on to the comment, and the time spent must stay about linear in the stretch.
TEST(WholeParagraphs, NestedStartsThatFailLateStayFast) {
    std::string nested;
    for (int i = 0; i < 20000; ++i) {
        nested += "<text:p><text:section>";
    }
    engine::RecoveredStretch s;
    s.bytes = nested + "<!-- -->" + nested + "<!-- --><text:p>kept</text:p>";
    const auto begin = std::chrono::steady_clock::now();
    const std::string found = engine::WholeParagraphs(s, kRoot);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 10.0);  // over a minute before the bound
    EXPECT_EQ(found.find("<text:section>"), std::string::npos);
}

// The text goes in at the end of the body that the completion closed; a part whose body was
// never reached gets one; a stretch with no whole paragraph leaves the part untouched.
TEST(InsertRecoveredText, PutsTheTextBehindTheKeptPartWithAMarkOfTheLoss) {
    testsupport::TempDir dir;
    const std::wstring path = dir.Join(L"content.xml");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kRoot;
    const std::string mark = std::string("<text:p>") + engine::kLostTextParagraph + "</text:p>";
    struct {
        std::string part;
        std::string stretch;
        std::string expected;  // empty: untouched
    } cases[] = {
        {head + "<office:body><office:text><text:p>kept</text:p></office:text></office:body>"
                "</office:document-content>",
         "xt</text:p><text:p>back</text:p><text",
         head + "<office:body><office:text><text:p>kept</text:p>" + mark +
             "<text:p>back</text:p></office:text></office:body></office:document-content>"},
        {head + "<office:automatic-styles/></office:document-content>", "<text:p>back</text:p>",
         head + "<office:automatic-styles/><office:body><office:text>" + mark +
             "<text:p>back</text:p></office:text></office:body></office:document-content>"},
        {head + "<office:body><office:text/></office:body></office:document-content>",
         "no paragraph here", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(testsupport::WriteFileBytes(
            path, std::vector<std::uint8_t>(c.part.begin(), c.part.end())));
        engine::RecoveredText text;
        text.stretches.push_back(Stretch(c.stretch));
        const int inserted = engine::InsertRecoveredText(path, text);
        const auto after = testsupport::ReadFileBytes(path);
        ASSERT_TRUE(after);
        const std::string got(after->begin(), after->end());
        EXPECT_EQ(got, c.expected.empty() ? c.part : c.expected);
        EXPECT_EQ(inserted, c.expected.empty() ? 0 : 1);
    }
}

// A part cut before its root's start tag ended is made anew around the recovered text, with
// the namespaces of the styles part's root (a prefix of the writer's own among them) and, for
// what that leaves out, the usual ones; with no styles part the usual ones alone. Its version
// is the styles part's, else the manifest's. With no whole paragraph, no part is made.
TEST(InsertRecoveredTextAnew, MakesThePartWithTheStylesNamespaces) {
    testsupport::TempDir dir;
    const std::wstring path = dir.Join(L"content.xml");
    const std::wstring stylesPath = dir.Join(L"styles.xml");
    const std::string styles =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text='urn:oasis:names:tc:opendocument:xmlns:text:1.0' "
        "xmlns:ext=\"urn:example:writer:ext\" office:version=\"1.2\"><office:styles/>"
        "</office:document-styles>";
    // The manifest states another version, so that the one taken shows where it came from.
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
        "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.3\"/>";
    ASSERT_TRUE(platform::CreateFolder(dir.Join(L"META-INF")));
    ASSERT_TRUE(
        testsupport::WriteFileBytes(dir.Join(L"META-INF/manifest.xml"),
                                    std::vector<std::uint8_t>(manifest.begin(), manifest.end())));
    struct {
        bool withStyles;
        std::string stretch;
        std::string body;  // what the body's text holds after the mark; empty: no part made
    } cases[] = {
        {true, "ext>x</text:p><text:p>one <ext:note>two</ext:note></text:p><text:p>thr",
         "<text:p>one <ext:note>two</ext:note></text:p>"},
        {false, "ext>x</text:p><text:p>one <ext:note>two</ext:note></text:p><text:p>thr", ""},
        {false, "</text:p><text:h text:outline-level=\"1\">head</text:h><text:p>one</text:p>",
         "<text:h text:outline-level=\"1\">head</text:h><text:p>one</text:p>"},
        {true, "no paragraph here", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stretch);
        platform::DeleteFile(stylesPath);
        if (c.withStyles) {
            ASSERT_TRUE(testsupport::WriteFileBytes(
                stylesPath, std::vector<std::uint8_t>(styles.begin(), styles.end())));
        }
        engine::RecoveredText text;
        text.stretches.push_back(Stretch(c.stretch));
        const int inserted = engine::InsertRecoveredTextAnew(path, dir.Path(), text);
        const auto after = testsupport::ReadFileBytes(path);
        if (c.body.empty()) {
            EXPECT_EQ(inserted, 0);
            EXPECT_FALSE(after);
            continue;
        }
        ASSERT_TRUE(after);
        const std::string got(after->begin(), after->end());
        EXPECT_GT(inserted, 0);
        const std::string mark = std::string("<text:p>") + engine::kLostTextParagraph + "</text:p>";
        EXPECT_NE(got.find("<office:body><office:text>" + mark + c.body +
                           "</office:text></office:body></office:document-content>"),
                  std::string::npos)
            << got;
        EXPECT_EQ(got.find("xmlns:ext") != std::string::npos, c.withStyles) << got;
        // The version the package's other parts state: an office program refuses a package
        // whose parts disagree on it.
        EXPECT_NE(got.find(c.withStyles ? "office:version=\"1.2\"" : "office:version=\"1.3\""),
                  std::string::npos)
            << got;
        EXPECT_NE(got.find("xmlns:text="), std::string::npos) << got;
        EXPECT_TRUE(contenttest::ParsesCleanly(got)) << got;
        platform::DeleteFile(path);
    }
}

}  // namespace
