// What of a stretch recovered after damage goes back into the content part: whole
// paragraphs only, unknown bytes shown as U+FFFD, tags that lost bytes mended from what is
// known of them, and never anything that is not well-formed in the part.
#include "engine/recovered_text.h"

#include <gtest/gtest.h>

#include <string>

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
        Case{"NoEndInTheStretch", "<text:p>never <text:span>ends", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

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

}  // namespace
