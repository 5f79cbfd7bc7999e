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

#include "deflate/damage.h"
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

Document MakeDocument(int paragraphs, std::uint32_t seed = 7, std::size_t picturePairs = 0) {
    Document doc;
    doc.content = deflatetest::WriterContent(paragraphs, seed);
    deflatetest::Random rnd(11);
    doc.picture.resize(20000);
    for (auto& b : doc.picture) {
        b = static_cast<std::uint8_t>(rnd.Below(256));
    }
    for (std::size_t i = 0; i < picturePairs; ++i) {
        doc.picture[100 + i * 6000] = '\r';
        doc.picture[101 + i * 6000] = '\n';
    }
    auto member = [](const char* name, const Bytes& data, std::uint16_t method, bool descriptor) {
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
}

const Document& Original() {
    static const Document d = MakeDocument(300);
    return d;
}

std::size_t CrLfPairs(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        n += bytes[i] == '\n' && bytes[i - 1] == '\r';
    }
    return n;
}

// A document whose members hold genuine CR LF pairs: content.xml's deflated data one or two,
// the stored picture `picturePairs`.
Document WithCrLfPairs(std::size_t picturePairs) {
    for (std::uint32_t seed = 1;; ++seed) {
        Document doc = MakeDocument(300, seed, picturePairs);
        const testsupport::MemberLayout& content = doc.archive.members[1];
        const std::size_t pairs =
            CrLfPairs(doc.archive.bytes, content.data, content.data + content.dataSize);
        if (pairs >= 1 && pairs <= 2) {
            return doc;
        }
    }
}

// Large enough for its content part to be deflated in several blocks.
const Document& Longer() {
    static const Document d = MakeDocument(1000);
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
    FlipContentBits2,
    FlipContentBits3,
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
        case Damage::FlipContentBits2:
        case Damage::FlipContentBits3:
            // Far apart, each throwing the decode out of step: every one must be found.
            bytes[content.data + content.dataSize * 3 / 10] ^= 0x08;
            bytes[content.data + content.dataSize * 13 / 20] ^= 0x40;
            if (damage == Damage::FlipContentBits3) {
                bytes[content.data + content.dataSize * 4 / 5] ^= 0x01;
            }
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
        EXPECT_TRUE(xml == original) << platform::ToNative(losses);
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
                      Case{"TwoFlippedBitsInContent", Damage::FlipContentBits2, true, false,
                           L"content.xml: 2 bit errors corrected"},
                      Case{"ThreeFlippedBitsInContent", Damage::FlipContentBits3, true, false,
                           L"content.xml: 3 bit errors corrected"},
                      Case{"SixteenBytesOverwritten", Damage::OverwriteContent16, false, true,
                           L"text after the damage recovered"},
                      Case{"TextModeTransfer", Damage::TextModeTransfer, true, false,
                           L"file was converted by a text-mode transfer; undone"},
                      Case{"FlippedBitInStoredPicture", Damage::FlipPictureBit, true, false,
                           L"Pictures/photo.png: 1 bit error corrected"},
                      Case{"ZeroedSector", Damage::ZeroContent4K, false, false, L"content.xml"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// --- What the repair keeps of a content part hit where no flip search can undo it ---

// The byte offset, in a member's packed data, of the header of its second deflate block.
std::size_t SecondBlockHeaderByte(const Bytes& packed) {
    const flate::Trace t = flate::DecodeTrace(packed, std::uint64_t{1} << 28);
    EXPECT_GE(t.blocks.size(), 2u);
    return t.blocks.size() > 1 ? static_cast<std::size_t>(t.blocks[1].headerBit / 8) : 0;
}

struct Repaired {
    std::wstring losses;
    std::string xml;  // content.xml as stored
};

class PastDamageCheck : public PipelineTest {
protected:
    Repaired RepairBytes(const Bytes& damaged) {
        Repaired r;
        const std::wstring source = In(L"hit.odt");
        EXPECT_TRUE(testsupport::WriteFileBytes(source, damaged));
        bool stored = false;
        for (const std::wstring& line : Repair(source, &stored)) {
            if (line.rfind(L"Recovered with losses : ", 0) == 0) {
                r.losses = line;
            }
        }
        EXPECT_TRUE(stored);
        const auto output = testsupport::ReadFileBytes(dest_ + L"REC_hit.odt");
        if (output) {
            r.xml = Text(deflatetest::ArchiveMember(*output, "content.xml"));
        }
        platform::DeleteFileEvenIfReadOnly(source);
        platform::DeleteFileEvenIfReadOnly(dest_ + L"REC_hit.odt");
        return r;
    }
};

// Where zlib's decode of the damaged data first differs from the part.
std::size_t FirstWrongByte(const Bytes& damagedArchive, const testsupport::MemberLayout& layout,
                           const Bytes& original) {
    const Bytes decoded = deflatetest::ZlibInflate(
        Bytes(damagedArchive.begin() + static_cast<std::ptrdiff_t>(layout.data),
              damagedArchive.begin() + static_cast<std::ptrdiff_t>(layout.data + layout.dataSize)));
    std::size_t wrong = 0;
    while (wrong < decoded.size() && wrong < original.size() && decoded[wrong] == original[wrong]) {
        ++wrong;
    }
    return wrong;
}

// What a repaired content part holds against the original, whose decode first goes wrong at
// `firstWrong`. The part before the mark of lost text is the kept beginning: each of its runs
// of text must be the original's, in the original's order, and all of it before firstWrong
// (nothing decoded after the damage is kept). `keptUpTo` tells how far into the original it
// reaches. The runs after the mark are the recovered text: the original's, in order, after
// firstWrong; `recoveredText` counts their characters and `textAfter` the original's.
struct Verdict {
    bool keptIsPrefix = true;
    std::string stray;  // the first run that broke the order, if any
    std::size_t keptUpTo = 0;
    bool marked = false;
    bool recoveredInOrder = true;
    std::size_t recoveredText = 0;
    std::size_t textAfter = 0;
};

Verdict Judge(const std::string& xml, const std::string& original, std::size_t firstWrong) {
    Verdict v;
    const std::size_t marker = xml.find(engine::kLostTextParagraph);
    v.marked = marker != std::string::npos;
    const std::string before = original.substr(0, firstWrong);
    std::size_t at = 0;
    for (const std::string& run : TextRuns(xml.substr(0, marker))) {
        const std::size_t found = before.find(run, at);
        if (found == std::string::npos) {
            v.keptIsPrefix = false;
            v.stray = run;
            break;
        }
        at = found + run.size();
    }
    v.keptUpTo = at;
    for (const std::string& run : TextRuns(original.substr(firstWrong))) {
        v.textAfter += run.size();
    }
    if (!v.marked) {
        return v;
    }
    at = firstWrong;
    for (const std::string& run : TextRuns(xml.substr(marker))) {
        if (run == engine::kLostTextParagraph) {
            continue;
        }
        const std::size_t found = original.find(run, at);
        if (found == std::string::npos) {
            v.recoveredInOrder = false;
            v.stray = run;
            break;
        }
        at = found + run.size();
        v.recoveredText += run.size();
    }
    return v;
}

struct Hit {
    const char* name;
    enum class Kind { Overwrite, Zero, BlockHeader, NearEnd, ThreeFlips } kind;
    double at;           // share of the content part's packed data where the hit begins
    std::size_t bytes;   // how many bytes it covers
    double textBackMin;  // share of the text after the damage that must come back
};

std::ostream& operator<<(std::ostream& os, const Hit& h) {
    return os << h.name;
}

// The shares asked for lie well below what the recovery gives: they are there to catch a
// recovery that stopped giving anything back, not to measure it.
const Hit kHits[] = {
    {"TwoBytes", Hit::Kind::Overwrite, 0.5, 2, 0.2},
    {"SixteenBytes", Hit::Kind::Overwrite, 0.45, 16, 0.2},
    {"SixtyFourBytes", Hit::Kind::Overwrite, 0.4, 64, 0.2},
    {"QuarterKilobyte", Hit::Kind::Overwrite, 0.55, 256, 0.2},
    {"Kilobyte", Hit::Kind::Overwrite, 0.35, 1024, 0.05},
    // Wider than the window: copies from before it stay unknown; nothing false may come back.
    {"FourKilobytes", Hit::Kind::Overwrite, 0.3, 4096, 0},
    {"FourKilobytesZeroed", Hit::Kind::Zero, 0.5, 4096, 0},
    // The second block's code tables hit: everything after them is in doubt.
    {"BlockHeader", Hit::Kind::BlockHeader, 0, 8, 0},
    // A few bytes before the member's end: the part up to there comes back.
    {"NearTheEnd", Hit::Kind::NearEnd, 0, 12, 0},
    // Three flipped bits that the search does not undo (one of them leaves the decode in
    // step): the member is not claimed whole, and nothing after the first is kept.
    {"ThreeFlipsNotFound", Hit::Kind::ThreeFlips, 0.3, 0, 0},
};

class PastDamageHits : public PastDamageCheck, public ::testing::WithParamInterface<Hit> {};

TEST_P(PastDamageHits, KeepNothingDecodedAfterTheDamage) {
    const Hit& h = GetParam();
    const Document& doc = h.kind == Hit::Kind::BlockHeader ? Longer() : Original();
    const testsupport::MemberLayout& layout = doc.archive.members[1];
    Bytes damaged = doc.archive.bytes;
    std::size_t at =
        layout.data + static_cast<std::size_t>(h.at * static_cast<double>(layout.dataSize));
    if (h.kind == Hit::Kind::BlockHeader) {
        const Bytes packed(
            doc.archive.bytes.begin() + static_cast<std::ptrdiff_t>(layout.data),
            doc.archive.bytes.begin() + static_cast<std::ptrdiff_t>(layout.data + layout.dataSize));
        at = layout.data + SecondBlockHeaderByte(packed);
        ASSERT_GT(at, layout.data);
    } else if (h.kind == Hit::Kind::NearEnd) {
        at = layout.data + layout.dataSize - 24;
    }
    ASSERT_LE(at + h.bytes, layout.data + layout.dataSize);
    deflatetest::Random rnd(at * 7 + h.bytes);
    for (std::size_t i = 0; i < h.bytes; ++i) {
        damaged[at + i] = h.kind == Hit::Kind::Zero ? 0 : static_cast<std::uint8_t>(rnd.Next());
    }
    if (h.kind == Hit::Kind::ThreeFlips) {
        damaged[at] ^= 0x08;
        damaged[layout.data + layout.dataSize * 13 / 20] ^= 0x40;
        damaged[layout.data + layout.dataSize * 17 / 20] ^= 0x80;
    }
    const std::string original = Text(doc.content);
    const std::size_t firstWrong = FirstWrongByte(damaged, layout, doc.content);
    ASSERT_LT(firstWrong, original.size()) << "the hit left the part as it was";

    const Repaired r = RepairBytes(damaged);
    EXPECT_NE(r.losses.find(L"content.xml"), std::wstring::npos) << platform::ToNative(r.losses);
    const XmlShape shape = ShapeOf(r.xml);
    EXPECT_TRUE(shape.wellFormed);
    EXPECT_LE(shape.maxDepth, ShapeOf(original).maxDepth);

    const Verdict v = Judge(r.xml, original, firstWrong);
    EXPECT_TRUE(v.keptIsPrefix) << "kept after the damage: " << v.stray;
    // The beginning comes back, less the margin the decode is trusted short of the damage
    // (wider after damage to code tables, whose signs show late).
    const std::size_t margin = h.kind == Hit::Kind::BlockHeader ? firstWrong / 2 : 16384;
    EXPECT_GE(v.keptUpTo + margin, firstWrong) << v.keptUpTo << " of " << firstWrong;
    // A flip that leaves the decode in step changes a byte or two and nothing else: after the
    // first gap, where no checksum vouches for anything, such bytes cannot be told from the
    // document's, so the order of the recovered text is not asked of the three flips.
    if (h.kind != Hit::Kind::ThreeFlips) {
        EXPECT_TRUE(v.recoveredInOrder) << "recovered out of place: " << v.stray;
    }
    if (h.textBackMin > 0) {
        EXPECT_TRUE(v.marked);
        EXPECT_GE(static_cast<double>(v.recoveredText),
                  h.textBackMin * static_cast<double>(v.textAfter))
            << v.recoveredText << " of " << v.textAfter;
        EXPECT_NE(r.losses.find(L"text after the damage recovered"), std::wstring::npos)
            << platform::ToNative(r.losses);
    }
}

INSTANTIATE_TEST_SUITE_P(Hits, PastDamageHits, ::testing::ValuesIn(kHits),
                         [](const auto& info) { return std::string(info.param.name); });

// A document written by LibreOffice, 16 bytes of its content part's data overwritten halfway:
// the damage lies before its body, the decode is trusted only up to a margin before it, and
// so nothing of the part's root start tag is kept. The paragraphs recovered after the damage
// go into a part made anew: the document's own text, in its order, behind the mark of the
// loss, with the version and namespaces of its styles part.
TEST_F(PastDamageCheck, TextAfterDamageBeforeTheBodyGoesIntoAPartMadeAnew) {
    const auto file = testsupport::ReadFileBytes(
        platform::FromNative(std::string(ORDWYN_TEST_DATA_DIR) + "/pictures.odt"));
    ASSERT_TRUE(file);
    Bytes packed;
    for (const deflatetest::PackedMember& m : deflatetest::ArchiveMembers(*file)) {
        if (m.name == "content.xml") {
            packed = m.packed;
        }
    }
    ASSERT_FALSE(packed.empty());
    const auto found = std::search(file->begin(), file->end(), packed.begin(), packed.end());
    ASSERT_NE(found, file->end());
    testsupport::MemberLayout layout;
    layout.data = static_cast<std::size_t>(found - file->begin());
    layout.dataSize = packed.size();
    const Bytes content = deflatetest::ZlibInflate(packed);
    Bytes damaged = *file;
    const std::size_t at = layout.data + packed.size() / 2;
    for (std::size_t i = 0; i < 16; ++i) {
        damaged[at + i] = static_cast<std::uint8_t>((i * 73 + 11 + at) & 0xFF);
    }
    const std::string original = Text(content);
    const std::size_t firstWrong = FirstWrongByte(damaged, layout, content);
    ASSERT_LT(firstWrong, original.find("<office:body"));

    const Repaired r = RepairBytes(damaged);
    EXPECT_NE(r.losses.find(L"text after the damage recovered"), std::wstring::npos)
        << platform::ToNative(r.losses);
    EXPECT_TRUE(ShapeOf(r.xml).wellFormed);
    EXPECT_NE(r.xml.find("office:version=\"1.3\""), std::string::npos);
    const Verdict v = Judge(r.xml, original, firstWrong);
    EXPECT_TRUE(v.keptIsPrefix) << "kept after the damage: " << v.stray;
    EXPECT_TRUE(v.marked);
    EXPECT_TRUE(v.recoveredInOrder) << "recovered out of place: " << v.stray;
    EXPECT_GT(v.recoveredText, v.textAfter / 4) << v.recoveredText << " of " << v.textAfter;
}

// --- Text-mode transfers of a document whose members held CR LF pairs of their own ---

struct TextModeCase {
    const char* name;
    bool everyLf;  // a CR before every LF (FTP's ASCII mode); else only before a lone LF
    std::size_t picturePairs;
    // The picture comes back whole; otherwise it is named in the losses line. Lost CRs of a
    // stored member are put back by trying their places in every combination, so no more
    // than two are.
    bool pictureWhole;
};

class TextModeWithPairs : public PastDamageCheck,
                          public ::testing::WithParamInterface<TextModeCase> {};

TEST_P(TextModeWithPairs, MembersComeBackWholeOrAreNamed) {
    const TextModeCase& c = GetParam();
    const Document doc = WithCrLfPairs(c.picturePairs);
    const Bytes& original = doc.archive.bytes;
    Bytes sent;
    for (std::size_t i = 0; i < original.size(); ++i) {
        const bool lone = i == 0 || original[i - 1] != '\r';
        if (original[i] == '\n' && (c.everyLf || lone)) {
            sent.push_back('\r');
        }
        sent.push_back(original[i]);
    }
    const Repaired r = RepairBytes(sent);
    EXPECT_NE(r.losses.find(L"file was converted by a text-mode transfer; undone"),
              std::wstring::npos)
        << platform::ToNative(r.losses);
    EXPECT_TRUE(r.xml == Text(doc.content)) << platform::ToNative(r.losses);
    const std::wstring source = In(L"hit.odt");
    ASSERT_TRUE(testsupport::WriteFileBytes(source, sent));
    bool stored = false;
    Repair(source, &stored);
    ASSERT_TRUE(stored);
    const auto output = testsupport::ReadFileBytes(dest_ + L"REC_hit.odt");
    ASSERT_TRUE(output);
    const Bytes picture = deflatetest::ArchiveMember(*output, "Pictures/photo.png");
    if (c.pictureWhole) {
        EXPECT_TRUE(picture == doc.picture);
        EXPECT_EQ(r.losses.find(L"photo.png"), std::wstring::npos) << platform::ToNative(r.losses);
    } else {
        EXPECT_NE(r.losses.find(L"Pictures/photo.png"), std::wstring::npos)
            << platform::ToNative(r.losses);
    }
    EXPECT_EQ(Text(deflatetest::ArchiveMember(*output, "styles.xml")), kStyles);
}

INSTANTIATE_TEST_SUITE_P(Transfers, TextModeWithPairs,
                         ::testing::Values(TextModeCase{"EveryLf", true, 3, true},
                                           TextModeCase{"LoneLfOnly", false, 2, true},
                                           TextModeCase{"LoneLfOnlyThreePairs", false, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pipelinetest
