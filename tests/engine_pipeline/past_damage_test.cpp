// What the repair makes of a document whose members were hit after the fact: a flipped bit,
// a run of overwritten or zeroed bytes, a text-mode transfer. The document is built here as
// LibreOffice writes one (a deflated content.xml with a trailing descriptor, a stored
// picture whose local header states its CRC-32 and size), damaged, repaired, and the stored
// result read back: each case says what must come back and what must not.
#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/recovered_text.h"
#include "tests/deflate_recovery/fixtures.h"
#include "tests/engine_pipeline/pipeline_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace pipelinetest {
namespace {

using testsupport::Bytes;

const char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\"><manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"Pictures/photo.png\" "
    "manifest:media-type=\"image/png\"/></manifest:manifest>";

const char kStyles[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "office:version=\"1.3\"><office:styles/></office:document-styles>";

struct Document {
    Bytes content;  // content.xml
    Bytes picture;  // Pictures/photo.png
    testsupport::Archive archive;
};

const Document& Original() {
    static const Document d = [] {
        Document doc;
        doc.content = deflatetest::WriterContent(300, 7);
        deflatetest::Random rnd(11);
        doc.picture.resize(20000);
        for (auto& b : doc.picture) {
            b = static_cast<std::uint8_t>(rnd.Below(256));
        }
        auto member = [](const char* name, const Bytes& data, std::uint16_t method,
                         bool descriptor) {
            testsupport::Member m;
            m.name = name;
            m.data = data;
            m.method = method;
            m.useDescriptor = descriptor;
            return m;
        };
        const std::vector<testsupport::Member> members = {
            member("mimetype", testsupport::ToBytes("application/vnd.oasis.opendocument.text"), 0,
                   false),
            member("content.xml", doc.content, 8, true),
            member("styles.xml", testsupport::ToBytes(kStyles), 8, true),
            member("Pictures/photo.png", doc.picture, 0, false),
            member("META-INF/manifest.xml", testsupport::ToBytes(kManifest), 8, true),
        };
        doc.archive = testsupport::BuildArchive(members);
        return doc;
    }();
    return d;
}

std::string Text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Well-formedness and the deepest nesting of an XML text.
struct XmlShape {
    bool wellFormed = false;
    int maxDepth = 0;
};

XmlShape ShapeOf(const std::string& xml) {
    struct State {
        int depth = 0;
        int maxDepth = 0;
    } state;
    XML_Parser p = XML_ParserCreateNS("UTF-8", ' ');
    XML_SetUserData(p, &state);
    XML_SetElementHandler(
        p,
        [](void* data, const XML_Char*, const XML_Char**) {
            auto* s = static_cast<State*>(data);
            s->maxDepth = std::max(s->maxDepth, ++s->depth);
        },
        [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
    XmlShape shape;
    shape.wellFormed = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    shape.maxDepth = state.maxDepth;
    XML_ParserFree(p);
    return shape;
}

// The runs of character data of an XML text, split at tags and at U+FFFD.
std::vector<std::string> TextRuns(const std::string& xml) {
    std::vector<std::string> runs;
    std::string run;
    auto flush = [&] {
        if (!run.empty()) {
            runs.push_back(run);
        }
        run.clear();
    };
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '<') {
            flush();
            i = xml.find('>', i);
            if (i == std::string::npos) {
                break;
            }
        } else if (xml.compare(i, 3, "\xEF\xBF\xBD") == 0) {
            flush();
            i += 2;
        } else {
            run += xml[i];
        }
    }
    flush();
    return runs;
}

enum class Damage {
    FlipContentBit,
    OverwriteContent16,
    TextModeTransfer,
    FlipPictureBit,
    ZeroContent4K,
};

struct Case {
    const char* name;
    Damage damage;
    bool contentWhole;      // content.xml comes back byte for byte
    bool textAfterDamage;   // paragraphs after the damage come back behind a marked gap
    const wchar_t* losses;  // a text the losses line holds ("" for no line)
};

class PastDamageTest : public PipelineTest, public ::testing::WithParamInterface<Case> {};

Bytes Damaged(Damage damage) {
    const Document& doc = Original();
    Bytes bytes = doc.archive.bytes;
    const testsupport::MemberLayout& content = doc.archive.members[1];
    const testsupport::MemberLayout& picture = doc.archive.members[3];
    const std::size_t middle = content.data + content.dataSize / 2;
    switch (damage) {
        case Damage::FlipContentBit:
            bytes[middle] ^= 0x10;
            break;
        case Damage::OverwriteContent16:
            for (std::size_t i = 0; i < 16; ++i) {
                bytes[middle + i] = static_cast<std::uint8_t>(0x5A ^ (i * 37));
            }
            break;
        case Damage::ZeroContent4K:
            std::fill_n(
                bytes.begin() + static_cast<std::ptrdiff_t>(content.data + content.dataSize / 3),
                4096, 0);
            break;
        case Damage::FlipPictureBit:
            bytes[picture.data + 12345] ^= 0x04;
            break;
        case Damage::TextModeTransfer: {
            Bytes sent;
            for (const std::uint8_t b : bytes) {
                if (b == '\n') {
                    sent.push_back('\r');
                }
                sent.push_back(b);
            }
            bytes = sent;
            break;
        }
    }
    return bytes;
}

TEST_P(PastDamageTest, WhatComesBackAndWhatDoesNot) {
    const Case& c = GetParam();
    const Document& doc = Original();
    const std::wstring source = In(L"damaged.odt");
    const Bytes damaged = Damaged(c.damage);
    ASSERT_TRUE(testsupport::WriteFileBytes(source, damaged));
    bool stored = false;
    const std::vector<std::wstring> log = Repair(source, &stored);
    ASSERT_TRUE(stored);
    std::wstring losses;
    for (const std::wstring& line : log) {
        if (line.rfind(L"Recovered with losses : ", 0) == 0) {
            losses = line;
        }
    }
    if (*c.losses == L'\0') {
        EXPECT_EQ(losses, L"");
    } else {
        EXPECT_NE(losses.find(c.losses), std::wstring::npos) << platform::ToNative(losses);
    }
    const auto output = testsupport::ReadFileBytes(dest_ + L"REC_damaged.odt");
    ASSERT_TRUE(output);
    const Bytes content = deflatetest::ArchiveMember(*output, "content.xml");
    const Bytes picture = deflatetest::ArchiveMember(*output, "Pictures/photo.png");
    if (c.damage != Damage::ZeroContent4K && c.damage != Damage::OverwriteContent16) {
        EXPECT_EQ(picture, doc.picture);
    }
    const std::string xml = Text(content);
    const std::string original = Text(doc.content);
    if (c.contentWhole) {
        EXPECT_EQ(xml, original);
        return;
    }
    // Damaged: well-formed, never nested deeper than the document, and no text that the
    // document does not hold.
    const XmlShape shape = ShapeOf(xml);
    EXPECT_TRUE(shape.wellFormed);
    EXPECT_LE(shape.maxDepth, ShapeOf(original).maxDepth);
    for (const std::string& run : TextRuns(xml)) {
        if (run != engine::kLostTextParagraph) {
            EXPECT_NE(original.find(run), std::string::npos) << "invented text: " << run;
        }
    }
    const std::size_t marker = xml.find(engine::kLostTextParagraph);
    if (!c.textAfterDamage) {
        return;
    }
    ASSERT_NE(marker, std::string::npos);
    // The text after the damage: every known run of it is the document's, in the document's
    // order after the damage, and most of it comes back.
    const testsupport::MemberLayout& layout = doc.archive.members[1];
    const Bytes decoded = deflatetest::ZlibInflate(
        Bytes(damaged.begin() + static_cast<std::ptrdiff_t>(layout.data),
              damaged.begin() + static_cast<std::ptrdiff_t>(layout.data + layout.dataSize)));
    std::size_t firstWrong = 0;
    while (firstWrong < decoded.size() && firstWrong < original.size() &&
           decoded[firstWrong] == doc.content[firstWrong]) {
        ++firstWrong;
    }
    const std::vector<std::string> recovered = TextRuns(xml.substr(marker));
    std::size_t at = firstWrong;
    std::size_t recoveredText = 0;
    for (std::size_t i = 1; i < recovered.size(); ++i) {  // [0] is the mark
        const std::size_t found = original.find(recovered[i], at);
        ASSERT_NE(found, std::string::npos) << "out of place: " << recovered[i];
        at = found + recovered[i].size();
        recoveredText += recovered[i].size();
    }
    std::size_t textAfter = 0;
    for (const std::string& run : TextRuns(original.substr(firstWrong))) {
        textAfter += run.size();
    }
    EXPECT_GE(recoveredText * 10, textAfter * 4) << recoveredText << " of " << textAfter;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PastDamageTest,
    ::testing::Values(Case{"FlippedBitInContent", Damage::FlipContentBit, true, false,
                           L"content.xml: 1 bit error corrected"},
                      Case{"SixteenBytesOverwritten", Damage::OverwriteContent16, false, true,
                           L"text after the damage recovered"},
                      Case{"TextModeTransfer", Damage::TextModeTransfer, true, false,
                           L"file was converted by a text-mode transfer; undone"},
                      Case{"FlippedBitInStoredPicture", Damage::FlipPictureBit, true, false,
                           L"Pictures/photo.png: 1 bit error corrected"},
                      Case{"ZeroedSector", Damage::ZeroContent4K, false, false, L"content.xml"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pipelinetest
