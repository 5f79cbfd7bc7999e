/*
 * Builds the inputs for the deflate recovery tests and judges recoveries against the true bytes.
 * Samples are either synthetic office text XML from a seeded generator, raw-deflated through zlib,
 * or the content.xml member of a stored .odt file; each is built once on first use and cached.
 * Compare and ScoreParagraphs both map every recovered byte onto the original through Places,
 * which walks the recovery's gaps and carries an offset across gaps of known length. After a gap
 * of unknown length, Places locates the next fragment again by searching for its longest run of
 * known bytes. The archive helpers parse only enough of a ZIP file to pull its members out.
 */
#include "tests/deflate_recovery/fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "deflate/recover.h"
#include "tests/support/zip_builder.h"

namespace deflatetest {

// Raw deflate (window bits -15, so no zlib header or trailer) at memory level 8. A piece of 0
// feeds the whole input at once; otherwise the input goes in piece-sized chunks.
Bytes Deflate(const Bytes& data, int level, int strategy, std::size_t piece) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // The deflateBound margin lets one output buffer hold the whole stream, so output never needs
    // to be collected.
    Bytes out(deflateBound(&zs, data.size()) + 64);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    std::size_t at = 0;
    const std::size_t step = piece == 0 ? data.size() : piece;
    int status = Z_OK;
    do {
        const std::size_t take = std::min(step, data.size() - at);
        zs.next_in = const_cast<Bytef*>(data.data() + at);
        zs.avail_in = static_cast<uInt>(take);
        at += take;
        // Only the call that takes the last chunk uses Z_FINISH, and so does any later call; empty
        // input goes straight to Z_FINISH.
        const int flush = at == data.size() ? Z_FINISH : Z_NO_FLUSH;
        status = deflate(&zs, flush);
        // Z_BUF_ERROR is allowed because a call may be unable to make progress; the loop repeats
        // until the stream ends.
        EXPECT_TRUE(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR);
    } while (status != Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Returns whatever zlib could inflate; complete is set only when zlib reached the end of the
// stream.
Bytes ZlibInflate(const Bytes& packed, bool* complete) {
    int status = Z_OK;
    Bytes out = testsupport::RawInflate(packed, &status);
    if (complete != nullptr) {
        *complete = status == Z_STREAM_END;
    }
    return out;
}

std::string TestDataPath(const std::string& name) {
    return std::string(ORDWYN_TEST_DATA_DIR) + "/" + name;
}

// A file that cannot be opened is reported as a test failure, and an empty vector is returned.
Bytes ReadTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Little-endian read of n bytes; with bytes 0x50 0x4b and n = 2, for example, the result is
// 0x4b50. at() throws on reads past the end.
std::uint32_t Get(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    }
    return v;
}

}  // namespace

// Finds the 22-byte end record by scanning backward for its signature, then reads the central
// directory offset (+16) and the entry count (+10). All fields are 32 bits or less, so there is no
// ZIP64 support.
std::vector<PackedMember> ArchiveMembers(const Bytes& archive) {
    std::vector<PackedMember> members;
    if (archive.size() < 22) {
        return members;
    }
    std::size_t end = archive.size() - 22;
    while (end > 0 && Get(archive, end, 4) != 0x06054b50) {
        --end;
    }
    std::size_t at = Get(archive, end + 16, 4);
    const std::size_t entries = Get(archive, end + 10, 2);
    for (std::size_t i = 0; i < entries; ++i) {
        PackedMember m;
        const std::size_t nameLength = Get(archive, at + 28, 2);
        m.name.assign(archive.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      archive.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
        m.method = Get(archive, at + 10, 2);
        m.crc = Get(archive, at + 16, 4);
        m.size = Get(archive, at + 24, 4);
        const std::size_t packedSize = Get(archive, at + 20, 4);
        const std::size_t local = Get(archive, at + 42, 4);
        // File data begins after the 30-byte local header and the local header's own name and
        // extra fields, whose lengths can differ from the central ones.
        const std::size_t data =
            local + 30 + Get(archive, local + 26, 2) + Get(archive, local + 28, 2);
        m.packed.assign(archive.begin() + static_cast<std::ptrdiff_t>(data),
                        archive.begin() + static_cast<std::ptrdiff_t>(data + packedSize));
        members.push_back(std::move(m));
        // The next central entry follows this entry's 46 fixed bytes, its name, its extra field
        // and its comment.
        at += 46 + nameLength + Get(archive, at + 30, 2) + Get(archive, at + 32, 2);
    }
    return members;
}

Bytes ArchiveMember(const Bytes& archive, std::string_view name) {
    for (const PackedMember& m : ArchiveMembers(archive)) {
        if (m.name == name) {
            // Method 0 is stored data and is returned as is; any other method is inflated as raw
            // deflate.
            return m.method == 0 ? m.packed : ZlibInflate(m.packed);
        }
    }
    // An absent member fails the test and gives empty bytes.
    ADD_FAILURE() << "no member " << name;
    return {};
}

std::uint64_t Random::Next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Bit 0 is the lowest bit of byte 0; bit 10, for example, flips mask 0x04 of byte 1.
void FlipBit(Bytes& bytes, std::uint64_t bit) {
    bytes.at(static_cast<std::size_t>(bit / 8)) ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

namespace {

// Vocabulary for the generated text; words are picked by random index.
const char* const kWords[] = {
    "the",
    "of",
    "and",
    "to",
    "in",
    "a",
    "is",
    "that",
    "for",
    "it",
    "as",
    "was",
    "with",
    "be",
    "by",
    "on",
    "not",
    "he",
    "this",
    "are",
    "or",
    "his",
    "from",
    "at",
    "which",
    "but",
    "have",
    "an",
    "had",
    "they",
    "you",
    "were",
    "their",
    "one",
    "all",
    "we",
    "can",
    "her",
    "has",
    "there",
    "been",
    "if",
    "more",
    "when",
    "will",
    "would",
    "who",
    "so",
    "no",
    "river",
    "station",
    "sample",
    "measured",
    "water",
    "quality",
    "report",
    "laboratory",
    "turbidity",
    "nitrate",
    "council",
    "committee",
    "budget",
    "meeting",
    "minutes",
    "proposal",
    "village",
    "footbridge",
    "upstream",
    "downstream",
    "autumn",
    "winter",
    "morning",
    "evening",
    "Tuesday",
    "Thursday",
    "October",
    "December",
    "results",
    "method",
    "table",
    "average",
    "mean",
    "increase",
    "decrease",
    "county",
    "survey",
    "planning",
    "application",
    "residents",
    "letter",
    "garden",
    "library",
    "school",
    "children",
    "teacher",
    "parents",
    "project",
    "schedule",
    "delivery",
    "contract",
    "supplier",
    "invoice",
    "payment",
    "account",
    "balance",
    "quarter",
    "annual",
    "review",
    "previous",
    "following",
    "important",
    "necessary",
    "available",
    "possible",
    "different",
    "particular",
    "general",
    "national",
    "local",
    "public",
    "however",
    "therefore",
    "although",
    "because",
    "whether",
    "between",
    "through",
    "during",
    "without",
    "against",
    "towards",
    "within",
    "information",
    "development",
    "management",
    "environment",
    "community",
    "government",
    "approximately",
    "significantly",
    "considerably",
    "respectively",
    "accordingly",
    "Alder",
    "Brackenford",
    "Colley",
    "Dunmere",
    "Weir",
    "Mill",
};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

}  // namespace

// The same paragraph count and seed always give the same bytes. Random draws are taken in a fixed
// order, so changing any one draw shifts all the content after it. Twelve paragraph styles and
// five text styles are emitted first, then the body blocks.
Bytes WriterContent(int paragraphs, std::uint32_t seed) {
    Random rnd(seed);
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "xmlns:officeooo=\"http://openoffice.org/2009/office\" "
        "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
        "office:version=\"1.3\"><office:scripts/><office:font-face-decls>"
        "<style:font-face style:name=\"Liberation Serif\" svg:font-family=\"&apos;Liberation "
        "Serif&apos;\" style:font-family-generic=\"roman\" style:font-pitch=\"variable\"/>"
        "</office:font-face-decls><office:automatic-styles>";
    for (int p = 1; p <= 12; ++p) {
        s += "<style:style style:name=\"P" + std::to_string(p) +
             "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
             "<style:paragraph-properties fo:margin-top=\"0." +
             std::to_string(rnd.Below(50)) + "cm\"/><style:text-properties officeooo:rsid=\"00" +
             std::to_string(100000 + rnd.Below(900000)) + "\"/></style:style>";
    }
    for (int t = 1; t <= 5; ++t) {
        s += "<style:style style:name=\"T" + std::to_string(t) +
             "\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\" "
             "officeooo:rsid=\"00" +
             std::to_string(100000 + rnd.Below(900000)) + "\"/></style:style>";
    }
    s += "</office:automatic-styles><office:body><office:text>";
    for (int i = 0; i < paragraphs; ++i) {
        // A block becomes a heading of one to five words when Below(12) yields zero; otherwise it
        // is a paragraph of 4 to 63 words.
        if (rnd.Below(12) == 0) {
            s += "<text:h text:style-name=\"Heading_20_" + std::to_string(1 + rnd.Below(3)) +
                 "\" text:outline-level=\"" + std::to_string(1 + rnd.Below(3)) + "\">";
            const int words = 1 + static_cast<int>(rnd.Below(5));
            for (int w = 0; w < words; ++w) {
                s += (w ? " " : "") + std::string(kWords[rnd.Below(kWordCount)]);
            }
            s += "</text:h>";
            continue;
        }
        s += "<text:p text:style-name=\"P" + std::to_string(1 + rnd.Below(12)) + "\">";
        const int words = 4 + static_cast<int>(rnd.Below(60));
        bool sentenceStart = true;
        for (int w = 0; w < words; ++w) {
            std::string word = kWords[rnd.Below(kWordCount)];
            // Only a lowercase ASCII first letter is raised; words that are already capitalised
            // stay as they are.
            if (sentenceStart && word[0] >= 'a' && word[0] <= 'z') {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            }
            sentenceStart = false;
            if (w > 0) {
                s += ' ';
            }
            if (rnd.Below(25) == 0) {
                s += "<text:span text:style-name=\"T" + std::to_string(1 + rnd.Below(5)) + "\">" +
                     word + "</text:span>";
            } else {
                s += word;
            }
            if (rnd.Below(9) == 0) {
                // Ends a sentence with either a comma and a number or a full stop; both capitalise
                // the next word.
                s += rnd.Below(3) == 0 ? ", " + std::to_string(rnd.Below(1000)) : ".";
                sentenceStart = true;
            }
        }
        s += ".</text:p>";
    }
    s += "</office:text></office:body></office:document-content>";
    return ToBytes(s);
}

// Byte ranges [begin, end) of each text:p or text:h element, tags included, taken in order of
// appearance. The scan stops at the first element with no closing tag.
std::vector<Range> Paragraphs(const Bytes& xml) {
    std::vector<Range> out;
    const std::string text(xml.begin(), xml.end());
    std::size_t at = 0;
    for (;;) {
        const std::size_t p = text.find("<text:p", at);
        const std::size_t h = text.find("<text:h", at);
        const std::size_t begin = std::min(p, h);
        if (begin == std::string::npos) {
            break;
        }
        const std::string close = begin == p ? "</text:p>" : "</text:h>";
        const std::size_t end = text.find(close, begin);
        if (end == std::string::npos) {
            break;
        }
        out.push_back({begin, end + close.size()});
        at = end + close.size();
    }
    return out;
}

namespace {

Sample MakeSample(std::string name, Bytes data, int level) {
    Sample s;
    s.name = std::move(name);
    // The packed bytes and the checksum are computed before data is moved into the sample.
    s.packed = Deflate(data, level);
    s.crc = Crc32(data);
    s.data = std::move(data);
    return s;
}

// Where each byte of a recovery lies in the member's data; -1 when its fragment found no
// place.
std::vector<std::int64_t> Places(const flate::Recovery& rec, const Bytes& data, bool* placed) {
    std::vector<std::int64_t> where(rec.data.size(), -1);
    *placed = true;
    // An empty known vector means every recovered byte is known.
    const auto known = [&](std::size_t i) { return rec.known.empty() || rec.known[i] != 0; };
    std::int64_t offset = 0;  // of the next byte, when settled
    bool settled = true;
    std::size_t from = 0;
    // Each pass handles the stretch before gap g; the last pass runs from the final gap to the end
    // of the data.
    for (std::size_t g = 0; g <= rec.gaps.size(); ++g) {
        const std::size_t end = g < rec.gaps.size() ? rec.gaps[g].at : rec.data.size();
        // Only a stretch that follows a gap of unknown length, or a failed placement, needs
        // searching; the first stretch starts settled at offset 0.
        if (!settled && end > from) {
            // Place by the longest run of known bytes: where every known byte of the stretch
            // matches, else (a long run) where the run first occurs.
            std::size_t bestAt = from, bestLength = 0, knownBytes = 0;
            for (std::size_t i = from; i < end;) {
                std::size_t j = i;
                while (j < end && known(j)) {
                    ++j;
                }
                knownBytes += j - i;
                if (j - i > bestLength) {
                    bestLength = j - i;
                    bestAt = i;
                }
                // Skips the unknown byte that ended the run.
                i = j + 1;
            }
            const auto matchesAt = [&](std::int64_t start) {
                if (start < 0 || static_cast<std::size_t>(start) + (end - from) > data.size()) {
                    return false;
                }
                for (std::size_t i = from; i < end; ++i) {
                    if (known(i) &&
                        data[static_cast<std::size_t>(start) + i - from] != rec.data[i]) {
                        return false;
                    }
                }
                return true;
            };
            const auto run = rec.data.begin() + static_cast<std::ptrdiff_t>(bestAt);
            const auto runEnd = run + static_cast<std::ptrdiff_t>(bestLength);
            std::optional<std::int64_t> first, whole;
            // Runs shorter than 4 bytes are never searched, and runs of 4 to 7 bytes are searched
            // only when the stretch holds at least 32 known bytes.
            if (bestLength >= 4 && (bestLength >= 8 || knownBytes >= 32)) {
                // Searches only at or after the current offset; an offset of -1 from a failed
                // placement starts the search at 0.
                for (auto it = std::search(data.begin() + std::max<std::int64_t>(offset, 0),
                                           data.end(), run, runEnd);
                     it != data.end(); it = std::search(it + 1, data.end(), run, runEnd)) {
                    const std::int64_t start =
                        (it - data.begin()) - static_cast<std::int64_t>(bestAt - from);
                    // Remembers the first occurrence of the run even when the rest of the stretch
                    // does not match there.
                    first = first.value_or(start);
                    if (matchesAt(start)) {
                        if (whole) {
                            whole.reset();  // a short run that fits twice places nothing
                            first.reset();
                            break;
                        }
                        whole = start;
                        // A long run accepts its first full match; a short run keeps searching to
                        // make sure its match is unique.
                        if (bestLength >= 8) {
                            break;
                        }
                    }
                }
            }
            // A long run falls back on its first occurrence even when other known bytes disagree
            // there, so Compare then counts those bytes as false.
            if (whole || (bestLength >= 8 && first)) {
                offset = whole ? *whole : *first;
                settled = true;
            } else {
                *placed = false;
                // -1 leaves this stretch and the following ones unplaced until a later search
                // succeeds.
                offset = -1;
            }
        }
        for (std::size_t i = from; i < end; ++i) {
            where[i] = settled && offset >= 0 ? offset + static_cast<std::int64_t>(i - from) : -1;
        }
        if (settled && offset >= 0) {
            offset += static_cast<std::int64_t>(end - from);
        }
        // A gap of known length shifts the offset; with a 100-byte stretch at 0 and a 20-byte gap,
        // for example, the next stretch starts at 120.
        if (g < rec.gaps.size()) {
            if (rec.gaps[g].length && settled && offset >= 0) {
                offset += static_cast<std::int64_t>(*rec.gaps[g].length);
            } else {
                settled = false;
            }
        }
        from = end;
    }
    return where;
}

}  // namespace

// Built on first call and then shared by every test: 1000 paragraphs from seed 1 at level 6.
const Sample& WriterSample() {
    static const Sample s = MakeSample("writer_level6", WriterContent(1000, 1), 6);
    return s;
}

const Sample& WriterSampleLevel8() {
    static const Sample s = MakeSample("writer_level8", WriterContent(300, 2), 8);
    return s;
}

const Sample& SmallWriterSample() {
    static const Sample s = MakeSample("writer_small", WriterContent(30, 3), 6);
    return s;
}

// The packed bytes and checksum come straight from report.odt's content.xml; if that member is
// absent, the sample holds only its name.
const Sample& ReportSample() {
    static const Sample s = [] {
        Sample r;
        r.name = "report_odt";
        for (PackedMember& m : ArchiveMembers(ReadTestFile(TestDataPath("report.odt")))) {
            if (m.name == "content.xml") {
                r.packed = m.packed;
                r.crc = m.crc;
                r.data = ZlibInflate(m.packed);
            }
        }
        return r;
    }();
    return s;
}

// Unknown bytes are only counted. A known byte is false when it is unplaced, falls outside the
// data or differs there; falseAt records its place, which is -1 when unplaced.
Comparison Compare(const flate::Recovery& rec, const Bytes& data) {
    Comparison c;
    const std::vector<std::int64_t> where = Places(rec, data, &c.placed);
    const std::size_t firstGap = rec.gaps.empty() ? rec.data.size() : rec.gaps.front().at;
    for (std::size_t i = 0; i < rec.data.size(); ++i) {
        if (!rec.known.empty() && rec.known[i] == 0) {
            ++c.unknownBytes;
            continue;
        }
        const std::int64_t w = where[i];
        if (w < 0 || static_cast<std::size_t>(w) >= data.size() ||
            data[static_cast<std::size_t>(w)] != rec.data[i]) {
            ++c.falseBytes;
            c.falseAt.push_back(w);
        } else if (i >= firstGap) {
            ++c.knownAfter;
        }
    }
    return c;
}

// Judges only paragraphs that begin at or after from. back counts paragraphs covered entirely by
// right or unknown bytes, exact counts those entirely right, and knownShare is right bytes over
// paragraph bytes. For example, 120 right bytes in paragraphs of 100 and 50 bytes give 0.8.
ParagraphScore ScoreParagraphs(const flate::Recovery& rec, const Bytes& data, std::size_t from) {
    ParagraphScore score;
    bool placed = true;
    const std::vector<std::int64_t> where = Places(rec, data, &placed);
    // For each byte of the data: -1 absent, 0 unknown, 1 known and right, 2 false.
    std::vector<std::int8_t> state(data.size(), -1);
    for (std::size_t i = 0; i < rec.data.size(); ++i) {
        const std::int64_t w = where[i];
        if (w < 0 || static_cast<std::size_t>(w) >= data.size()) {
            continue;
        }
        const auto at = static_cast<std::size_t>(w);
        if (!rec.known.empty() && rec.known[i] == 0) {
            state[at] = 0;
        } else {
            // If two recovered bytes map to the same place, the later one decides that place's
            // state.
            state[at] = data[at] == rec.data[i] ? 1 : 2;
        }
    }
    std::size_t bytes = 0, known = 0;
    for (const Range& p : Paragraphs(data)) {
        if (p.begin < from) {
            continue;
        }
        ++score.after;
        bool whole = true, allKnown = true;
        for (std::size_t i = p.begin; i < p.end; ++i) {
            whole = whole && (state[i] == 0 || state[i] == 1);
            allKnown = allKnown && state[i] == 1;
            known += state[i] == 1;
        }
        bytes += p.end - p.begin;
        score.back += whole;
        score.exact += allKnown;
    }
    // With no paragraph at or after from, the share is 0.
    score.knownShare = bytes > 0 ? static_cast<double>(known) / static_cast<double>(bytes) : 0;
    return score;
}

}  // namespace deflatetest
