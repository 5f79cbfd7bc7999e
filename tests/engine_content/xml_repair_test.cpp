// The XML check and completion: a part that breaks anywhere comes out well-formed with
// everything before the damage; a well-formed part comes out byte for byte.
#include <expat.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/xml_repair.h"
#include "platform/platform.h"
#include "tests/engine_content/well_formed.h"
#include "tests/support/temp_dir.h"

namespace {

using engine::XmlPartResult;
using engine::XmlPartState;

using contenttest::ParsesCleanly;

class XmlRepairTest : public ::testing::Test {
protected:
    XmlPartResult Rewrite(const std::string& input) {
        EXPECT_TRUE(testsupport::WriteFileBytes(source_, {input.begin(), input.end()}));
        return engine::RewriteXmlPart(source_, target_);
    }
    std::string Target() const {
        const auto bytes = testsupport::ReadFileBytes(target_);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<no target>");
    }

    testsupport::TempDir root_;
    std::wstring source_ = root_.Join(L"part1.xml");
    std::wstring target_ = root_.Join(L"part.xml");
};

// Everything up to and including the open second paragraph.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<r:doc xmlns:r=\"urn:r\" r:version=\"1\"><r:body><!-- note --><r:p r:s=\"A\">"
    "Caf\xC3\xA9 &amp; cr\xC3\xA8me &#233;</r:p><r:p>";
const std::string kClose = "</r:p></r:body></r:doc>";

struct CutCase {
    const char* label;
    std::string input;
    std::string expected;
};

std::vector<CutCase> CutCases() {
    const std::string whole = kHead + "Last</r:p></r:body></r:doc>";
    return {
        {"InsideATag", kHead + "<r:sp", kHead + kClose},
        {"InsideAnAttributeValue", kHead + "<r:span r:s=\"ab", kHead + kClose},
        {"InsideAnEndTag", kHead + "Text</r:", kHead + "Text" + kClose},
        {"InsideText", kHead + "Hello wor", kHead + "Hello wor" + kClose},
        {"InsideAMultiByteCharacter", kHead + "Hello \xC3", kHead + "Hello " + kClose},
        {"InsideAnEntity", kHead + "Fish &am", kHead + "Fish " + kClose},
        {"InsideACharacterReference", kHead + "Fish &#23", kHead + "Fish " + kClose},
        {"InsideACdataSection", kHead + "x<![CDATA[abc", kHead + "x" + kClose},
        {"InsideAComment", kHead + "x<!-- half", kHead + "x" + kClose},
        {"RightAfterAStartTag", kHead, kHead + kClose},
        {"GarbageAfterTheRootEnd", whole + "\x01\x02 junk <x>", whole},
        {"GarbageBytes", kHead + "ab\x01\x02<<>>", kHead + "ab" + kClose},
        // Bad bytes with nothing sound after them (see step_over_test.cpp for the rest).
        {"InvalidUtf8",
         kHead + "ab\xFF\xFE"
                 "cd",
         kHead + "ab" + kClose},
        {"OverlongUtf8",
         kHead + "ab\xC0\xAF"
                 "cd",
         kHead + "ab" + kClose},
        {"MismatchedEndTag", kHead + "x</r:q>", kHead + "x" + kClose},
        {"ZeroBytesInTheMiddle", kHead + "ab" + std::string(40, '\0'), kHead + "ab" + kClose},
    };
}

class XmlCutTest : public XmlRepairTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(XmlCutTest, CompletedPartIsWellFormedAndKeepsEverythingBeforeTheDamage) {
    const CutCase& c = GetParam();
    const XmlPartResult result = Rewrite(c.input);
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(Target(), c.expected);
    EXPECT_TRUE(ParsesCleanly(Target()));
    EXPECT_EQ(result.totalBytes, static_cast<std::int64_t>(c.input.size()));
    EXPECT_EQ(result.keptBytes +
                  static_cast<std::int64_t>(
                      c.label == std::string("GarbageAfterTheRootEnd") ? 0 : kClose.size()),
              static_cast<std::int64_t>(c.expected.size()));
    // The check alone tells the same.
    const XmlPartResult checked = engine::CheckXmlPart(source_);
    EXPECT_EQ(checked.state, XmlPartState::Completed);
    EXPECT_EQ(checked.keptBytes, result.keptBytes);
}

INSTANTIATE_TEST_SUITE_P(Cuts, XmlCutTest, ::testing::ValuesIn(CutCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Parts that come out untouched, whatever they hold.
TEST_F(XmlRepairTest, WellFormedPartsComeOutByteForByte) {
    const std::vector<std::string> parts = {
        kHead + "Last" + kClose,
        "\xEF\xBB\xBF<a>with a byte order mark</a>\r\n\r\n",
        "<a><![CDATA[<not markup> & ]]><b/><!-- c --><?pi data?></a>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><\xE9l>caf\xE9</\xE9l>",
        // An encoding the parser does not know is carried over all the same.
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>caf\xE9 \x80 \x9F</a>",
        "<a/>",
    };
    for (const std::string& part : parts) {
        const XmlPartResult result = Rewrite(part);
        EXPECT_EQ(result.state, XmlPartState::WellFormed) << part;
        EXPECT_EQ(Target(), part);
        EXPECT_EQ(result.keptBytes, static_cast<std::int64_t>(part.size()));
    }
}

// Closing tags are written as the part writes its names, in its own encoding.
TEST_F(XmlRepairTest, ClosingTagsFollowThePartsEncoding) {
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><\xE9l><b>caf\xE9";
    EXPECT_EQ(Rewrite(latin).state, XmlPartState::Completed);
    EXPECT_EQ(Target(), latin + "</b></\xE9l>");
    EXPECT_TRUE(ParsesCleanly(Target()));

    auto utf16 = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    const std::string wide = "\xFF\xFE" + utf16("<a><b>text<c");
    EXPECT_EQ(Rewrite(wide).state, XmlPartState::Completed);
    EXPECT_EQ(Target(), "\xFF\xFE" + utf16("<a><b>text</b></a>"));
    EXPECT_TRUE(ParsesCleanly(Target()));
}

// Nothing of a root element: no part at all.
TEST_F(XmlRepairTest, PartWithoutARootGivesNoTarget) {
    for (const std::string& input :
         {std::string(), std::string("<?xml version=\"1.0\"?>"), std::string("<r:do"),
          std::string("\x01\x02 not xml"), std::string("<?xml version=\"1.0\"?>\n<a b=\"c")}) {
        const XmlPartResult result = Rewrite(input);
        EXPECT_EQ(result.state, XmlPartState::Unusable) << input;
        EXPECT_FALSE(platform::Exists(target_)) << input;
    }
    EXPECT_EQ(engine::RewriteXmlPart(root_.Join(L"absent.xml"), target_).state,
              XmlPartState::Missing);
    EXPECT_FALSE(platform::Exists(target_));
}

// A part far larger than the 64 KiB buffer, broken where a piece of markup or a character
// spans the boundary between two buffers.
struct BoundaryCase {
    const char* label;
    std::string straddling;  // placed so that it begins 3 bytes before the boundary
    std::string kept;        // what of it survives
    std::string wholeTail;   // what makes it whole again
};

class XmlBoundaryTest : public XmlRepairTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(XmlBoundaryTest, FaultAcrossTheBufferBoundary) {
    const BoundaryCase& c = GetParam();
    std::string head = "<doc><list>";
    for (int i = 0; head.size() < 65536 - 3 - 200; ++i) {
        head +=
            "<item n=\"" + std::to_string(i) + "\">Entry \xC3\xA9 " + std::to_string(i) + "</item>";
    }
    head += "<item>";
    head += std::string(65536 - 3 - head.size(), 'x');
    ASSERT_EQ(head.size() + 3, 65536u);

    // Intact, the same bytes straddling the boundary are carried over unchanged.
    const std::string whole = head + c.straddling + c.wholeTail + "</item></list></doc>";
    EXPECT_EQ(Rewrite(whole).state, XmlPartState::WellFormed);
    EXPECT_TRUE(Target() == whole);  // (too long to print)

    // Broken right after them, and with 100 KiB of damage behind.
    const std::string broken = head + c.straddling + "\xFF" + std::string(100000, '<');
    const XmlPartResult result = Rewrite(broken);
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.keptBytes, static_cast<std::int64_t>(head.size() + c.kept.size()) -
                                    (c.wholeTail.empty() ? 0 : 4));
    EXPECT_TRUE(Target() == head + c.kept + "</item></list></doc>")
        << Target().substr(head.size() - 20);
    EXPECT_TRUE(ParsesCleanly(Target()));
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, XmlBoundaryTest,
    ::testing::Values(BoundaryCase{"Text", "abcdef", "abcdef", ""},
                      BoundaryCase{"MultiByteCharacter", "ab\xE2\x82\xAC", "ab\xE2\x82\xAC", ""},
                      BoundaryCase{"Entity", "&amp;&lt;", "&amp;&lt;", ""},
                      BoundaryCase{"StartAndEndTag", "<b x=\"1\">q</b>", "<b x=\"1\">q</b>", ""},
                      BoundaryCase{"OpenElement", "<b x=\"1\">q", "<b x=\"1\">q</b>", "</b>"}),
    [](const auto& info) { return std::string(info.param.label); });

// A part cut off in the middle of its 64 KiB buffers keeps all complete elements.
TEST_F(XmlRepairTest, LargePartCutShortKeepsAllItsCompleteElements) {
    std::string text = "<doc>";
    for (int i = 0; text.size() < 300000; ++i) {
        text += "<p>Paragraph " + std::to_string(i) + "</p>";
    }
    const std::size_t lastEnd = text.size();
    text += "<p>Paragra";
    const XmlPartResult result = Rewrite(text);
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_TRUE(Target() == text.substr(0, lastEnd) + "<p>Paragra</p></doc>");
}

// Nesting beyond any document's: the part is cut at the bound, sound or not, so that the
// parser's memory stays bounded.
TEST_F(XmlRepairTest, NestingBeyondTheBoundIsCut) {
    std::string open;
    std::string close;
    for (int i = 0; i < 12000; ++i) {
        open += "<e>";
        close += "</e>";
    }
    for (const std::string& input : {open + close, open + "<x"}) {
        const XmlPartResult result = Rewrite(input);
        EXPECT_EQ(result.state, XmlPartState::Completed);
        EXPECT_EQ(result.cut, engine::XmlCut::TooDeep);
        EXPECT_EQ(result.keptBytes, 1024 * 3);
        EXPECT_TRUE(Target() == open.substr(0, 1024 * 3) + close.substr(0, 1024 * 4));
    }
}

// What the check gathers for the rest of the repair: pictures referred to, manifest paths and
// the office version of the root element; only from what survives.
TEST_F(XmlRepairTest, GathersPictureReferencesFromSurvivingElementsOnly) {
    const std::string part =
        "<office:document-content office:version=\"1.3\"><draw:frame>"
        "<draw:image xlink:href=\"Pictures/a.png\"/>"
        "<draw:image xlink:href=\"./Pictures/b%20c.jpg\"/>"
        "<draw:image xlink:href=\"Pictures/a.png\"/>"
        "<draw:image xlink:href=\"http://example.org/x.png\"/>"
        "<draw:image xlink:href=\"../outside.png\"/>"
        "<draw:image xlink:href=\"/absolute.png\"/>"
        "<draw:object xlink:href=\"./Object 1\"/>"
        "<draw:fill-image xlink:href=\"Pictures/fill.gif\"/>"
        "<style:background-image xlink:href=\"Pictures/bg.svg\"/>"
        "<draw:image xlink:href=\"Pictures/late.png\"";
    const XmlPartResult result = Rewrite(part);
    EXPECT_EQ(result.state, XmlPartState::Completed);
    EXPECT_EQ(result.pictureRefs,
              (std::vector<std::string>{"Pictures/a.png", "Pictures/b c.jpg", "Pictures/fill.gif",
                                        "Pictures/bg.svg"}));
    EXPECT_EQ(result.officeVersion, "1.3");

    const XmlPartResult manifest = Rewrite(
        "<manifest:manifest><manifest:file-entry manifest:full-path=\"/\"/>"
        "<manifest:file-entry manifest:full-path=\"Pictures/a.png\"/></manifest:manifest>");
    EXPECT_EQ(manifest.state, XmlPartState::WellFormed);
    EXPECT_EQ(manifest.manifestPaths, (std::vector<std::string>{"/", "Pictures/a.png"}));
}

}  // namespace
